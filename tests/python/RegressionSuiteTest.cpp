// A subset of CPython's own regression suite (Debian's libpython3.11-testsuite) run through an
// image whose configuration runs "-m test", and by /usr/bin/python3.11 -s -P: every test case must
// end alike, except those listed below with their reason. Each module runs in a process of its
// own on each side, without -j: regrtest's -j workers are started from sys.executable, so only
// its driver would run in the launched interpreter. The modules run side by side, a few at a
// time. A probe module, run the same way, passes only inside the launched image.
//
// The subset covers child interpreters (subprocess, multiprocessing and concurrent.futures with
// spawn and forkserver, virtual environments), imports and the import system, signals, threads,
// descriptors and terminals, asyncio, ctypes, faulthandler, sys, os, site, sysconfig, runpy and
// the command line: 26 modules, about 6,300 cases on each side, run eight at a time in about
// two minutes (the CI budget is in docs/python.md).
#include "PythonTestSupport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

using namespace dorxtest;

namespace {

struct Module {
    const char* name;
    std::vector<const char*> match;  // the classes to run; the whole module when empty
};

// The multiprocessing modules' process classes: the whole modules take several minutes each.
const std::vector<const char*> kProcessClasses = {
    "WithProcessesTestPool",         "WithProcessesTestProcess", "WithProcessesTestQueue",
    "WithProcessesTestSharedMemory", "TestResourceTracker",      "TestStartMethod"};

const Module kModules[] = {
    {"test_sys", {}},
    {"test_os", {}},
    {"test_site", {}},
    {"test_sysconfig", {}},
    {"test_runpy", {}},
    {"test_cmd_line_script", {}},
    {"test_cmd_line", {}},
    {"test_import", {}},
    {"test_importlib", {}},
    {"test_zipimport", {}},
    {"test_subprocess", {}},
    {"test_signal", {}},
    {"test_faulthandler", {}},
    {"test_threading", {}},
    {"test_tempfile", {}},
    {"test_posix", {}},
    {"test_fcntl", {}},
    {"test_selectors", {}},
    {"test_pty", {}},
    {"test_ctypes", {}},
    {"test_asyncio", {}},
    {"test_venv", {}},
    {"test_concurrent_futures", {"ProcessPoolSpawn*", "ProcessPoolForkserver*"}},
    {"test_multiprocessing_spawn", kProcessClasses},
    {"test_multiprocessing_forkserver", kProcessClasses},
};

// Runs in the launched interpreter only: the image's [env] names a directory of its
// runtime.path, which a plain python3.11 does not have in sys.path, nor a -j worker started from
// sys.executable (the variable is inherited, the module search path is not).
const char kProbeModule[] = "test_dorx_probe";
const char kProbeCase[] = "test_dorx_probe.LaunchedImage.test_runs_in_the_launched_image";
const char kProbe[] = R"py(import os, sys, unittest

class LaunchedImage(unittest.TestCase):
    def test_runs_in_the_launched_image(self):
        directory = os.environ.get("DORX_SUITE_PROBE")
        self.assertIsNotNone(directory, "not started by the image's launcher")
        self.assertIn(directory, sys.path, "not the launched interpreter")
)py";

// Test cases whose result differs through the launcher, and why. None does in this subset: the
// interpreter, its children and its environment are those of python3.11 -s -P.
const std::map<std::string, std::string> kKnownDifferences = {};

using Results = std::map<std::string, std::string>;  // case -> ok, skipped, failed or error

// Each test case of a JUnit file regrtest wrote, with "ok", "skipped", "failed" or "error".
Results results(const std::string& xml) {
    Results found;
    static const std::string head = "<testcase name=\"";
    for (size_t at = xml.find(head); at != std::string::npos; at = xml.find(head, at)) {
        const size_t nameEnd = xml.find('"', at + head.size());
        const size_t tagEnd = xml.find('>', nameEnd);
        if (nameEnd == std::string::npos || tagEnd == std::string::npos)
            break;
        const std::string name = xml.substr(at + head.size(), nameEnd - at - head.size());
        std::string body;
        if (xml[tagEnd - 1] != '/') {
            const size_t close = xml.find("</testcase>", tagEnd);
            body =
                xml.substr(tagEnd, close == std::string::npos ? std::string::npos : close - tagEnd);
        }
        found[name] = body.find("<failure") != std::string::npos   ? "failed"
                      : body.find("<error") != std::string::npos   ? "error"
                      : body.find("<skipped") != std::string::npos ? "skipped"
                                                                   : "ok";
        at = tagEnd;
    }
    return found;
}

std::string counts(const Results& cases) {
    std::map<std::string, int> byResult;
    for (const auto& [name, result] : cases)
        byResult[result]++;
    return std::to_string(cases.size()) + " cases: " + std::to_string(byResult["ok"]) + " ok, " +
           std::to_string(byResult["failed"] + byResult["error"]) + " failed, " +
           std::to_string(byResult["skipped"]) + " skipped";
}

std::string resultOf(const Results& side, const std::string& name) {
    const auto found = side.find(name);
    return found != side.end() ? found->second : std::string("not run");
}

constexpr int kLaunched = 0, kDirect = 1;
const char* const kSideNames[] = {"through the launcher", "python3.11"};

// One regrtest run of one module on one side.
struct Job {
    std::string module;
    int side = kLaunched;
    std::string matchFile;  // none when empty
    std::string work;       // its own directory: results, temporary files
    Results cases;
    dorxtest::RunResult run;
};

class RegressionSuite : public PythonTest {
protected:
    void SetUp() override {
        PythonTest::SetUp();
        if (access("/usr/lib/python3.11/test/regrtest.py", R_OK) != 0)
            GTEST_SKIP() << "libpython3.11-testsuite is not installed";
        dorxtest::makeDirs(tmp_ / "home");
        writeTree(tmp_ / ("probe/" + std::string(kProbeModule) + ".py"), kProbe);
        // The probe's directory is in the image's module search path, and its [env] names it.
        const std::string root = tmp_ / "image";
        launcher_ =
            dorxtest::makePythonImage(root, "app",
                                      toml({{"-m", "test"}, {"$APPDIR/lib/probe-path"}, nullptr}) +
                                          "[env]\nDORX_SUITE_PROBE = '$APPDIR/lib/probe-path'\n");
        dorxtest::makeDirs(root + "/lib/probe-path");
    }

    // Runs every job, `parallel` at a time; the launched side's command is `launched`.
    void runAll(std::vector<Job>& jobs, const std::vector<std::string>& launched) {
        std::atomic<size_t> next{0};
        const auto worker = [&] {
            for (size_t i; (i = next++) < jobs.size();)
                runJob(jobs[i], launched);
        };
        std::vector<std::thread> threads;
        for (size_t t = 0; t < std::min<size_t>(kParallel, jobs.size()); t++)
            threads.emplace_back(worker);
        for (std::thread& thread : threads)
            thread.join();
    }

    // The jobs of `modules` on both sides, the probe's included; `round` names their directories.
    std::vector<Job> jobsFor(const std::string& round, const std::vector<std::string>& modules,
                             const std::map<std::string, std::string>& matchFiles) {
        std::vector<Job> jobs;
        for (const std::string& module : modules) {
            for (int side : {kLaunched, kDirect}) {
                Job job;
                job.module = module;
                job.side = side;
                const auto match = matchFiles.find(module);
                job.matchFile = match != matchFiles.end() ? match->second : "";
                job.work = tmp_ / (round + "-" + module + (side == kLaunched ? "-l" : "-d"));
                jobs.push_back(std::move(job));
            }
        }
        return jobs;
    }

    std::string launcher_;
    static constexpr size_t kParallel = 8;

private:
    void runJob(Job& job, const std::vector<std::string>& launched) const {
        dorxtest::makeDirs(job.work);
        std::vector<std::string> argv = launched;
        if (job.side == kDirect)
            argv = {kPython, "-s", "-P", "-m", "test"};
        const std::vector<std::string> options{"--junit-xml", job.work + "/results.xml",
                                               "--tempdir", job.work};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!job.matchFile.empty())
            argv.insert(argv.end(), {"--matchfile", job.matchFile});
        if (job.module == kProbeModule)
            argv.insert(argv.end(), {"--testdir", tmp_ / "probe"});
        argv.push_back(job.module);
        dorxtest::RunOptions environment;
        // The suite runs programs from the system; no package owns the image.
        environment.env = {"PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "TMPDIR=" + job.work};
        environment.timeoutSeconds = 900;
        job.run = dorxtest::run(argv, environment);
        job.cases = results(dorxtest::readFile(job.work + "/results.xml"));
    }
};

// The module a case id names: "test.test_os.MiscTests.test_getcwd" -> "test_os".
std::string moduleOf(const std::string& name) {
    if (name.rfind(kProbeModule, 0) == 0)
        return kProbeModule;
    const size_t first = name.find('.'), second = name.find('.', first + 1);
    if (first == std::string::npos)
        return name;
    return name.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

// Both sides' cases of every job, by side.
std::array<Results, 2> merged(const std::vector<Job>& jobs) {
    std::array<Results, 2> out;
    for (const Job& job : jobs)
        out[job.side].insert(job.cases.begin(), job.cases.end());
    return out;
}

// The names of the cases that did not end alike on the two sides; the probe is not compared.
std::set<std::string> differences(const std::array<Results, 2>& out) {
    std::set<std::string> names;
    for (int side : {kLaunched, kDirect})
        for (const auto& [name, result] : out[side])
            if (kKnownDifferences.count(name) == 0 && moduleOf(name) != kProbeModule &&
                resultOf(out[1 - side], name) != result)
                names.insert(name);
    return names;
}

TEST_F(RegressionSuite, SubsetEndsAsUnderPython311) {
    std::vector<std::string> modules{kProbeModule};
    std::map<std::string, std::string> matchFiles;
    for (const Module& module : kModules) {
        modules.push_back(module.name);
        if (module.match.empty())
            continue;
        std::string text;
        for (const char* pattern : module.match)
            text += std::string(pattern) + "\n";
        matchFiles[module.name] = tmp_ / (std::string(module.name) + ".match");
        dorxtest::writeFile(matchFiles[module.name], text);
    }
    std::vector<Job> jobs = jobsFor("first", modules, matchFiles);
    runAll(jobs, {launcher_});
    for (const Job& job : jobs) {
        std::cout << "[ module   ] " << job.module << ", " << kSideNames[job.side] << ": "
                  << counts(job.cases) << ", status " << job.run.status << "\n";
        EXPECT_FALSE(job.cases.empty()) << job.module << ", " << kSideNames[job.side] << "\n"
                                        << job.run.out << job.run.err;
    }
    const std::array<Results, 2> outcome = merged(jobs);
    EXPECT_GT(outcome[kLaunched].size(), 2000u);
    EXPECT_GT(outcome[kDirect].size(), 2000u);
    // The probe passes where the cases ran in the launched interpreter, and only there.
    EXPECT_EQ(resultOf(outcome[kLaunched], kProbeCase), "ok");
    EXPECT_EQ(resultOf(outcome[kDirect], kProbeCase), "failed");

    const std::set<std::string> differing = differences(outcome);
    if (differing.empty())
        return;

    // Some of the suite's cases depend on timing and fail now and then on a busy machine, on
    // either side. A case that differed is run again on both sides: only a difference that
    // holds is the launcher's. Every case run again is reported, in the test's output and as a
    // property of its result, also when the second round agrees.
    std::map<std::string, std::string> names;  // module -> its differing cases, one per line
    for (const std::string& name : differing)
        names[moduleOf(name)] += name + "\n";
    std::vector<std::string> again;
    std::map<std::string, std::string> againFiles;
    for (const auto& [module, list] : names) {
        again.push_back(module);
        againFiles[module] = tmp_ / (module + ".again");
        dorxtest::writeFile(againFiles[module], list);
    }
    std::vector<Job> rerun = jobsFor("again", again, againFiles);
    runAll(rerun, {launcher_});
    const std::array<Results, 2> second = merged(rerun);
    std::string reported;
    for (const std::string& name : differing) {
        const std::string line =
            name + ": first " + resultOf(outcome[kLaunched], name) + " / " +
            resultOf(outcome[kDirect], name) + ", then " + resultOf(second[kLaunched], name) +
            " / " + resultOf(second[kDirect], name) + " (through the launcher / python3.11)";
        std::cout << "[ RERUN    ] " << line << "\n";
        reported += (reported.empty() ? "" : "; ") + line;
        EXPECT_EQ(resultOf(second[kLaunched], name), resultOf(second[kDirect], name)) << name;
        EXPECT_NE(resultOf(second[kDirect], name), "not run") << name;
    }
    RecordProperty("rerun", reported);
}

// The probe fails where the comparison would not measure the launched interpreter: cases run by
// a plain python3.11, or by regrtest's -j workers, which the launched driver starts from
// sys.executable.
TEST_F(RegressionSuite, ProbeFailsOutsideTheLaunchedInterpreter) {
    const std::vector<std::vector<std::string>> outside = {
        {kPython, "-s", "-P", "-m", "test"},
        {launcher_, "-j1"},
    };
    int index = 0;
    for (const std::vector<std::string>& launched : outside) {
        SCOPED_TRACE(launched.back());
        std::vector<Job> jobs = jobsFor("outside" + std::to_string(index++), {kProbeModule}, {});
        runAll(jobs, launched);
        EXPECT_EQ(resultOf(jobs[0].cases, kProbeCase), "failed")
            << jobs[0].run.out << jobs[0].run.err;
    }
}

}  // namespace
