// Whole launches of the launcher under hostile conditions: malformed blocks, odd and very long
// module paths, an ignored SIGCHLD, an executable unlinked while it starts. Each launch is
// bounded in time and leaves no process behind.
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using dorxtest::expectCleanEnd;
using dorxtest::RunResult;
using dorxtest::Start;
using dorxtest::TempDir;

using MalformedBlock = dorxtest::FakeLaunchTest;

TEST_F(MalformedBlock, EndsWithStatusOneAndOneRecordOfTheParent) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", MALFORMED_LAUNCHER_LIB);
    struct Case {
        const char* mode;
        const char* word;  // in the parent's one record
    };
    const Case cases[] = {
        {"lib-outside", "library path"},
        {"arg-outside", "string"},
        {"argc-negative", "negative"},
        {"unterminated", "string"},
        {"short", "header"},
        // Passes the check of the block as sent; refused by the one after the rebase.
        {"shared-arrays", "string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        forgetRecords();
        const std::string mode = std::string("HARDENING_BLOCK=") + c.mode;

        RunResult quiet = dorxtest::launch(tmp_, {{launcher}, env({mode})});
        expectCleanEnd(quiet);
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.out, "");

        RunResult logged = dorxtest::launch(tmp_, {{launcher}, env({mode, "QUARNEL_DEBUG=true"})});
        expectCleanEnd(logged);
        EXPECT_EQ(logged.status, 1);
        const std::vector<std::string> records = dorxtest::messagesOf(logged.err, "", logged.pid);
        ASSERT_EQ(records.size(), 1u) << logged.err;
        EXPECT_NE(records[0].find(c.word), std::string::npos) << records[0];
        EXPECT_FALSE(exists(runtimeRecord())) << "the runtime ran on a malformed block";
    }

    // The same fixture with its block intact launches, also with unaligned variable arrays:
    // the failures above are the breaks' alone.
    for (const char* mode : {"valid", "unaligned"}) {
        SCOPED_TRACE(mode);
        forgetRecords();
        RunResult valid = dorxtest::launch(
            tmp_, {{launcher, "one"}, env({std::string("HARDENING_BLOCK=") + mode})});
        expectCleanEnd(valid);
        EXPECT_EQ(valid.status, 5);
        EXPECT_EQ(valid.err, "");
        const auto record = dorxtest::readRecord(runtimeRecord());
        EXPECT_EQ(dorxtest::valuesOf(record, "argv[2]"), std::vector<std::string>{"one"});
        const std::vector<std::string> seen = dorxtest::valuesOf(record, "env");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "HARDENING_SEEN=unaligned"),
                  std::string(mode) == "unaligned" ? 1 : 0);
    }
}

using OddStart = dorxtest::FakeLaunchTest;

// A launcher started with SIGCHLD ignored (a disposition that exec keeps) has the kernel reap
// the owner queries' commands before the runner can wait for them: every query would fail and
// the default location's library would be loaded instead of the package's.
TEST_F(OddStart, IgnoredSigchldAtStartKeepsThePackageBranch) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    const std::string packagedLib = packagedCopy(tmp_ / "elsewhere/lib");
    dorxtest::installOwningRpm(tmp_ / "bin", launcher, packagedLib);

    Start start{{launcher}, env()};
    start.ignoredSignals = {SIGCHLD};
    RunResult o = dorxtest::launch(tmp_, start);
    expectCleanEnd(o);
    EXPECT_EQ(o.status, 5);
    const auto record = dorxtest::readRecord(launcherRecord());
    EXPECT_EQ(dorxtest::valueOf(record, "pkg.name"), "hardpkg");
    EXPECT_EQ(dorxtest::valueOf(record, "pkg.type"), "1");
}

TEST_F(OddStart, ModulePathWithSpacesPercentQuoteAndNonUtf8Bytes) {
    const std::string root = tmp_ / "my app %s %n it's \t\n \xff\xfe\xc3(";
    const std::string launcher = dorxtest::makeImage(root, FAKE_LAUNCHER_LIB);
    const std::string packagedLib = packagedCopy(tmp_ / "pkg %d \x80/lib");

    for (bool packaged : {false, true}) {
        SCOPED_TRACE(packaged ? "package branch" : "default location");
        if (packaged)
            dorxtest::installOwningRpm(tmp_ / "bin", launcher, packagedLib);
        forgetRecords();
        RunResult o = dorxtest::launch(tmp_, {{launcher, "50%"}, env({"QUARNEL_DEBUG=true"})});
        expectCleanEnd(o);
        EXPECT_EQ(o.status, 5);
        const std::string desc =
            packaged ? "DorxLauncherDesc(hardpkg|1|" + packagedLib + ")"
                     : "DorxLauncherDesc((null)|0|" + root + "/lib/libapplauncher.so)";
        EXPECT_NE(o.err.find(desc), std::string::npos) << o.err;

        const auto record = dorxtest::readRecord(runtimeRecord());
        EXPECT_EQ(dorxtest::valuesOf(record, "argv[1]"),
                  std::vector<std::string>{dorxtest::escaped(launcher)});
        EXPECT_EQ(dorxtest::valuesOf(record, "argv[2]"), std::vector<std::string>{"50%"});
    }
}

// An executable unlinked while it starts reads back as "<path> (deleted)": the default location
// two levels up is still its image's.
TEST_F(OddStart, UnlinkedExecutableStillFindsItsDefaultLocation) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    Start start{{launcher, "x"}, env({"QUARNEL_DEBUG=true"})};
    start.unlinkBeforeExec = true;
    RunResult o = dorxtest::launch(tmp_, start);
    expectCleanEnd(o);
    EXPECT_EQ(o.status, 5) << o.err;
    EXPECT_NE(
        o.err.find("DorxLauncherDesc((null)|0|" + tmp_.path() + "/app/lib/libapplauncher.so)"),
        std::string::npos)
        << o.err;
    EXPECT_FALSE(exists(launcher));
}

namespace {

// Makes `dir` (already there) deeper by directories of `component`-sized names until the
// path reaches `length` bytes exactly. Works past 4095 bytes, one relative step at a time.
// Returns the steps below `dir`.
std::vector<std::string> deepen(const std::string& dir, size_t length) {
    std::vector<std::string> steps;
    int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t current = dir.size();
    while (at >= 0 && current < length) {
        // Each step adds "/" and a name; never leave a rest of 1, which no step can fill.
        const size_t rest = length - current;
        const size_t name = rest <= 201 ? rest - 1 : (rest - 201 == 1 ? 150 : 200);
        if (name == 0)
            break;
        std::string step(name, 'd');
        step.back() = static_cast<char>('0' + steps.size() % 10);
        (void)mkdirat(at, step.c_str(), 0755);
        const int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
        steps.push_back(step);
        current += 1 + name;
    }
    if (at >= 0)
        close(at);
    return steps;
}

// Removes what lies below `dir` by relative steps, since full paths past 4095 bytes fail.
void removeBelow(int dirFd) {
    DIR* listing = fdopendir(dup(dirFd));
    if (listing == nullptr)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(listing)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries.emplace_back(e->d_name, e->d_type == DT_DIR);
    }
    closedir(listing);
    for (const auto& [name, isDir] : entries) {
        if (isDir) {
            const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                removeBelow(sub);
                close(sub);
            }
        }
        (void)unlinkat(dirFd, name.c_str(), isDir ? AT_REMOVEDIR : 0);
    }
}

// Owns a deep image: closes its directory and removes it on every path out of a case, by
// relative steps, since TempDir cannot remove what lies past 4095 bytes.
struct DeepTree {
    std::string top;
    int rootFd = -1;
    ~DeepTree() {
        if (rootFd >= 0)
            close(rootFd);
        const int topFd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd >= 0) {
            removeBelow(topFd);
            close(topFd);
        }
    }
};

}  // namespace

// Module paths near and at the 4095 bytes that "/proc/self/exe" yields, and one past them.
// The default location appends 14 bytes to the path ("/bin/app" becomes
// "/lib/libapplauncher.so"), so it stays loadable up to a module path of 4081 bytes; past that
// its load fails and the launch ends with 1. The package branch takes its library from the
// file list and still works at 4095. Past 4095 the module path cannot be read at all: 1.
TEST_F(OddStart, ModulePathsNearAndAtTheLimit) {
    const std::string packagedLib = packagedCopy(tmp_ / "elsewhere/lib");
    const std::string launcherBytes = dorxtest::readFile(APPLAUNCHER_PATH);

    struct Case {
        size_t modulePathLength;
        bool packaged;
        int status;
    };
    const Case cases[] = {
        {4000, false, 5}, {4081, false, 5}, {4082, false, 1}, {4095, false, 1},
        {4095, true, 5},  {4300, false, 1}, {4300, true, 1},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modulePathLength) + (c.packaged ? " packaged" : " default"));
        forgetRecords();
        // <tmp>/<n>/<deep...>/bin/app, then lib/libapplauncher.so beside bin.
        const std::string top = tmp_ / std::to_string(++serial);
        dorxtest::makeDirs(top);
        std::vector<std::string> steps = deepen(top, c.modulePathLength - strlen("/bin/app"));
        DeepTree tree{top};
        int& rootFd = tree.rootFd;
        rootFd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootFd, 0);
        for (const std::string& step : steps) {
            int next = openat(rootFd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(rootFd);
            rootFd = next;
            ASSERT_GE(rootFd, 0);
        }
        ASSERT_EQ(mkdirat(rootFd, "bin", 0755), 0);
        ASSERT_EQ(mkdirat(rootFd, "lib", 0755), 0);
        auto put = [&](const char* name, const std::string& bytes, int mode) {
            int fd = openat(rootFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        };
        put("bin/app", launcherBytes, 0755);
        put("lib/libapplauncher.so", dorxtest::readFile(FAKE_LAUNCHER_LIB), 0644);

        std::string modulePath = top;
        for (const std::string& step : steps)
            modulePath += "/" + step;
        modulePath += "/bin/app";
        ASSERT_EQ(modulePath.size(), c.modulePathLength);
        if (c.packaged)
            dorxtest::installOwningRpm(tmp_ / "bin", modulePath, packagedLib);
        else
            (void)unlink((tmp_ / "bin/rpm").c_str());

        Start start{{modulePath}, env()};
        if (modulePath.size() > 4095) {
            // Too long to execute by its full path: enter it step by step and run ./app.
            start.argv = {"./app"};
            start.cwdSteps.push_back(top.substr(1));
            start.cwdSteps.insert(start.cwdSteps.end(), steps.begin(), steps.end());
            start.cwdSteps.push_back("bin");
        }
        RunResult o = dorxtest::launch(tmp_, start);
        expectCleanEnd(o);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(dorxtest::withoutSanitizerNotes(o.err), "");
        if (c.status == 5) {
            const auto record = dorxtest::readRecord(launcherRecord());
            EXPECT_EQ(dorxtest::valueOf(record, "pkg.name"), c.packaged ? "hardpkg" : "(null)");
        }
    }
}
