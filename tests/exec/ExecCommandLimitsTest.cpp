// execCommand when the system refuses a step: each case runs in a forked child of the test, so
// that the limits and signal dispositions it sets never reach the test process.
#include "ExecHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using dorxtest::ExecCommandTest;
using dorxtest::lowestFreeFds;
using dorxtest::logMessages;
using dorxtest::ExecRun;

namespace {

using Lines = std::vector<std::string>;

bool limitOpenFiles(int limit) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    rl.rlim_cur = static_cast<rlim_t>(limit);
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

}  // namespace

TEST_F(ExecCommandTest, PipeThatCannotBeCreatedIsMinusOneWithNothingStarted) {
    ASSERT_NO_FATAL_FAILURE(install("prog", "printf 'ran\\n'"));

    // One free descriptor below the limit: pipe needs two.
    ExecRun outcome = runInChild({"prog"}, [] { return limitOpenFiles(lowestFreeFds(1)[0] + 1); });

    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", strerror(EMFILE), "execCommand: exit=-1"}));
}

TEST_F(ExecCommandTest, ChildThatCannotOpenDevNullEndsWithOne) {
    ASSERT_NO_FATAL_FAILURE(install("prog", "printf 'ran\\n'"));

    // The pipe takes the two lowest free numbers; in the child the saved stderr takes the read
    // end's, so /dev/null would need the third, which the limit refuses.
    ExecRun outcome = runInChild({"prog"}, [] { return limitOpenFiles(lowestFreeFds(3)[2]); });

    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", strerror(EMFILE), "execCommand: exit=1"}));
    ASSERT_EQ(outcome.records.size(), 3u);
    EXPECT_NE(outcome.records[1].pid, outcome.records[0].pid) << "logged by the runner's child";
}

TEST_F(ExecCommandTest, ForkThatFailsIsMinusOneAndDeliversNothing) {
    ASSERT_NO_FATAL_FAILURE(install("prog", "printf 'ran\\n'"));

    ExecRun outcome = runInChild({"prog"}, [] {
        // The process limit does not bind root, so the child gives up root first.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return false;
        rlimit none{0, 0};
        return setrlimit(RLIMIT_NPROC, &none) == 0;
    });
    if (!outcome.prepared)
        GTEST_SKIP() << "cannot drop root to make fork fail";

    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", strerror(EAGAIN), "execCommand: exit=-1"}));
}

TEST_F(ExecCommandTest, WaitThatFailsIsMinusOneWhateverTheProgramDid) {
    ASSERT_NO_FATAL_FAILURE(install("prog", "printf 'a\\n'\nexit 0"));

    // With SIGCHLD ignored the kernel reaps the program itself and waitpid reports ECHILD.
    ExecRun outcome = runInChild({"prog"}, [] { return signal(SIGCHLD, SIG_IGN) != SIG_ERR; });

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.lines, Lines{"a"});
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", "execCommand: [a]", "execCommand: exit=-1"}));
}

TEST_F(ExecCommandTest, WaitInterruptedBySignalsIsRetried) {
    // The program prints nothing: an interrupted read ends the output like its end, and only
    // the wait is retried.
    ASSERT_NO_FATAL_FAILURE(install("prog", "/bin/sleep 0.2\nexit 4"));

    ExecRun outcome = runInChild({"prog"}, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        action.sa_flags = 0;  // no SA_RESTART: every blocking call sees EINTR
        if (sigaction(SIGUSR1, &action, nullptr) != 0)
            return false;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGUSR1;
        timer_t timer;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
            return false;
        const itimerspec every{{0, 2000000}, {0, 2000000}};
        return timer_settime(timer, 0, &every, nullptr) == 0;
    });

    EXPECT_EQ(outcome.result, 4);
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", "execCommand: exit=4"}));
}

#if defined(__SANITIZE_ADDRESS__)
#define DORX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DORX_TEST_ASAN 1
#endif
#endif

#ifdef DORX_TEST_ASAN
// The sanitizer's allocator would end the process when the address-space limit below refuses
// it; this way realloc returns null with ENOMEM, as the C library's does.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

TEST_F(ExecCommandTest, LineBufferThatCannotGrowStopsReadingAndFails) {
    // One endless line: only a failed growth ends the reading. The program ignores SIGPIPE,
    // so it sees the unread pipe close as a write error and the script's status stays 0.
    ASSERT_NO_FATAL_FAILURE(install("endless", "trap '' PIPE\n/bin/cat /dev/zero\nexit 0"));

    ExecRun outcome = runInChild({"endless"}, [] {
        FILE* statm = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        const bool read = statm != nullptr && fscanf(statm, "%lu", &pages) == 1;
        if (statm != nullptr)
            fclose(statm);
        if (!read)
            return false;
        rlimit rl{};
        if (getrlimit(RLIMIT_AS, &rl) != 0)
            return false;
        rl.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
        return setrlimit(RLIMIT_AS, &rl) == 0;
    });

    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[endless]", strerror(ENOMEM), "Callback failed",
                     "execCommand: exit=0"}));
}
