// The probe's own parts: its failures are the check's, the description's problems are read as
// the runtimes write them (DescribeEntries.h), and the descriptor owner keeps errno for the
// report that follows its clean-up.
#include "DescribeEntries.h"
#include "OwnedFd.h"
#include "RuntimeProbe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(RuntimeProbe, ASetUpThatFailsIsTheChecksOwnFailure) {
    // No descriptor left: the probe's first memory file cannot be made.
    const int lowest = dup(STDIN_FILENO);
    ASSERT_GE(lowest, 0);
    (void)close(lowest);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const check::RuntimeProbe probe = check::probeRuntime(nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(probe.error,
              std::string("cannot start the runtime probe: memfd_create: ") + strerror(EMFILE));
    EXPECT_FALSE(probe.loaded);
    EXPECT_FALSE(probe.view.has_value());
    const int after = dup(STDIN_FILENO);
    EXPECT_EQ(after, lowest) << "a descriptor of the probe stayed open";
    (void)close(after);
}

TEST(RuntimeProbe, ProblemsAreReadWithTheEntriesThatPlaceThem) {
    using namespace dorxdescribe;
    check::RuntimeView view;
    view.entries = {
        {kProblemArgument, "1"},  // before any problem: placed nothing
        {"version", "3.11"},
        {kProblem, "the module a.b is missing"},
        {kProblemKind, kKindModule},
        {kProblemArgument, "2"},
        {kProblem, "runtime.home: refused"},
        {kProblemSetting, "runtime.home"},
        {kProblemArgument, "x2"},  // no number: no argument
        {kProblem, "a third"},
        {kProblemArgument, "-4"},
    };
    const std::vector<check::DescribedProblem> problems = check::problemsOf(view);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].sentence, "the module a.b is missing");
    EXPECT_EQ(problems[0].kind, kKindModule);
    EXPECT_EQ(problems[0].argument, 2);
    EXPECT_EQ(problems[0].setting, "");
    EXPECT_EQ(problems[1].setting, "runtime.home");
    EXPECT_EQ(problems[1].argument, -1);
    EXPECT_EQ(problems[2].argument, -1);

    // Each kind its own remedy; a script is never sent to runtime.path.
    EXPECT_EQ(check::problemMessage(problems[0]).rfind("the module a.b is missing; ship it", 0),
              0u);
    EXPECT_NE(std::string(remedyFor(kKindModule)).find("runtime.path"), std::string::npos);
    EXPECT_EQ(std::string(remedyFor(kKindScript)).find("runtime.path"), std::string::npos);
    EXPECT_NE(std::string(remedyFor(kKindRelative)).find("$APPDIR"), std::string::npos);
}

TEST(OwnedFdTest, MovesItsDescriptorAndClosesItOnceKeepingErrno) {
    OwnedFd read, write;
    ASSERT_TRUE(openPipe(&read, &write, O_CLOEXEC));
    const int fd = read.get();
    OwnedFd moved(std::move(read));
    EXPECT_FALSE(read.valid());
    EXPECT_EQ(moved.get(), fd);
    errno = ENOSPC;
    moved.reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "not closed";
    write = OwnedFd();
    EXPECT_FALSE(write.valid());
}

}  // namespace
