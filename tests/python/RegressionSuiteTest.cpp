// A subset of CPython's own regression suite (Debian's libpython3.11-testsuite) run through an
// image whose configuration runs "-m test", and by /usr/bin/python3.11 -s: every test case must
// end alike, except those listed below with their reason. The subset covers child interpreters
// (subprocess, multiprocessing and concurrent.futures with spawn, regrtest's own -j workers,
// virtual environments), signals, threads, faulthandler, sys, os, site, runpy and the command
// line.
#include "PythonTestSupport.h"

#include <array>
#include <iostream>
#include <map>
#include <set>
#include <unistd.h>

using namespace dorxtest;

namespace {

const char* const kTests[] = {"test_sys",
                              "test_os",
                              "test_site",
                              "test_runpy",
                              "test_cmd_line_script",
                              "test_cmd_line",
                              "test_subprocess",
                              "test_signal",
                              "test_faulthandler",
                              "test_threading",
                              "test_venv",
                              "test_concurrent_futures",
                              "test_multiprocessing_spawn"};

// Whole modules by name; of the two long ones, the spawn classes only (a few minutes in all).
const char kMatch[] =
    "test_sys\ntest_os\ntest_site\ntest_runpy\ntest_cmd_line_script\n"
    "test_cmd_line\ntest_subprocess\ntest_signal\ntest_faulthandler\n"
    "test_threading\ntest_venv\nProcessPoolSpawn*\nWithProcessesTestPool\n"
    "WithProcessesTestProcess\nWithProcessesTestQueue\n"
    "WithProcessesTestSharedMemory\nTestResourceTracker\nTestStartMethod\n";

// Test cases whose result differs through the launcher, and why. None does in this subset: the
// interpreter, its children and its environment are those of python3.11 -s.
const std::map<std::string, std::string> kKnownDifferences = {};

// Each test case of a JUnit file regrtest wrote, with "ok", "skipped", "failed" or "error".
std::map<std::string, std::string> results(const std::string& xml) {
    std::map<std::string, std::string> found;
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

std::string counts(const std::map<std::string, std::string>& cases) {
    std::map<std::string, int> byResult;
    for (const auto& [name, result] : cases)
        byResult[result]++;
    return std::to_string(cases.size()) + " cases: " + std::to_string(byResult["ok"]) + " ok, " +
           std::to_string(byResult["failed"] + byResult["error"]) + " failed, " +
           std::to_string(byResult["skipped"]) + " skipped";
}

class RegressionSuite : public PythonTest {};

TEST_F(RegressionSuite, SubsetEndsAsUnderPython311) {
    if (access("/usr/lib/python3.11/test/regrtest.py", R_OK) != 0)
        GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    const std::string launcher = image("image", {{"-m", "test"}, {}, nullptr});
    dorxtest::writeFile(tmp_ / "match.txt", kMatch);
    dorxtest::makeDirs(tmp_ / "home");

    // One run of the subset on each side: the cases `matchFile` names, of the modules `tests`.
    using Results = std::map<std::string, std::string>;
    const auto runBoth = [&](const std::string& round, const std::string& matchFile,
                             const std::vector<std::string>& tests, std::array<Results, 2>& out) {
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(round + (side == 0 ? ", through the launcher" : ", python3.11"));
            const std::string work = tmp_ / (round + (side == 0 ? "-launched" : "-direct"));
            dorxtest::makeDirs(work);
            std::vector<std::string> argv{launcher};
            if (side == 1)
                argv = {kPython, "-s", "-m", "test"};
            const std::vector<std::string> options{
                "-j3",       "--matchfile", matchFile, "--junit-xml", work + "/results.xml",
                "--tempdir", work};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), tests.begin(), tests.end());
            dorxtest::RunOptions environment;
            // The suite runs programs from the system; no package owns the image.
            environment.env = {"PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "TMPDIR=" + work};
            const dorxtest::RunResult run = dorxtest::run(argv, environment);
            out[side] = results(dorxtest::readFile(work + "/results.xml"));
            std::cout << round
                      << (side == 0 ? ", through the launcher: " : ", python3.11 directly: ")
                      << counts(out[side]) << ", status " << run.status << "\n";
            EXPECT_FALSE(out[side].empty()) << run.out << run.err;
        }
    };
    // The names of the cases that did not end alike on the two sides.
    const auto differences = [&](const std::array<Results, 2>& out) {
        std::set<std::string> names;
        for (const auto& [name, direct] : out[1]) {
            const auto launched = out[0].find(name);
            if (kKnownDifferences.count(name) == 0 &&
                (launched == out[0].end() || launched->second != direct))
                names.insert(name);
        }
        for (const auto& [name, launched] : out[0])
            if (out[1].count(name) == 0)
                names.insert(name);
        return names;
    };

    std::array<Results, 2> outcome;
    runBoth("whole subset", tmp_ / "match.txt",
            std::vector<std::string>(std::begin(kTests), std::end(kTests)), outcome);
    EXPECT_GT(outcome[0].size(), 500u);
    EXPECT_GT(outcome[1].size(), 500u);
    const std::set<std::string> differing = differences(outcome);
    if (differing.empty())
        return;

    // Some of the suite's cases depend on timing and fail now and then on a busy machine, on
    // either side. A case that differed is run again on both sides: only a difference that
    // holds is the launcher's.
    std::string names;
    std::set<std::string> modules;
    for (const std::string& name : differing) {
        names += name + "\n";
        // "test.test_os.MiscTests.test_getcwd": the module is the second part.
        const size_t first = name.find('.'), second = name.find('.', first + 1);
        if (first != std::string::npos)
            modules.insert(name.substr(
                first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    }
    dorxtest::writeFile(tmp_ / "again.txt", names);
    std::array<Results, 2> again;
    runBoth("run again", tmp_ / "again.txt",
            std::vector<std::string>(modules.begin(), modules.end()), again);
    for (const std::string& name : differing) {
        const auto result = [&](const Results& side) {
            const auto found = side.find(name);
            return found != side.end() ? found->second : std::string("not run");
        };
        std::cout << "[ again   ] " << name << ": first " << result(outcome[0]) << " / "
                  << result(outcome[1]) << ", then " << result(again[0]) << " / "
                  << result(again[1]) << " (through the launcher / python3.11)\n";
        EXPECT_EQ(result(again[0]), result(again[1])) << name;
        EXPECT_NE(result(again[1]), "not run") << name;
    }
}

}  // namespace
