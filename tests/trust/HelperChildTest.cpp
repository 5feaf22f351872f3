// What the launcher's helper child and the owner queries' programs hold, and what is left when
// the launcher dies: the real launcher in an image, stand-in package managers that stop inside a
// chosen query, and the launcher killed while they wait.
#include "PackageTools.h"
#include "ProcessSupport.h"

#include "DorxLauncherLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using dorxtest::kLaunched;

constexpr auto kDeadline = 10s;  // a failure detector, not a goal: the figures are printed

class HelperChild : public dorxtest::FakeLaunchTest {
protected:
    void SetUp() override {
        FakeLaunchTest::SetUp();
        bin_ = bin();
        launcher_ = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
        (void)packagedCopy(tmp_ / "pkg");
        devNull_ = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(devNull_, 0);
    }

    void TearDown() override {
        (void)close(devNull_);
        FakeLaunchTest::TearDown();
    }

    // A stand-in that answers a call whose first argument is `flag` with `out`, or, for the
    // "hang" answer, records its pid and waits (the same process: exec keeps the pid).
    void standIn(const std::string& program,
                 const std::vector<std::pair<std::string, std::string>>& calls) {
        std::string script = "#!/bin/sh\n";
        for (const auto& [flag, out] : calls) {
            script += "if [ \"$1\" = " + flag + " ]; then\n";
            if (out == "hang")
                script += "printf '%s\\n' $$ >>" + pidFile() + "\nexec /bin/sleep 60\n";
            else
                script += "printf '" + out + "'\nexit 0\n";
            script += "fi\n";
        }
        script += "exit 1\n";
        dorxtest::writeFile(bin_ + "/" + program, script, 0755);
    }

    std::string owner() const { return "app: " + launcher_ + "\\n"; }
    std::string fileList() const { return tmp_ / "pkg/libapplauncher.so\\n"; }
    std::string pidFile() const { return tmp_ / "query.pid"; }

    // The launcher in a process group of its own, its standard descriptors /dev/null unless
    // `fds` hands it others; the caller reaps it.
    pid_t start(std::map<int, int> fds = {}, bool debug = false) {
        dorxtest::Start run({launcher_},
                            dorxtest::packageLaunchEnv(bin_, tmp_ / "library.rec", debug));
        run.handedFds = {{0, devNull_}, {1, devNull_}, {2, devNull_}};
        for (const auto& [number, fd] : fds)
            run.handedFds[number] = fd;
        dorxtest::Stdio stdio;
        return dorxtest::spawn(tmp_, run, &stdio);
    }

    // Kills the launcher alone and waits for every process of its group to be gone.
    std::chrono::microseconds killAndAwait(pid_t launcher) {
        EXPECT_EQ(kill(launcher, SIGKILL), 0);
        EXPECT_EQ(dorxtest::reap(launcher), -SIGKILL);
        return dorxtest::awaitGroupGone(launcher, kDeadline);
    }

    std::string bin_, launcher_;
    int devNull_ = -1;
    dorxtest::Subreaper subreaper_;
};

// True once the process is blocked in nanosleep or clock_nanosleep (x86-64 numbers 35 and 230).
// Where the kernel does not show the system call, a sleeper in interruptible sleep will do.
bool awaitSleeping(const std::string& pid) {
    return dorxtest::within(kDeadline, [&] {
        const std::string call = dorxtest::readFile("/proc/" + pid + "/syscall");
        if (call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0)
            return true;
        // "<pid> (<comm>) <state> ..."
        return call.empty() && dorxtest::readFile("/proc/" + pid + "/stat").find(" (sleep) S ") !=
                                   std::string::npos;
    });
}

bool isPipeOrDevice(const std::string& target) {
    return target.rfind("pipe:", 0) == 0 || target == "/dev/null";
}

// The caller hands the launcher a pipe's write end and an open file, as a supervisor or a test
// harness does. The runtime keeps them; the helper child and the query's program do not, so
// the caller sees its end of file when the launcher itself ends.
TEST_F(HelperChild, QueriesAndTheHelperHoldNothingOfTheCaller) {
    standIn("rpm", {{"--queryformat", "hang"}});
    int handed[2];
    ASSERT_EQ(pipe2(handed, O_CLOEXEC), 0);
    const int file = open((tmp_ / "handed.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const pid_t launcher = start({{7, handed[1]}, {9, file}});
    (void)close(handed[1]);
    (void)close(file);

    const std::string pidText = dorxtest::awaitLine(pidFile(), kDeadline);
    ASSERT_FALSE(pidText.empty()) << "the query never started";
    const pid_t query = std::stoi(pidText);
    // The pid is written before the exec, and the new program's loader opens its libraries on
    // descriptor 3 for a moment: look once the sleeper is inside its sleep.
    ASSERT_TRUE(awaitSleeping(pidText)) << "the query never reached its sleep";
    const pid_t helper = dorxtest::parentOf(query);
    const auto queryFds = dorxtest::descriptorsOf(query);
    const auto helperFds = dorxtest::descriptorsOf(helper);
    const auto launcherFds = dorxtest::descriptorsOf(launcher);

    EXPECT_EQ(dorxtest::parentOf(helper), launcher);
    // The program: its standard three only, output the runner's pipe.
    std::vector<int> queryNumbers;
    for (const auto& [fd, target] : queryFds)
        queryNumbers.push_back(fd);
    EXPECT_EQ(queryNumbers, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queryFds.count(1) ? queryFds.at(1).rfind("pipe:", 0) : 1u, 0u);
    // The helper: the standard three, the message pipe's write end and the runner's read end.
    EXPECT_EQ(helperFds.size(), 5u);
    for (const auto& [fd, target] : helperFds) {
        SCOPED_TRACE("helper fd " + std::to_string(fd) + " " + target);
        EXPECT_TRUE(isPipeOrDevice(target));
        EXPECT_NE(target, launcherFds.count(7) ? launcherFds.at(7) : "");
    }
    // The launcher itself keeps what it was given, for the runtime.
    EXPECT_EQ(launcherFds.count(7), 1u);
    EXPECT_EQ(launcherFds.count(9), 1u);

    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    pollfd end{handed[0], POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())), 1);
    char byte;
    EXPECT_EQ(read(handed[0], &byte, 1), 0) << "end of file";
    const auto eof = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - killedAt);
    (void)close(handed[0]);
    EXPECT_EQ(dorxtest::reap(launcher), -SIGKILL);
    const auto gone = dorxtest::awaitGroupGone(launcher, kDeadline);
    EXPECT_GE(gone.count(), 0) << "a process of the launcher outlived it";
    printf(
        "[ figure   ] caller's end of file %lld us after the kill; group gone %lld us after "
        "the reap\n",
        static_cast<long long>(eof.count()), static_cast<long long>(gone.count()));
}

// A launcher killed while a query waits leaves neither its helper nor the query behind.
TEST_F(HelperChild, LauncherKilledInsideAQueryLeavesNoProcess) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rpm, dpkg;
    };
    const Case cases[] = {
        {"in rpm's owner query", {{"--queryformat", "hang"}}, {}},
        {"in dpkg's owner query", {}, {{"-S", "hang"}}},
        {"in dpkg's file list", {}, {{"-S", owner()}, {"-L", "hang"}}},
        {"in rpm's file list", {{"--queryformat", "app"}, {"-ql", "hang"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(pidFile().c_str());
        standIn("rpm", c.rpm);
        standIn("dpkg", c.dpkg);
        const pid_t launcher = start();
        const std::string pidText = dorxtest::awaitLine(pidFile(), kDeadline);
        EXPECT_FALSE(pidText.empty()) << "the query never started";
        const auto gone = killAndAwait(launcher);
        EXPECT_GE(gone.count(), 0) << "a process of the launcher outlived it";
        if (!pidText.empty()) {
            EXPECT_NE(kill(std::stoi(pidText), 0), 0) << "the query still runs";
        }
        printf("[ figure   ] killed %s: group gone %lld us after the reap\n", c.name,
               static_cast<long long>(gone.count()));
    }
}

// The kill lands at moments spread over a whole launch (fork, queries, library, transfer).
TEST_F(HelperChild, LauncherKilledAtAnyMomentOfItsStartLeavesNoProcess) {
    standIn("rpm", {});
    standIn("dpkg", {{"-S", owner()}, {"-L", fileList()}});
    long long worst = 0;
    for (int delay : {0, 50, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000}) {
        SCOPED_TRACE("kill after " + std::to_string(delay) + " us");
        const pid_t launcher = start();
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        (void)kill(launcher, SIGKILL);
        const int status = dorxtest::reap(launcher);
        EXPECT_TRUE(status == -SIGKILL || status == kLaunched) << status;
        const auto gone = dorxtest::awaitGroupGone(launcher, kDeadline);
        EXPECT_GE(gone.count(), 0) << "a process of the launcher outlived it";
        worst = std::max<long long>(worst, gone.count());
    }
    printf("[ figure   ] worst time from the reap to an empty group: %lld us\n", worst);
}

// A launcher exec'd by a process that has an unreaped child: the launcher waits for its own
// helper only, so that child stays for the runtime (or whoever inherits it) to reap, and the
// helper is not left a zombie.
TEST_F(HelperChild, LauncherWaitsForItsOwnHelperOnly) {
    standIn("rpm", {});
    standIn("dpkg", {});
    const std::vector<std::string> env =
        dorxtest::packageLaunchEnv(bin_, tmp_ / "library.rec", false);
    std::vector<char*> envp = dorxtest::nullTerminated(env);
    char* argv[] = {const_cast<char*>(launcher_.c_str()), nullptr};
    int childPipe[2];
    ASSERT_EQ(pipe2(childPipe, O_CLOEXEC), 0);

    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        const pid_t earlier = fork();
        if (earlier == 0)
            _exit(42);
        siginfo_t info{};
        (void)waitid(P_PID, static_cast<id_t>(earlier), &info, WEXITED | WNOWAIT);
        (void)!write(childPipe[1], &earlier, sizeof earlier);
        (void)dup2(devNull_, 1);
        (void)dup2(devNull_, 2);
        execve(argv[0], argv, envp.data());
        _exit(126);
    }
    (void)close(childPipe[1]);
    pid_t earlier = 0;
    ASSERT_EQ(read(childPipe[0], &earlier, sizeof earlier), static_cast<ssize_t>(sizeof earlier));
    (void)close(childPipe[0]);

    EXPECT_EQ(dorxtest::reap(launcher), kLaunched);
    // What the launcher left unreaped came to this subreaper: the earlier child, nothing else.
    std::vector<pid_t> left;
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        left.push_back(pid);
        if (pid == earlier) {
            EXPECT_EQ(WEXITSTATUS(status), 42);
        }
    }
    EXPECT_EQ(left, std::vector<pid_t>{earlier});
}

// Standard error is a pipe whose reader is gone: the records fail, the launch goes on.
TEST_F(HelperChild, StandardErrorWithoutReaderDoesNotEndTheLaunch) {
    standIn("rpm", {});
    standIn("dpkg", {{"-S", owner()}, {"-L", fileList()}});
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    (void)close(err[0]);
    const pid_t launcher = start({{2, err[1]}}, true);
    (void)close(err[1]);
    EXPECT_EQ(dorxtest::reap(launcher), kLaunched);
    EXPECT_EQ(dorxtest::valueOf(dorxtest::readRecord(tmp_ / "library.rec"), "pkg.name"), "app");
    EXPECT_GE(dorxtest::awaitGroupGone(launcher, kDeadline).count(), 0);
}

// The log holds SIGPIPE back only while it writes: the caller's mask and its disposition stay,
// the SIGPIPE the writes raised is gone, one that was pending before stays pending.
TEST(LogWithoutReader, TakesOnlyTheSignalItsWritesRaised) {
    struct Case {
        const char* name;
        bool blockedBefore;
        bool pendingBefore;
    };
    const Case cases[] = {
        {"SIGPIPE unblocked, default disposition", false, false},
        {"SIGPIPE blocked by the caller", true, false},
        {"SIGPIPE blocked and already pending", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fds[2];
            if (pipe(fds) != 0)
                _exit(10);
            (void)close(fds[0]);
            (void)dup2(fds[1], STDERR_FILENO);
            (void)signal(SIGPIPE, SIG_DFL);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            (void)sigprocmask(c.blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
            if (c.pendingBefore)
                (void)raise(SIGPIPE);
            (void)setenv("QUARNEL_DEBUG", "true", 1);
            errno = 1234;
            DORX_LOG("a record %s", "nobody reads");
            if (errno != 1234)
                _exit(11);
            sigset_t mask, pending;
            (void)sigprocmask(SIG_SETMASK, nullptr, &mask);
            (void)sigpending(&pending);
            if (sigismember(&mask, SIGPIPE) != (c.blockedBefore ? 1 : 0))
                _exit(12);
            if (sigismember(&pending, SIGPIPE) != (c.pendingBefore ? 1 : 0))
                _exit(13);
            struct sigaction action {};
            (void)sigaction(SIGPIPE, nullptr, &action);
            _exit(action.sa_handler == SIG_DFL ? 0 : 14);
        }
        EXPECT_EQ(dorxtest::reap(pid), 0) << "-13 is death by SIGPIPE";
    }
}

}  // namespace
