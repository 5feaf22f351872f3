// Launches for the owner-query tests: the fake launcher library and runtime started by the
// launcher, with the packages of PackageDatabases.h around it.
#pragma once

#include "PackageDatabases.h"
#include "TestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace dorxtest {

// The fake runtime's result in every launch below: the runtime was started.
constexpr int kLaunched = 7;

// The launcher's environment: PATH holding only `path` (which may be empty), the fake runtime
// returning kLaunched, the launcher library recording into `libraryRecord` (none when empty),
// and the diagnostic log when `debug`.
std::vector<std::string> packageLaunchEnv(const std::string& path, const std::string& libraryRecord,
                                          bool debug);

// What one launch showed.
struct PackageLaunch {
    int status = -1;
    std::string err;                      // the launcher's whole standard error
    std::vector<std::string> announced;   // command lines the command runner logged, in order
    std::vector<std::string> packageLog;  // LinuxPackage.cpp's messages, in order
    std::vector<std::pair<std::string, std::string>> library;  // the launcher library's record
};

// Runs `launcher` with `args` after it in packageLaunchEnv(path, libraryRecord, debug). The
// library record is removed first, so that it shows only this launch.
PackageLaunch launchPackaged(const std::string& launcher, const std::string& path,
                             const std::string& libraryRecord,
                             const std::vector<std::string>& args = {}, bool debug = true);

// Binds the launcher file `file` in place to the package `name` of `type` ("deb" or "rpm") with
// the kit's own binding step (packaging/kit/ApplauncherBind.cmake); a failure, with the step's
// output, when it refuses.
testing::AssertionResult bindLauncher(const std::string& file, const std::string& type,
                                      const std::string& name);

}  // namespace dorxtest
