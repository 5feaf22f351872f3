// The application's own entry, as the runtime's interpreter found it: a launch whose script or
// module is not there reaches the runtime and ends at once, so the check reports it as the
// launch's failure.
#include "CheckReport.h"

namespace check {

namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<Failure> applicationEntryFailure(const Findings& f) {
    if (!f.runtime || !f.runtime->python)
        return std::nullopt;
    const PythonView& py = f.runtime->pythonView;
    if (py.missingModule.empty() && py.missingScript.empty())
        return std::nullopt;
    Failure fail;
    fail.step = "application";
    fail.records = f.runtimeRecords;
    const std::string own = "lib/app/" + baseName(f.realPath) + "/";
    if (!py.missingModule.empty())
        fail.sentence = "the module " + py.missingModule +
                        " that the application starts with -m is not on its module search path: "
                        "ship it in " +
                        own + " or name its directory in runtime.path";
    else
        fail.sentence = "the script " + py.missingScript +
                        " that the application starts does not exist: correct runtime.args, or "
                        "ship the script in " +
                        own;
    return fail;
}

}  // namespace check
