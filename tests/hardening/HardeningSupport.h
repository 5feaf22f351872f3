// Launches for the hardening tests: bounded in time, with standard descriptors that are files
// the test knows by name (or closed), and with every process the launch leaves behind
// collected, so that a hang or a stray process fails the test instead of blocking it.
#pragma once

#include "TestSupport.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace hardening {

struct Start {
    Start(std::vector<std::string> argvIn, std::vector<std::string> envIn)
        : argv(std::move(argvIn)), env(std::move(envIn)) {}

    std::vector<std::string> argv;       // argv[0] is the path that is executed
    std::vector<std::string> env;        // the whole environment
    std::vector<int> closeFds;           // standard descriptors closed before exec
    std::vector<std::string> cwdSteps;   // entered one at a time from "/" (for paths past 4095)
    std::vector<int> ignoredSignals;     // set to SIG_IGN before exec, which keeps them so
    bool unlinkBeforeExec = false;       // run argv[0] from an open descriptor after unlinking it
    int timeoutSeconds = 30;
};

struct Outcome {
    pid_t pid = -1;
    int status = -1;           // exit status, -1 when the launcher did not exit normally
    int signal = 0;            // its terminating signal, if any
    bool timedOut = false;     // killed, with its process group, at the time limit
    bool leftBehind = false;   // a process of the launch outlived the launcher by seconds
    std::string out, err;      // what the launch wrote to standard output and error
};

// Where a launch's standard descriptors point, as the runtime's fd records show them.
struct Stdio {
    std::string in, out, err;
};

// Starts the launch in a process group of its own; standard input is an empty file, output and
// error are files in `dir`. Makes the calling process the reaper of orphans of the launch.
pid_t spawn(const dorxtest::TempDir& dir, const Start& start, Stdio* stdioOut);

// Waits for the launch started by `spawn` and for every process it left behind.
Outcome awaitLaunch(pid_t pid, const Stdio& stdio, int timeoutSeconds);

// spawn, then awaitLaunch.
Outcome launch(const dorxtest::TempDir& dir, const Start& start, Stdio* stdioOut = nullptr);

// The record lines of standard error that process `pid` wrote ("[pid]: ..."), in order.
std::vector<std::string> recordsOf(const std::string& err, pid_t pid);

// `err` without the sanitizer runtime's start-up warnings (such as the one about an executable
// whose path cannot be read), which only a sanitized build writes.
std::string withoutSanitizerNotes(const std::string& err);

// `text` as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

// Installs stand-in rpm and dpkg in `binDir`: rpm owns `modulePath` as package "hardpkg" and
// lists `libPath` among its files; dpkg owns nothing.
void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath);

}  // namespace hardening
