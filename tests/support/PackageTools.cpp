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

testing::AssertionResult bindLauncher(const std::string& file, const std::string& type,
                                      const std::string& name) {
    RunOptions options;
    options.env = {"PATH=" + std::string(kSystemPath)};
    const RunResult r = run({DORX_CMAKE_COMMAND, "-DAPPLAUNCHER_BIND_FILE=" + file,
                             "-DAPPLAUNCHER_BIND_TYPE=" + type, "-DAPPLAUNCHER_BIND_NAME=" + name,
                             "-P", std::string(DORX_KIT_DIR) + "/ApplauncherBind.cmake"},
                            options);
    if (r.status != 0)
        return testing::AssertionFailure() << r.out << r.err;
    return testing::AssertionSuccess();
}

}  // namespace dorxtest
