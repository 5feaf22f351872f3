// Whole launches of the fake libraries whose processes are cut short or whose standard
// descriptors are closed at the start: what the runtime then holds, and that a child killed
// while it sends the launch data ends the launch soundly. Each launch is bounded in time and
// leaves no process behind.
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using CutShort = dorxtest::FakeLaunchTest;

// A closed standard descriptor must not turn into the launcher's pipe, nor break the owner
// queries (whose runner duplicates descriptor 2): the package branch is still taken, and the
// runtime holds exactly 0, 1 and 2, each as given or /dev/null where it was closed.
TEST_F(CutShort, ClosedStandardDescriptorsChangeNeitherTheLibraryNorTheRuntimesDescriptors) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    const std::string packagedLib = packagedCopy(tmp_ / "elsewhere/lib");

    const std::vector<std::vector<int>> closings = {{}, {0}, {1}, {2}, {0, 1, 2}};
    for (bool packaged : {false, true}) {
        if (packaged)
            dorxtest::installOwningRpm(tmp_ / "bin", launcher, packagedLib);
        for (const std::vector<int>& closed : closings) {
            std::string name = packaged ? "package branch, closed:" : "default location, closed:";
            for (int fd : closed)
                name += " " + std::to_string(fd);
            SCOPED_TRACE(name);
            forgetRecords();
            dorxtest::Start start{{launcher}, env()};
            start.closeFds = closed;
            dorxtest::Stdio given;
            dorxtest::RunResult o = dorxtest::launch(tmp_, start, &given);
            dorxtest::expectCleanEnd(o);
            EXPECT_EQ(o.status, 5);

            const auto launcherRecord = dorxtest::readRecord(this->launcherRecord());
            EXPECT_EQ(dorxtest::valueOf(launcherRecord, "pkg.name"),
                      packaged ? "hardpkg" : "(null)");
            EXPECT_EQ(dorxtest::valueOf(launcherRecord, "pkg.type"), packaged ? "1" : "0");

            const std::set<int> closedSet(closed.begin(), closed.end());
            const std::string targets[] = {given.in, given.out, given.err};
            std::map<int, std::string> expected;
            for (int fd = 0; fd <= 2; fd++)
                expected[fd] = closedSet.count(fd) != 0 ? "/dev/null" : targets[fd];
            EXPECT_EQ(dorxtest::runtimeFds(runtimeRecord()), expected);
        }
    }
}

namespace {

// The descriptor of `pid` that is a pipe other than its standard ones, or -1.
int pipeOf(pid_t pid) {
    for (int fd = 3; fd < 64; fd++) {
        char link[64], target[256] = {};
        snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
        if (readlink(link, target, sizeof target - 1) > 0 && strncmp(target, "pipe:", 5) == 0)
            return fd;
    }
    return -1;
}

}  // namespace

// The child dies by SIGKILL with most of a 4 MiB block unsent: the parent reads what reached
// the pipe, meets the end of the data and ends with 1, logging once; it does not hang.
TEST_F(CutShort, ChildKilledInTheMiddleOfTheTransfer) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", MALFORMED_LAUNCHER_LIB);
    const std::string pidsFile = tmp_ / "pids";
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "log on" : "log off");
        (void)unlink(pidsFile.c_str());
        std::vector<std::string> extra = {"HARDENING_BLOCK=stop-parent",
                                          "HARDENING_PIDS=" + pidsFile};
        if (debug)
            extra.push_back("QUARNEL_DEBUG=true");
        dorxtest::Stdio stdio;
        const pid_t parent = dorxtest::spawn(tmp_, {{launcher}, env(extra)}, &stdio);

        // The fixture stops the parent before the child sends anything.
        int status = 0;
        const bool stopped = dorxtest::within(std::chrono::seconds(20), [&] {
            return waitpid(parent, &status, WNOHANG | WUNTRACED) == parent && WIFSTOPPED(status);
        });
        std::map<std::string, std::string> pids;
        for (const auto& [key, value] : dorxtest::readRecord(pidsFile))
            pids[key] = value;
        const pid_t child = pids.count("child") ? std::stoi(pids["child"]) : -1;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(pids["parent"], std::to_string(parent));

        // The child writes the size, the address and as much of the block as the pipe takes,
        // then blocks in its write (the slots of the pipe, not its bytes, run out first). Half
        // the capacity queued means it is inside the block's write: kill it there.
        int pipeEnd = -1;
        if (stopped && child > 0) {
            const int fd = pipeOf(parent);
            const std::string path =
                "/proc/" + std::to_string(parent) + "/fd/" + std::to_string(fd);
            pipeEnd = fd >= 0 ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        }
        EXPECT_GE(pipeEnd, 0);
        if (pipeEnd >= 0) {
            const int capacity = fcntl(pipeEnd, F_GETPIPE_SZ);
            int queued = 0;
            EXPECT_TRUE(dorxtest::within(
                std::chrono::seconds(20),
                [&] { return ioctl(pipeEnd, FIONREAD, &queued) == 0 && queued >= capacity / 2; }))
                << "the child's block never reached the pipe: " << queued << " of " << capacity
                << " bytes";
            close(pipeEnd);
        }
        if (child > 0) {
            EXPECT_EQ(kill(child, SIGKILL), 0);
        }
        (void)kill(parent, SIGCONT);

        dorxtest::RunResult o = dorxtest::awaitLaunch(parent, stdio, 20);
        dorxtest::expectCleanEnd(o);
        EXPECT_EQ(o.status, 1);
        EXPECT_FALSE(exists(runtimeRecord()));
        if (debug) {
            EXPECT_EQ(dorxtest::recordsOf(o.err, "", parent).size(), 1u) << o.err;
        } else {
            EXPECT_EQ(o.err, "");
        }
    }
}
