// End to end: an application image in a temporary directory, started as a user would start it,
// with the fixture libraries in it.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <vector>

using dorxtest::RunResult;
using dorxtest::escaped;
using dorxtest::readRecord;
using dorxtest::valueOf;
using dorxtest::valuesOf;

namespace {

// The values of QUARNEL_DEBUG that leave the log off ("" for unset).
const char* const silentSwitches[] = {nullptr, "", "TRUE", "1", "true ", " true", "false"};

std::string pidOf(int pid) { return std::to_string(pid); }

// The descriptors that a program started from this process finds open: the standard three and
// whatever this process holds without close-on-exec.
std::set<int> inheritedFds() {
    std::set<int> fds = {0, 1, 2};
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = atoi(entry->d_name);
            const int flags = fcntl(fd, F_GETFD);
            if (fd != dirfd(dir) && flags >= 0 && (flags & FD_CLOEXEC) == 0)
                fds.insert(fd);
        }
        closedir(dir);
    }
    return fds;
}

class Launch : public ::testing::Test {
protected:
    struct Options {
        std::string launcherLib = FAKE_LAUNCHER_LIB;  // "" for an image without one
        std::string root;                             // the image; tmp/app by default
        std::vector<std::string> args;                // after argument 0
        std::vector<std::string> env;                 // added to the base environment
        std::string runtime = FAKE_RUNTIME_LIB;
        const char* debug = nullptr;       // QUARNEL_DEBUG, unset when null
        std::vector<std::string> wrapper;  // run the launcher through this command
        std::vector<int> closeFds;
    };

    void SetUp() override {
        pathDir_ = tmp_ / "path";
        dorxtest::makeDirs(pathDir_);
        // Neither package manager owns the image, so the default location decides.
        dorxtest::writeFile(pathDir_ + "/rpm", "#!/bin/sh\nexit 1\n", 0755);
        dorxtest::writeFile(pathDir_ + "/dpkg", "#!/bin/sh\nexit 1\n", 0755);
    }

    void TearDown() override { leaks_.expectClean(); }

    RunResult launch(const Options& o) {
        root_ = o.root.empty() ? tmp_ / "app" : o.root;
        launcher_ = dorxtest::makeImage(root_, o.launcherLib);
        for (const std::string& record : {launcherRecord(), runtimeRecord(), pidRecord()})
            (void)remove(record.c_str());
        const std::vector<std::string> env = dorxtest::LaunchEnv(pathDir_)
                                                 .launcherRecord(launcherRecord())
                                                 .runtimeRecord(runtimeRecord())
                                                 .pidRecord(pidRecord())
                                                 .fakeRuntime(o.runtime)
                                                 .debug(o.debug)
                                                 .set(o.env);
        std::vector<std::string> argv = o.wrapper;
        argv.push_back(launcher_);
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        dorxtest::RunOptions options;
        options.env = env;
        options.closeFds = o.closeFds;
        return dorxtest::run(argv, options);
    }

    std::string launcherRecord() const { return tmp_ / "launcher.record"; }
    std::string runtimeRecord() const { return tmp_ / "runtime.record"; }
    std::string pidRecord() const { return tmp_ / "pid.record"; }
    bool exists(const std::string& file) const { return access(file.c_str(), F_OK) == 0; }
    std::string defaultLib() const { return root_ + "/lib/libapplauncher.so"; }
    // The record that ends the child's part of the package query when nothing owns the image.
    std::string descMessage() const { return "DorxLauncherDesc((null)|0|" + defaultLib() + ")"; }

    dorxtest::TempDir tmp_;
    std::string pathDir_, root_, launcher_;
    dorxtest::LeakCheck leaks_;
};

// The records that are not the command runner's own (another suite covers those).
std::vector<dorxtest::LogRecord> launchRecords(const std::string& err) {
    std::vector<dorxtest::LogRecord> records = dorxtest::checkedRecords(err);
    records.erase(
        std::remove_if(records.begin(), records.end(),
                       [](const dorxtest::LogRecord& r) { return r.file == "ExecCommand.cpp"; }),
        records.end());
    return records;
}

enum class Side { Child, Parent };

struct Expected {
    Side side;
    std::string file;
    std::optional<std::string> message;  // nullopt: the text of whatever errno held
};

// Checks the records against `expected` in order, that each side writes under one pid and
// that the two pids differ; returns the child's and the parent's pid (0 when absent).
std::pair<int, int> expectRecords(const std::vector<dorxtest::LogRecord>& records,
                                  const std::vector<Expected>& expected) {
    EXPECT_EQ(records.size(), expected.size())
        << "records:\n"
        << [&] {
               std::string all;
               for (const auto& r : records)
                   all += "  " + r.file + ": " + r.message + "\n";
               return all;
           }();
    int pids[2] = {0, 0};
    for (size_t i = 0; i < std::min(records.size(), expected.size()); i++) {
        SCOPED_TRACE("record " + std::to_string(i) + ": " + records[i].message);
        EXPECT_EQ(records[i].file, expected[i].file);
        if (expected[i].message) {
            EXPECT_EQ(records[i].message, *expected[i].message);
        }
        EXPECT_GT(records[i].line, 0);
        int& pid = pids[expected[i].side == Side::Child ? 0 : 1];
        if (pid == 0)
            pid = records[i].pid;
        EXPECT_EQ(records[i].pid, pid) << "one process writes each side's records";
    }
    if (pids[0] != 0 && pids[1] != 0) {
        EXPECT_NE(pids[0], pids[1]) << "child and parent records under one pid";
    }
    return {pids[0], pids[1]};
}

}  // namespace

TEST_F(Launch, ExitStatusIsTheEntryPointsResult) {
    const std::pair<const char*, int> cases[] = {{"0", 0},    {"3", 3},    {"1", 1},
                                                 {"-1", 255}, {"-3", 253}, {"255", 255}};
    for (const auto& [result, status] : cases) {
        SCOPED_TRACE(result);
        Options o;
        o.env = {std::string("FAKE_RUNTIME_STATUS=") + result};
        RunResult r = launch(o);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(exists(runtimeRecord()));
    }
}

TEST_F(Launch, RuntimeGetsTheFourteenArgumentsInTheParentWithoutLauncherLibraryOrPipe) {
    Options o;
    o.args = {"one"};
    RunResult r = launch(o);
    ASSERT_EQ(r.status, 0) << r.err;

    const auto runtime = readRecord(runtimeRecord());
    EXPECT_EQ(valueOf(runtime, "argc"), "3");
    EXPECT_EQ(valueOf(runtime, "argv[0]"), "qel-arg");
    EXPECT_EQ(valueOf(runtime, "argv[1]"), escaped(launcher_));
    EXPECT_EQ(valueOf(runtime, "argv[2]"), "one");
    for (const char* zero : {"arg3", "arg4", "arg5", "arg6", "arg11", "arg12", "arg13", "arg14"})
        EXPECT_EQ(valueOf(runtime, zero), "0") << zero;
    EXPECT_EQ(valuesOf(runtime, "arg7"), (std::vector<std::string>{""}));
    EXPECT_EQ(valuesOf(runtime, "arg8"), (std::vector<std::string>{""}));
    EXPECT_EQ(valueOf(runtime, "arg9"), "pesk");
    EXPECT_EQ(valueOf(runtime, "arg10"), "pesk");

    // The launcher library was loaded (its create ran), but only in the child.
    const auto pids = readRecord(pidRecord());
    ASSERT_FALSE(valueOf(pids, "launcher.pid").empty());
    EXPECT_EQ(valueOf(pids, "launcher.ppid"), valueOf(pids, "runtime.pid"));
    EXPECT_NE(valueOf(pids, "launcher.pid"), valueOf(pids, "runtime.pid"));
    EXPECT_EQ(valueOf(runtime, "launcherLibMapped"), "0");
    // Both pipe ends are closed before the runtime starts: only the standard descriptors remain,
    // besides any that the test itself inherited and passes on.
    std::set<int> fds;
    for (const auto& [key, value] : runtime)
        if (key.rfind("fd[", 0) == 0)
            fds.insert(std::stoi(key.substr(3)));
    EXPECT_EQ(fds, inheritedFds());
}

namespace {

struct Failure {
    const char* name;
    enum { Fake, NoGetApi, NoCreate, None } lib;
    std::vector<std::string> env;
    // In debug mode, what the launcher logs beyond the descriptor record, in order.
    std::vector<Expected> records;
    int releases;  // how often the launcher library's releaseHandle ran
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class LaunchFailure : public Launch, public ::testing::WithParamInterface<Failure> {
protected:
    Options optionsFor(const Failure& f) {
        Options o;
        o.launcherLib = f.lib == Failure::Fake       ? FAKE_LAUNCHER_LIB
                        : f.lib == Failure::NoGetApi ? NO_GET_API_LAUNCHER_LIB
                        : f.lib == Failure::NoCreate ? NO_CREATE_LAUNCHER_LIB
                                                     : "";
        o.args = {"arg"};
        for (const std::string& var : f.env) {
            // The runtime paths are given relative to markers that only the test can resolve.
            if (var == "FAKE_RUNTIME_LIB=missing")
                o.runtime = tmp_ / "absent/libqel.so";
            else if (var == "FAKE_RUNTIME_LIB=no-entry")
                o.runtime = NO_ENTRY_RUNTIME_LIB;
            else
                o.env.push_back(var);
        }
        return o;
    }
    // Expands the placeholders "<lib>" and "<runtime>" in an expected message.
    std::string expand(std::string text, const Options& o) const {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"<lib>", defaultLib()},
                                       {"<runtime>", o.runtime}}) {
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    }
};

}  // namespace

TEST_P(LaunchFailure, EndsWithStatusOneSilentlyUnlessTheLogIsOn) {
    const Failure& f = GetParam();
    Options o = optionsFor(f);
    for (const char* debug : silentSwitches) {
        SCOPED_TRACE(debug == nullptr ? "QUARNEL_DEBUG unset"
                                      : std::string("QUARNEL_DEBUG=[") + debug + "]");
        o.debug = debug;
        RunResult r = launch(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(runtimeRecord())) << "the runtime ran";
        // However the child ended (even by exit or a crash inside the launcher library), the
        // launch neither hangs nor leaves a process behind.
        EXPECT_FALSE(r.timedOut);
        EXPECT_FALSE(r.leftBehind);
    }

    o.debug = "true";
    RunResult r = launch(o);
    EXPECT_EQ(r.status, 1);
    std::vector<Expected> expected = {{Side::Child, "LinuxPackage.cpp", descMessage()}};
    for (const Expected& e : f.records)
        expected.push_back(
            {e.side, e.file, e.message ? std::optional(expand(*e.message, o)) : std::nullopt});
    const auto [child, parent] = expectRecords(launchRecords(r.err), expected);

    const auto calls = readRecord(launcherRecord());
    EXPECT_EQ(valuesOf(calls, "release").size(), static_cast<size_t>(f.releases));
    const auto pids = readRecord(pidRecord());
    if (!valueOf(pids, "launcher.pid").empty()) {
        EXPECT_EQ(valueOf(pids, "launcher.pid"), pidOf(child));
        if (parent != 0) {
            EXPECT_EQ(valueOf(pids, "launcher.ppid"), pidOf(parent));
        }
    }
}

namespace {

// The parent's record when no complete message arrives: the text of whatever errno held.
const Expected parentMissesTheMessage{Side::Parent, "LinuxLauncher.cpp", std::nullopt};

const Failure failures[] = {
    {"NoLauncherLibrary",
     Failure::None,
     {},
     {{Side::Child, "LinuxLauncher.cpp",
       "<lib>: cannot open shared object file: No such file or directory"},
      parentMissesTheMessage},
     0},
    {"NoGetApiEntryPoint",
     Failure::NoGetApi,
     {},
     {{Side::Child, "LinuxLauncher.cpp", "<lib>: undefined symbol: dorxLauncherGetAPI"},
      parentMissesTheMessage},
     0},
    {"NullTable",
     Failure::Fake,
     {"FAKE_LAUNCHER_MODE=null-table"},
     {{Side::Child, "LinuxLauncher.cpp", "Failed to get DorxlLauncherAPI instance"},
      parentMissesTheMessage},
     0},
    {"NoCreateEntryPoint",
     Failure::NoCreate,
     {},
     {{Side::Child, "LinuxLauncher.cpp", "<lib>: undefined symbol: dorxLauncherCreate"},
      parentMissesTheMessage},
     0},
    {"NullHandle", Failure::Fake, {"FAKE_LAUNCHER_MODE=null-handle"}, {parentMissesTheMessage}, 0},
    {"DataSizeZero", Failure::Fake, {"FAKE_LAUNCHER_MODE=size-zero"}, {parentMissesTheMessage}, 1},
    {"DataSizeNegative",
     Failure::Fake,
     {"FAKE_LAUNCHER_MODE=size-negative"},
     {parentMissesTheMessage},
     1},
    {"FillDataNull", Failure::Fake, {"FAKE_LAUNCHER_MODE=fill-null"}, {parentMissesTheMessage}, 1},
    {"LauncherLibraryExits",
     Failure::Fake,
     {"FAKE_LAUNCHER_MODE=exit"},
     {parentMissesTheMessage},
     0},
    // The sanitizer's own report of the crash would break the silence it checks.
    {"LauncherLibraryCrashes",
     Failure::Fake,
     {"FAKE_LAUNCHER_MODE=crash", "ASAN_OPTIONS=handle_segv=0"},
     {parentMissesTheMessage},
     0},
    {"RuntimeLibraryMissing",
     Failure::Fake,
     {"FAKE_RUNTIME_LIB=missing"},
     {{Side::Parent, "LinuxLauncher.cpp",
       "<runtime>: cannot open shared object file: No such file or directory"}},
     1},
    {"NoQelLaunchEntryPoint",
     Failure::Fake,
     {"FAKE_RUNTIME_LIB=no-entry"},
     {{Side::Parent, "LinuxLauncher.cpp", "<runtime>: undefined symbol: QEL_Launch"}},
     1},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Rows, LaunchFailure, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                             return info.param.name;
                         });

TEST_F(Launch, LogsTheLaunchInOrderFromTheTwoProcesses) {
    Options o;
    o.debug = "true";
    o.args = {"x y", "%s%n"};
    o.env = {"FAKE_LAUNCHER_ENV=DORX_E2E\x1fv a l"};
    RunResult r = launch(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const auto [child, parent] =
        expectRecords(launchRecords(r.err),
                      {
                          {Side::Child, "LinuxPackage.cpp", descMessage()},
                          {Side::Parent, "DorxLauncherLib.cpp", "qel lib: [" + o.runtime + "]"},
                          {Side::Parent, "DorxLauncherLib.cpp", "qel arg[0]: [qel-arg]"},
                          {Side::Parent, "DorxLauncherLib.cpp", "qel arg[1]: [" + launcher_ + "]"},
                          {Side::Parent, "DorxLauncherLib.cpp", "qel arg[2]: [x y]"},
                          {Side::Parent, "DorxLauncherLib.cpp", "qel arg[3]: [%s%n]"},
                          {Side::Parent, "DorxLauncherLib.cpp", "env var[0]: DORX_E2E=[v a l]"},
                      });
    const auto pids = readRecord(pidRecord());
    EXPECT_EQ(valueOf(pids, "launcher.pid"), pidOf(child));
    EXPECT_EQ(valueOf(pids, "runtime.pid"), pidOf(parent));
    // The package query's records come from the child (or its own children), never the parent.
    for (const auto& record : dorxtest::checkedRecords(r.err)) {
        if (record.file == "ExecCommand.cpp") {
            EXPECT_NE(record.pid, parent) << record.message;
        }
    }
}

TEST_F(Launch, CommandLineReachesTheLauncherLibraryAndTheRuntimeUnchanged) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"", ""},
        {" lead", "trail ", "in side", " "},
        {"%s%n%d", "100%", "%%"},
        {"\xff\xfe\x80", "caf\xc3\xa9", "\x01\x1f\x7f"},
        {"line\nbreak", "tab\there", "-", "--", "-jar", "--help"},
    };
    // Argument 0 is the launcher's path; the image's directory name makes it awkward too.
    const std::string root = tmp_ / "my app %s%n \xff\xfe";
    for (const auto& args : cases) {
        SCOPED_TRACE(escaped([&] {
            std::string all;
            for (const std::string& a : args)
                all += "[" + a + "]";
            return all;
        }()));
        Options o;
        o.root = root;
        o.args = args;
        RunResult r = launch(o);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");

        std::vector<std::string> commandLine = {launcher_};
        commandLine.insert(commandLine.end(), args.begin(), args.end());
        const auto received = readRecord(launcherRecord());
        EXPECT_EQ(valueOf(received, "pkg.name"), "(null)");
        EXPECT_EQ(valueOf(received, "pkg.type"), "0");
        EXPECT_EQ(valueOf(received, "argc"), std::to_string(commandLine.size()));
        EXPECT_EQ(valueOf(received, "argv[argc]"), "null");
        EXPECT_EQ(valuesOf(received, "release").size(), 1u);
        const auto runtime = readRecord(runtimeRecord());
        EXPECT_EQ(valueOf(runtime, "argc"), std::to_string(commandLine.size() + 1));
        for (size_t i = 0; i < commandLine.size(); i++) {
            SCOPED_TRACE(i);
            const std::string key = "argv[" + std::to_string(i) + "]";
            EXPECT_EQ(valuesOf(received, key), (std::vector<std::string>{escaped(commandLine[i])}));
            // Through the block, the pipe and the rebasing, one place further on.
            EXPECT_EQ(valueOf(runtime, "argv[" + std::to_string(i + 1) + "]"),
                      escaped(commandLine[i]));
        }
    }
}

TEST_F(Launch, SetsTheBlocksVariablesBeforeTheRuntimeStarts) {
    Options o;
    o.env = {"DORX_OLD=original",
             "FAKE_LAUNCHER_ENV=DORX_NEW\x1f"
             "fresh\x1e"
             "DORX_OLD\x1freplaced\x1e"
             "DORX_DUP\x1f"
             "first\x1e"
             "DORX_DUP\x1fsecond\x1e"
             "\x1frefused empty name\x1e"
             "BAD=NAME\x1frefused name with =\x1e"
             "DORX_AFTER\x1fstill set\x1e"
             "DORX_EMPTY\x1f"};
    for (const char* debug : {static_cast<const char*>(nullptr), "true"}) {
        SCOPED_TRACE(debug == nullptr ? "log off" : "log on");
        o.debug = debug;
        RunResult r = launch(o);
        ASSERT_EQ(r.status, 0) << r.err;

        const std::vector<std::string> env = valuesOf(readRecord(runtimeRecord()), "env");
        auto has = [&](const std::string& entry) {
            return std::count(env.begin(), env.end(), entry);
        };
        auto named = [&](const std::string& prefix) {
            return std::count_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(has("DORX_NEW=fresh"), 1);
        EXPECT_EQ(has("DORX_OLD=replaced"), 1);
        EXPECT_EQ(named("DORX_OLD="), 1);
        EXPECT_EQ(has("DORX_DUP=second"), 1);
        EXPECT_EQ(named("DORX_DUP="), 1);
        EXPECT_EQ(named("BAD"), 0);
        EXPECT_EQ(named("="), 0);
        EXPECT_EQ(has("DORX_AFTER=still set"), 1);
        EXPECT_EQ(has("DORX_EMPTY="), 1);

        if (debug == nullptr) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        const auto messages = dorxtest::logMessages(launchRecords(r.err));
        // Records: the descriptor, the library, two arguments, eight variables, then the refusals.
        ASSERT_EQ(messages.size(), 14u);
        EXPECT_EQ(messages[8], "env var[4]: =[refused empty name]");
        EXPECT_EQ(messages[12], "setenv(4) failed");
        EXPECT_EQ(messages[13], "setenv(5) failed");
    }
}

TEST_F(Launch, BlocksOfEveryShapeArriveWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"just over the pipe's capacity", {"FAKE_LAUNCHER_PAD=65537"}},
        {"1 MiB", {"FAKE_LAUNCHER_PAD=1048576"}},
        {"8 MiB", {"FAKE_LAUNCHER_PAD=8388608"}},
        {"a null entry past the argument count", {"FAKE_LAUNCHER_MODE=null-entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.args = {"tail argument"};
        o.env = c.env;
        o.env.push_back("FAKE_RUNTIME_STATUS=7");
        RunResult r = launch(o);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "");
        const auto runtime = readRecord(runtimeRecord());
        EXPECT_EQ(valueOf(runtime, "argc"), "3");
        EXPECT_EQ(valueOf(runtime, "argv[2]"), "tail argument");
    }
}

TEST_F(Launch, LoaderTextWithConversionsIsPrintedVerbatim) {
    Options o;
    o.root = tmp_ / "%s%n%d%%";
    o.launcherLib = "";
    o.debug = "true";
    RunResult r = launch(o);
    EXPECT_EQ(r.status, 1);
    expectRecords(launchRecords(r.err),
                  {{Side::Child, "LinuxPackage.cpp", descMessage()},
                   {Side::Child, "LinuxLauncher.cpp",
                    defaultLib() + ": cannot open shared object file: No such file or directory"},
                   parentMissesTheMessage});
}

TEST_F(Launch, FailsWithoutAChildWhenThePipeCannotBeCreated) {
    // With descriptors 0 to 3 the only ones allowed, pipe() finds no room for its second end.
    // A closed standard descriptor changes nothing: /dev/null takes its place before the pipe.
    const std::vector<std::string> limit = {"/bin/sh", "-c", "ulimit -n 4 && exec \"$0\" \"$@\""};
    const std::vector<int> closed[] = {{}, {0}, {0, 1}};
    for (const auto& closeFds : closed) {
        SCOPED_TRACE(closeFds.size());
        Options o;
        o.wrapper = limit;
        o.closeFds = closeFds;
        // A sanitizer build's leak check needs descriptors of its own at exit; there are none.
        o.env = {"ASAN_OPTIONS=detect_leaks=0"};
        // Descriptors inherited from whatever started the test would take the free places.
        for (int fd : inheritedFds())
            if (fd > 2)
                o.closeFds.push_back(fd);
        RunResult silent = launch(o);
        EXPECT_EQ(silent.status, 1);
        EXPECT_EQ(silent.err, "");

        o.debug = "true";
        RunResult r = launch(o);
        EXPECT_EQ(r.status, 1);
        // No child: no package query, no descriptor record, no launcher library call.
        expectRecords(dorxtest::checkedRecords(r.err),
                      {{Side::Parent, "LinuxLauncher.cpp", strerror(EMFILE)}});
        EXPECT_FALSE(exists(launcherRecord()));
        EXPECT_FALSE(exists(pidRecord()));
    }
}
