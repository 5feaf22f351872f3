// Fault injection into real launches: the preloaded shim (FaultShim.c) fails the n-th call of one
// function in one process of the launch, and the launcher must answer as its failure tables say,
// without a crash, a hang, a leaked block or a leaked descriptor.
#include "FaultCalls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dorxtest::RunResult;

// What the shim leaves in errno when it fails `call`.
int errnoOf(const std::string& call) {
    for (const FaultCall& known : kFaultCalls)
        if (call == known.name)
            return known.error;
    ADD_FAILURE() << "the shim does not know " << call;
    return 0;
}

// Every call the shim can fail, by name.
std::vector<const char*> allCalls() {
    std::vector<const char*> names;
    for (const FaultCall& known : kFaultCalls)
        names.push_back(known.name);
    return names;
}
const char* const kRoles[] = {"parent", "child", "grandchild"};

// One line of the shim's log: "<role> <pid> <event>[ <name>][ <number>][ <verdict>]".
struct ShimEvent {
    std::string role;
    int pid = 0;
    std::string event;  // begin, call, leak, fd, end
    std::string name;   // the function, for calls
    long number = -1;   // the call's count, the leaked blocks, or the open descriptor
    std::string verdict;
};

std::vector<ShimEvent> readShimLog(const std::string& path) {
    std::vector<ShimEvent> events;
    for (const std::string& line : dorxtest::lines(dorxtest::readFile(path))) {
        std::istringstream in(line);
        ShimEvent e;
        in >> e.role >> e.pid >> e.event;
        if (e.event == "call")
            in >> e.name >> e.number >> e.verdict;
        else if (e.event == "leak" || e.event == "fd")
            in >> e.number;
        events.push_back(e);
    }
    return events;
}

struct Fault {
    std::string call;  // empty: count only
    std::string role = "parent";
    long nth = 0;
    bool system = false;  // count the calls that libc makes too
    bool quiet = false;   // the log off
};

std::string describe(const Fault& f) {
    return (f.call.empty() ? "clean" : f.role + " " + f.call + " #" + std::to_string(f.nth)) +
           (f.system ? " (system)" : "") + (f.quiet ? " (log off)" : "");
}

// Who owns the launcher, as the stand-in package managers answer.
enum class Owner { None, Rpm, Deb };

const char* nameOf(Owner owner) {
    switch (owner) {
    case Owner::None: return "no owner";
    case Owner::Rpm: return "rpm owner";
    case Owner::Deb: return "deb owner, no rpm";
    }
    return "";
}

// The third dup2 in a program's process puts the saved standard error back after a failed exec.
bool restoresStandardError(const Fault& f) {
    return f.role == "grandchild" && f.call == "dup2" && f.nth == 3;
}

struct Launch {
    Fault fault;
    RunResult result;
    std::vector<ShimEvent> events;
    std::vector<std::pair<std::string, std::string>> runtime;   // the runtime's record
    std::vector<std::pair<std::string, std::string>> launcher;  // the launcher library's record
    std::vector<std::string> calls;                             // the stand-ins' invocations

    int pidOf(const std::string& role) const {
        for (const ShimEvent& e : events)
            if (e.role == role && e.event == "begin")
                return e.pid;
        return 0;
    }
    bool started(const std::string& role) const { return pidOf(role) != 0; }
    bool injected() const {
        return std::any_of(events.begin(), events.end(), [&](const ShimEvent& e) {
            return e.event == "call" && e.verdict == "fail" && e.role == fault.role &&
                   e.name == fault.call && e.number == fault.nth;
        });
    }
    // A log record "[pid]: file:line: text" whose message is `text`, from `file` (any file when
    // empty) and the process `pid` (any when 0). A record goes out in four writes, so records of
    // two processes may interleave: the record's pieces are looked for in order, not as a line.
    bool hasRecord(const std::string& text, const std::string& file = "", int pid = 0) const {
        const std::string& err = result.err;
        const std::string head = pid != 0 ? "[" + std::to_string(pid) + "]: " : "]: ";
        const std::string place = file.empty() ? ".cpp:" : file + ":";
        for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
            const size_t where = err.find(place, at + head.size());
            if (where == std::string::npos)
                return false;
            const size_t message = err.find(": " + text, where + place.size());
            if (message == std::string::npos)
                return false;
            const size_t after = message + 2 + text.size();
            if (after == err.size() || err[after] == '\n' || err[after] == '[')
                return true;
        }
        return false;
    }
};

// Highest count of each function in each role over all processes of a launch.
std::map<std::pair<std::string, std::string>, long> countsOf(const Launch& launch) {
    std::map<std::pair<std::string, std::string>, long> counts;
    for (const ShimEvent& e : launch.events) {
        if (e.event == "call") {
            long& n = counts[{e.role, e.name}];
            n = std::max(n, e.number);
        }
    }
    return counts;
}

class FaultLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = dorxtest::makeImage(dir_ / "app", FAKE_LAUNCHER_LIB);
        libPath_ = dir_ / "app/lib/libapplauncher.so";
        for (Owner owner : {Owner::None, Owner::Rpm, Owner::Deb})
            makeStandIns(owner);
    }

    void TearDown() override { leaks_.expectClean(); }

    std::string pathFor(Owner owner) const {
        return dir_ / ("path-" + std::to_string(static_cast<int>(owner)));
    }

    // The private PATH directory with the stand-ins for one answer; each records its command
    // line into $DORX_CALLS. Shell builtins only.
    void makeStandIns(Owner owner) {
        const std::string path = pathFor(owner);
        dorxtest::makeDirs(path);
        const std::string fileList = "echo /opt/elsewhere/bin/app\necho " + libPath_ + "\n";
        std::string rpm = "#!/bin/sh\necho \"rpm $*\" >> \"$DORX_CALLS\"\n";
        std::string dpkg = "#!/bin/sh\necho \"dpkg $*\" >> \"$DORX_CALLS\"\n";
        if (owner == Owner::Rpm) {
            rpm += "case \"$1\" in\n--queryformat) printf app; exit 0 ;;\n-ql) " + fileList +
                   "exit 0 ;;\nesac\n";
        }
        if (owner == Owner::Deb) {
            dpkg += "case \"$1\" in\n-S) echo \"app:amd64: $2\"; exit 0 ;;\n-L) " + fileList +
                    "exit 0 ;;\nesac\n";
        }
        rpm += "echo \"file $5 is not owned by any package\"\nexit 1\n";
        dpkg += "echo \"dpkg-query: no path found matching pattern $2\"\nexit 1\n";
        if (owner != Owner::Deb)
            dorxtest::writeFile(path + "/rpm", rpm, 0755);
        dorxtest::writeFile(path + "/dpkg", dpkg, 0755);
    }

    // One whole launch with `fault` injected (the log on unless it is quiet); files are unique
    // per launch, so launches may run side by side.
    Launch launch(Owner owner, const Fault& fault) {
        const std::string path = pathFor(owner);
        const std::string tag = dir_ / ("run-" + std::to_string(next_++));
        std::vector<std::string> env = dorxtest::LaunchEnv(path)
                                           .debug(fault.quiet ? nullptr : "true")
                                           .fakeRuntime(FAKE_RUNTIME_LIB)
                                           .runtimeRecord(tag + ".runtime")
                                           .runtimeStatus(0)
                                           .launcherRecord(tag + ".launcher");
        env.insert(
            env.end(),
            {
                "FAKE_LAUNCHER_ENV=DORX_FAULT_VARIABLE\x1fset",  // so that the parent runs setenv
                "DORX_CALLS=" + tag + ".calls",
                "LD_PRELOAD=" FAULT_SHIM,
                "DORX_FAIL_EXE=" + launcher_,
                "DORX_FAIL_LOG=" + tag + ".shim",
                "DORX_FAIL_ALARM=60",
                // A sanitized launcher must accept the shim in front of its runtime.
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
            });
        if (fault.system)
            env.push_back("DORX_FAIL_SCOPE=system");
        if (!fault.call.empty()) {
            env.push_back("DORX_FAIL_CALL=" + fault.call);
            env.push_back("DORX_FAIL_ROLE=" + fault.role);
            env.push_back("DORX_FAIL_NTH=" + std::to_string(fault.nth));
        }
        dorxtest::RunOptions options;
        options.env = env;
        Launch l;
        l.fault = fault;
        l.result = dorxtest::run({launcher_, "--fault-test"}, options);
        l.events = readShimLog(tag + ".shim");
        l.runtime = dorxtest::readRecord(tag + ".runtime");
        l.launcher = dorxtest::readRecord(tag + ".launcher");
        l.calls = dorxtest::lines(dorxtest::readFile(tag + ".calls"));
        return l;
    }

    // Runs the launches on a few threads; results come back in the order of `faults`.
    std::vector<Launch> launchAll(Owner owner, const std::vector<Fault>& faults) {
        std::vector<Launch> results(faults.size());
        std::atomic<size_t> nextJob{0};
        std::atomic<bool> failed{false};
        auto worker = [&] {
            for (size_t i; (i = nextJob++) < faults.size();) {
                try {
                    results[i] = launch(owner, faults[i]);
                } catch (...) {
                    failed = true;
                }
            }
        };
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 4; t++)
            threads.emplace_back(worker);
        for (std::thread& t : threads)
            t.join();
        EXPECT_FALSE(failed) << "a launch could not be run";
        return results;
    }

    // A clean launch: it must go through, with the package that the stand-ins name.
    Launch cleanLaunch(Owner owner, bool system = false, bool quiet = false) {
        Fault count;
        count.system = system;
        count.quiet = quiet;
        Launch clean = launch(owner, count);
        EXPECT_EQ(clean.result.status, 0) << clean.result.err;
        EXPECT_EQ(dorxtest::valueOf(clean.launcher, "pkg.type"), owner == Owner::None  ? "0"
                                                                 : owner == Owner::Rpm ? "1"
                                                                                       : "2");
        return clean;
    }

    // The outcome of any injected failure: status 0 (the launch went through) or 1, never a
    // signal, no leak in a process that returned from main; and for a call of the launcher's own
    // code, the failure's text logged. A failure inside libc may hide in a
    // fixture's record or in a library that does not load, so only the first part holds there.
    void expectSound(const Launch& l) {
        SCOPED_TRACE(describe(l.fault));
        EXPECT_EQ(l.result.signal, 0) << l.result.err;
        EXPECT_TRUE(l.result.status == 0 || l.result.status == 1)
            << "status " << l.result.status << "\n"
            << l.result.err;
        EXPECT_TRUE(l.injected()) << "the call was not made";
        EXPECT_EQ(l.result.err.find("Sanitizer"), std::string::npos) << l.result.err;
        bool parentEnded = false;
        for (const ShimEvent& e : l.events) {
            EXPECT_NE(e.event, "leak") << e.role << " leaked " << e.number << " blocks";
            EXPECT_NE(e.event, "fd") << e.role << " left descriptor " << e.number << " open";
            parentEnded |= e.role == "parent" && e.event == "end";
        }
        EXPECT_TRUE(parentEnded) << "the launcher did not return from main";
        if (l.result.status == 1) {
            EXPECT_TRUE(l.runtime.empty()) << "status 1 after the runtime ran";
        }
        if (l.fault.quiet) {
            EXPECT_EQ(l.result.err, "") << "the log is off";
            return;
        }
        if (l.fault.system)
            return;
        if (restoresStandardError(l.fault)) {
            // Its failure goes unlogged by design, and the exec error after it is written to
            // /dev/null; the parent still reports the program's status.
            EXPECT_TRUE(l.hasRecord("execCommand: exit=127")) << l.result.err;
        } else {
            EXPECT_TRUE(l.hasRecord(strerror(errnoOf(l.fault.call)))) << l.result.err;
        }
        if (l.result.status == 0) {
            EXPECT_EQ(dorxtest::valueOf(l.runtime, "argv[1]"), launcher_);
        }
    }

    // Fails each call of `call` that a clean launch makes, one launch per call, for every answer
    // of the package managers.
    void sweep(const std::string& call, bool system);

    dorxtest::TempDir dir_;
    std::string launcher_, libPath_;

private:
    dorxtest::LeakCheck leaks_;
    std::atomic<int> next_{0};
};

// The shim itself, on a probe program: what it counts, what it fails, and what it reports.
class FaultShimTest : public FaultLaunchTest {
protected:
    Launch probe(const std::string& exe, const std::string& arg, const Fault& fault) {
        const std::string log = dir_ / "probe.shim";
        (void)unlink(log.c_str());
        dorxtest::RunOptions options;
        options.env = {"LD_PRELOAD=" FAULT_SHIM,
                       "DORX_FAIL_EXE=" + exe,
                       "DORX_FAIL_LOG=" + log,
                       "DORX_FAIL_CALL=" + fault.call,
                       "DORX_FAIL_ROLE=" + fault.role,
                       "DORX_FAIL_NTH=" + std::to_string(fault.nth),
                       "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        Launch l;
        l.fault = fault;
        l.result = dorxtest::run({FAULT_PROBE, arg}, options);
        l.events = readShimLog(log);
        return l;
    }
};

TEST_F(FaultShimTest, FailsTheChosenCallCountingOnlyTheTargetsOwnCalls) {
    // fopen allocates inside libc before the probe's first malloc: were that counted, the
    // probe's first malloc would be the one to fail.
    const Launch l = probe(FAULT_PROBE, "", {"malloc", "parent", 2});
    EXPECT_EQ(l.result.status, 0);
    EXPECT_EQ(l.result.out.substr(0, l.result.out.find("open")),
              "malloc 1 ok 0\nmalloc 2 failed " + std::to_string(ENOMEM) + "\nmalloc 3 ok 0\n");
    EXPECT_TRUE(l.injected());
    EXPECT_EQ((countsOf(l)[{"parent", "malloc"}]), 3);
    EXPECT_EQ((countsOf(l)[{"child", "malloc"}]), 1) << "the child counts from 1";

    // Any other executable is left alone, and nothing is logged for it.
    const Launch other = probe("/nonexistent/launcher", "", {"malloc", "parent", 1});
    EXPECT_EQ(other.result.out.substr(0, other.result.out.find("open")),
              "malloc 1 ok 0\nmalloc 2 ok 0\nmalloc 3 ok 0\n");
    EXPECT_TRUE(other.events.empty());
}

TEST_F(FaultShimTest, ReportsTheBlocksAndDescriptorsThatEachProcessLeavesBehind) {
    auto leftBehind = [](const Launch& l) {
        std::vector<std::string> found;
        for (const ShimEvent& e : l.events)
            if (e.event == "leak" || e.event == "fd")
                found.push_back(e.role + " " + e.event + " " + std::to_string(e.number));
        return found;
    };
    const Launch tidy = probe(FAULT_PROBE, "", {});
    EXPECT_EQ(leftBehind(tidy), std::vector<std::string>{});
    const Launch careless = probe(FAULT_PROBE, "keep", {});
    const std::vector<std::string> out = dorxtest::lines(careless.result.out);
    ASSERT_EQ(out.size(), 4u) << careless.result.out;
    const std::string fd = out[3].substr(out[3].find(' ') + 1);
    // The child inherits the parent's kept block and descriptor, and keeps a block of its own.
    EXPECT_EQ(leftBehind(careless), (std::vector<std::string>{"child leak 2", "child fd " + fd,
                                                              "parent leak 1", "parent fd " + fd}));
    for (const Launch* l : {&tidy, &careless}) {
        EXPECT_TRUE(l->started("child"));
        EXPECT_EQ(std::count_if(l->events.begin(), l->events.end(),
                                [](const ShimEvent& e) { return e.event == "end"; }),
                  2);
    }
}

// The failures of the launch driver itself: each ends the launch with status 1 and a record of
// the failed call's text, written by the process that met it. (The pipe in main meets a real
// descriptor limit in Launch.FailsWithoutAChildWhenThePipeCannotBeCreated.)
TEST_F(FaultLaunchTest, FailuresOfTheLaunchDriverEndTheLaunchWithStatusOne) {
    const Launch clean = cleanLaunch(Owner::None);
    const long childMallocs = countsOf(clean)[{"child", "malloc"}];
    ASSERT_GT(childMallocs, 0);
    ASSERT_EQ((countsOf(clean)[{"parent", "malloc"}]), 1) << "the parent allocates the block only";

    struct Case {
        const char* name;
        Fault fault;
        const char* file;    // where the failure is logged
        const char* logger;  // the role of the process that logs it
        bool childStarts;
        bool blockBuilt;  // the launcher library built and released its handle
    };
    const Case cases[] = {
        {"fork in main", {"fork", "parent", 1}, "LinuxLauncher.cpp", "parent", false, false},
        {"child writes the size", {"write", "child", 1}, "LinuxLauncher.cpp", "child", true, true},
        {"child writes the address",
         {"write", "child", 2},
         "LinuxLauncher.cpp",
         "child",
         true,
         true},
        {"child writes the block", {"write", "child", 3}, "LinuxLauncher.cpp", "child", true, true},
        {"parent reads the size",
         {"read", "parent", 1},
         "LinuxLauncher.cpp",
         "parent",
         true,
         false},
        {"parent allocates the block",
         {"malloc", "parent", 1},
         "LinuxLauncher.cpp",
         "parent",
         true,
         true},
        {"child allocates the block",
         {"malloc", "child", childMallocs},
         "DorxLauncherLib.cpp",
         "child",
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Launch l = launch(Owner::None, c.fault);
        expectSound(l);
        EXPECT_EQ(l.result.status, 1);
        EXPECT_EQ(l.started("child"), c.childStarts);
        EXPECT_TRUE(l.hasRecord(strerror(errnoOf(c.fault.call)), c.file, l.pidOf(c.logger)))
            << l.result.err;
        // Whatever the child met, the launcher library released its handle exactly once.
        EXPECT_EQ(dorxtest::valuesOf(l.launcher, "release").size(), c.childStarts ? 1u : 0u);
        if (c.blockBuilt) {
            EXPECT_EQ(dorxtest::valueOf(l.launcher, "argv[1]"), "--fault-test");
        }
    }
}

// Failures while the child asks the package managers: an owner query that cannot run counts as
// no answer (rpm gives way to dpkg, dpkg to the default location); a file list that cannot run
// ends the launch, the default location untried.
TEST_F(FaultLaunchTest, FailuresOfTheOwnerQueryFallBackOrEndAsTheQueryDecides) {
    (void)cleanLaunch(Owner::Rpm);
    const std::string rpmQuery = "rpm --queryformat %{NAME} -qf " + launcher_;
    const std::string rpmList = "rpm -ql app";
    const std::string dpkgQuery = "dpkg -S " + launcher_;
    struct Case {
        const char* name;
        Fault fault;
        int status;
        std::vector<std::string> calls;
        const char* alsoLogged;  // a further record, or ""
    };
    const Case cases[] = {
        {"pipe for rpm's query", {"pipe", "child", 1}, 0, {dpkgQuery}, "execCommand: exit=-1"},
        {"fork for rpm's query", {"fork", "child", 1}, 0, {dpkgQuery}, "execCommand: exit=-1"},
        {"fdopen of rpm's output", {"fdopen", "child", 1}, 0, {rpmQuery, dpkgQuery}, ""},
        {"copy of rpm's answer",
         {"strdup", "child", 2},
         0,
         {rpmQuery, dpkgQuery},
         "Callback failed"},
        {"line buffer for rpm's answer",
         {"realloc", "child", 1},
         0,
         {rpmQuery, dpkgQuery},
         "Callback failed"},
        {"dup in each program's process", {"dup", "grandchild", 1}, 0, {}, "execCommand: exit=1"},
        {"/dev/null in each program's process",
         {"open", "grandchild", 1},
         0,
         {},
         "execCommand: exit=1"},
        {"pipe for rpm's file list", {"pipe", "child", 2}, 1, {rpmQuery}, "execCommand: exit=-1"},
        {"fork for rpm's file list", {"fork", "child", 2}, 1, {rpmQuery}, "execCommand: exit=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Launch l = launch(Owner::Rpm, c.fault);
        expectSound(l);
        EXPECT_EQ(l.result.status, c.status);
        EXPECT_EQ(l.calls, c.calls);
        if (*c.alsoLogged != '\0') {
            EXPECT_TRUE(l.hasRecord(c.alsoLogged, "", l.pidOf("child"))) << l.result.err;
        }
        if (c.status == 0) {
            // The default location, with no package.
            EXPECT_EQ(dorxtest::valueOf(l.launcher, "pkg.name"), "(null)");
            EXPECT_EQ(dorxtest::valueOf(l.launcher, "pkg.type"), "0");
            EXPECT_TRUE(
                l.hasRecord("DorxLauncherDesc((null)|0|" + libPath_ + ")", "LinuxPackage.cpp"))
                << l.result.err;
        }
    }
}

// With the log off, the launcher's child forks for each query program that is on PATH and for
// no other: rpm is missing for a deb owner, whose launch then forks once less than with the log
// on; where both programs are there, the forks are the same.
TEST_F(FaultLaunchTest, QueryProgramNotOnPathIsNotForkedForWithTheLogOff) {
    for (Owner owner : {Owner::None, Owner::Deb}) {
        SCOPED_TRACE(nameOf(owner));
        auto logged = countsOf(cleanLaunch(owner));
        auto quiet = countsOf(cleanLaunch(owner, false, true));
        const long missing = owner == Owner::Deb ? 1 : 0;
        EXPECT_EQ((quiet[{"child", "fork"}]), (logged[{"child", "fork"}]) - missing);
        EXPECT_EQ((quiet[{"child", "pipe"}]), (logged[{"child", "pipe"}]) - missing);
    }
}

// Every call that the launcher's own code makes in one whole launch, failed in turn: counted in
// a clean launch first, then failed once per launch, in each process role and for each answer of
// the package managers.
class FaultSweep : public FaultLaunchTest, public ::testing::WithParamInterface<const char*> {};

void FaultLaunchTest::sweep(const std::string& call, bool system) {
    size_t swept = 0;
    for (Owner owner : {Owner::None, Owner::Rpm, Owner::Deb}) {
        SCOPED_TRACE(nameOf(owner));
        auto counts = countsOf(cleanLaunch(owner, system));
        // With the log off, a query program that is not installed is not forked for: the calls
        // of those launches are counted apart.
        auto quietCounts = countsOf(cleanLaunch(owner, system, true));
        // Each failure with the log on and off: the outcome must not depend on the log, and with
        // the log off nothing at all is written. Where both launches make the same calls, the
        // same call fails in both.
        std::vector<Fault> faults;
        std::vector<std::pair<size_t, size_t>> pairs;  // the same call failed, log on and off
        for (const char* role : kRoles) {
            const long logged = counts[{role, call}], quiet = quietCounts[{role, call}];
            for (long n = 1; n <= std::max(logged, quiet); n++) {
                if (logged == quiet)
                    pairs.emplace_back(faults.size(), faults.size() + 1);
                if (n <= logged)
                    faults.push_back({call, role, n, system, false});
                if (n <= quiet)
                    faults.push_back({call, role, n, system, true});
            }
        }
        const std::vector<Launch> launches = launchAll(owner, faults);
        for (const Launch& l : launches)
            expectSound(l);
        for (const auto& [logged, quiet] : pairs)
            EXPECT_EQ(launches[quiet].result.status, launches[logged].result.status)
                << describe(launches[logged].fault);
        swept += faults.size();
    }
    EXPECT_GT(swept, 0u) << "no call of " << call << " in scope";
}

TEST_P(FaultSweep, EachCallOfAWholeLaunchFailsSoundly) { sweep(GetParam(), false); }

// The same with the allocations that libc makes on the launcher's behalf: in fdopen and stdio,
// setenv, dlerror, the log's formatting. (Its other calls bypass the symbol table and cannot be
// failed from here; the loader's own allocations are left alone, as some are fatal to it.)
class SystemFaultSweep : public FaultSweep {};

TEST_P(SystemFaultSweep, EachAllocationInsideTheSystemLibrariesFailsSoundly) {
    sweep(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, ::testing::ValuesIn(allCalls()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

const char* const kAllocations[] = {"malloc", "calloc", "realloc", "strdup"};
INSTANTIATE_TEST_SUITE_P(Allocations, SystemFaultSweep, ::testing::ValuesIn(kAllocations),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
