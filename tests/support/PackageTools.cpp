/*
 * Runs a launcher against the fake libraries and gathers what the launch left behind. The old
 * library record is deleted before the run and the new one read after it; the logged commands and
 * package messages are picked out of the captured standard error.
 */
#include "PackageTools.h"

#include "DorxLogRecords.h"

#include <unistd.h>

namespace dorxtest {

std::vector<std::string> packageLaunchEnv(const std::string& path, const std::string& libraryRecord,
                                          bool debug) {
    LaunchEnv env(path);
    env.fakeRuntime(FAKE_RUNTIME_LIB).runtimeStatus(kLaunched).debug(debug ? "true" : nullptr);
    // An empty path leaves the record setting out of the environment altogether, rather than
    // passing on an empty file name.
    return libraryRecord.empty() ? env : env.launcherRecord(libraryRecord);
}

PackageLaunch launchPackaged(const std::string& launcher, const std::string& path,
                             const std::string& libraryRecord, const std::vector<std::string>& args,
                             bool debug) {
    (void)unlink(libraryRecord.c_str());
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = packageLaunchEnv(path, libraryRecord, debug);
    const RunResult result = run(argv, options);

    PackageLaunch launch;
    launch.status = result.status;
    launch.err = result.err;
    launch.announced = commandLines(result.err);
    launch.packageLog = messagesOf(result.err, DORX_SOURCE_LINUX_PACKAGE);
    launch.library = readRecord(libraryRecord);
    return launch;
}

}  // namespace dorxtest
