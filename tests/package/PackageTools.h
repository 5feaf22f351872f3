// Launches for the owner-query tests: the fake launcher library and runtime started by the
// launcher, with the packages of PackageDatabases.h around it.
#pragma once

#include "PackageDatabases.h"
#include "TestSupport.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorxpkg {

// The fake runtime's result in every launch below: the runtime was started.
constexpr int kLaunched = 7;

// The launcher's environment: PATH holding only `path` (which may be empty), the fake runtime
// returning kLaunched, the launcher library recording into `libraryRecord` (none when empty),
// and the diagnostic log when `debug`.
std::vector<std::string> launchEnv(const std::string& path, const std::string& libraryRecord,
                                   bool debug);

// What one launch showed.
struct Launch {
    int status = -1;
    std::string err;                      // the launcher's whole standard error
    std::vector<std::string> announced;   // command lines the command runner logged, in order
    std::vector<std::string> packageLog;  // LinuxPackage.cpp's messages, in order
    std::vector<std::pair<std::string, std::string>> library;  // the launcher library's record
};

// Runs `launcher` with `args` after it and the environment from launchEnv(path, libraryRecord).
// The library record is removed first, so that it shows only this launch.
Launch launch(const std::string& launcher, const std::string& path,
              const std::string& libraryRecord, const std::vector<std::string>& args = {},
              bool debug = true);

// The messages that `file` logged, in order.
std::vector<std::string> messagesOf(const std::vector<dorxtest::LogRecord>& records,
                                    const std::string& file);

// The commands the command runner announced ("execCommand: cmdline=[...]"), in order.
std::vector<std::string> commandLines(const std::vector<dorxtest::LogRecord>& records);

}  // namespace dorxpkg

// In CI the tools are installed and the tests run as root, so a shortfall is a failure there;
// elsewhere the test is skipped. Installing needs root: the tools give the files root's owner.
#define REQUIRE_TOOLS(...)                                                        \
    do {                                                                          \
        std::vector<std::string> missing = dorxtest::missingTools({__VA_ARGS__}); \
        if (geteuid() != 0)                                                       \
            missing.insert(missing.begin(), "root privileges");                   \
        if (!missing.empty()) {                                                   \
            if (getenv("CI") != nullptr)                                          \
                FAIL() << "missing " << missing.front();                          \
            GTEST_SKIP() << "missing " << missing.front();                        \
        }                                                                         \
    } while (0)
