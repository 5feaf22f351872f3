// Launches of the fake libraries watched from outside: a fixture whose private bin/ is the whole
// PATH, the descriptors and parent of a running process, a wait for a whole process group to
// end, stand-in package managers, and whether bind mounts are allowed here. Launches start
// through the harness's runner.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dorxtest {

// A private directory whose bin/ is the whole PATH, the fixtures' records in it, and the leak
// and zombie checks after every test.
class FakeLaunchTest : public ::testing::Test {
protected:
    void SetUp() override;  // makes bin/
    void TearDown() override;

    std::string bin() const { return tmp_ / "bin"; }
    // A copy of the fake launcher library at <dir>/libapplauncher.so, away from the default
    // location, as a package holds it: only a file list finds it. Its path.
    std::string packagedCopy(const std::string& dir) const;

    // PATH holds only bin/, empty unless a test installs stand-ins there. The fake runtime
    // returns 5, so a launch that reached it is told from a failed one (1).
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
    std::string runtimeRecord() const { return tmp_ / "runtime.record"; }
    std::string launcherRecord() const { return tmp_ / "launcher.record"; }
    void forgetRecords() const;
    static bool exists(const std::string& path);

    TempDir tmp_;

private:
    LeakCheck leaks_;
};

// The sound end of a launch: it exited by itself, in time, and left nothing running.
void expectCleanEnd(const RunResult& r);

// The fd[N]=target lines of the fake runtime's record.
std::map<int, std::string> runtimeFds(const std::string& recordFile);

// `err` without the sanitizer runtime's start-up warnings (such as the one about an executable
// whose path cannot be read), which only a sanitized build writes.
std::string withoutSanitizerNotes(const std::string& err);

// Installs stand-in rpm and dpkg in `binDir`: rpm owns `modulePath` as package "hardpkg" and
// lists `libPath` among its files; dpkg owns nothing.
void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath);

// Whether this process may make a mount namespace with a bind mount in it (root, and not
// refused by the container); the reason when it may not.
std::string bindMountsRefused();

// Waits until `path` holds a complete line and returns it without its newline; "" when the
// deadline passes first.
std::string awaitLine(const std::string& path, std::chrono::milliseconds deadline);

// The open descriptors of process `pid` and what each refers to ("pipe:[123]", a path, ...).
std::map<int, std::string> descriptorsOf(pid_t pid);

// The parent of process `pid`, from /proc; 0 when it is gone.
pid_t parentOf(pid_t pid);

// Reaps every child of this process in group `pgid` (orphans come here while this process is a
// subreaper) until no process of the group is left or the deadline passes. Returns how long
// that took, or a negative duration when the deadline passed.
std::chrono::microseconds awaitGroupGone(pid_t pgid, std::chrono::milliseconds deadline);

// Runs an account command (useradd, userdel) with the system's PATH. Test processes run at
// once, and these commands fail rather than wait when another holds the lock on /etc/passwd:
// such a failure is tried again, for up to five seconds.
RunResult accountCommand(const std::vector<std::string>& argv);

// While it lives, this process is a child subreaper: orphans of its descendants are its own.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

}  // namespace dorxtest
