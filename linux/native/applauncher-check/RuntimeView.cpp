// What the runtime's own description says against the launch: a "problem" entry is something
// the runtime would stop at before the application's first line (a script or module that is
// not there), so the check reports it as the launch's failure, in the runtime's words.
#include "CheckReport.h"

namespace check {

std::optional<Failure> describedFailure(const Findings& f) {
    if (!f.runtime || !f.runtime->view)
        return std::nullopt;
    for (const auto& [name, value] : f.runtime->view->entries) {
        if (name != "problem")
            continue;
        Failure fail;
        fail.step = "application";
        fail.sentence = value +
                        ": ship it in lib/app/ or name its directory in runtime.path, or correct "
                        "runtime.args";
        fail.records = f.runtimeRecords;
        return fail;
    }
    return std::nullopt;
}

}  // namespace check
