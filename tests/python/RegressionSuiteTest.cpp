// A subset of CPython's own regression suite (Debian's libpython3.11-testsuite) run through an
// image whose configuration runs "-m test", and by /usr/bin/python3.11 -s: every test case must
// end alike, except those listed below with their reason. The subset covers child interpreters
// (subprocess, multiprocessing and concurrent.futures with spawn, regrtest's own -j workers,
// virtual environments), signals, threads, faulthandler, sys, os, site, runpy and the command
// line.
#include "PythonTestSupport.h"

#include <iostream>
#include <map>
#include <unistd.h>

using namespace pytest;

namespace {

const char* const kTests[] = {"test_sys", "test_os", "test_site", "test_runpy",
                              "test_cmd_line_script", "test_cmd_line", "test_subprocess",
                              "test_signal", "test_faulthandler", "test_threading", "test_venv",
                              "test_concurrent_futures", "test_multiprocessing_spawn"};

// Whole modules by name; of the two long ones, the spawn classes only (a few minutes in all).
const char kMatch[] = "test_sys\ntest_os\ntest_site\ntest_runpy\ntest_cmd_line_script\n"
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
            body = xml.substr(tagEnd, close == std::string::npos ? std::string::npos : close - tagEnd);
        }
        found[name] = body.find("<failure") != std::string::npos ? "failed"
                      : body.find("<error") != std::string::npos ? "error"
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

    std::map<std::string, std::string> outcome[2];
    for (int side = 0; side < 2; side++) {
        SCOPED_TRACE(side == 0 ? "through the launcher" : "python3.11");
        const std::string work = tmp_ / (side == 0 ? "launched" : "direct");
        dorxtest::makeDirs(work);
        std::vector<std::string> argv{launcher};
        if (side == 1)
            argv = {kPython, "-s", "-m", "test"};
        const std::vector<std::string> options{"-j3", "--matchfile", tmp_ / "match.txt",
                                               "--junit-xml", work + "/results.xml",
                                               "--tempdir", work};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), std::begin(kTests), std::end(kTests));
        dorxtest::RunOptions environment;
        // The suite runs programs from the system; no package owns the image.
        environment.env = {"PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "TMPDIR=" + work};
        const dorxtest::RunResult run = dorxtest::run(argv, environment);
        outcome[side] = results(dorxtest::readFile(work + "/results.xml"));
        std::cout << (side == 0 ? "through the launcher: " : "python3.11 directly: ")
                  << counts(outcome[side]) << ", status " << run.status << "\n";
        EXPECT_GT(outcome[side].size(), 500u) << run.out << run.err;
    }

    for (const auto& [name, direct] : outcome[1]) {
        const auto launched = outcome[0].find(name);
        const std::string result = launched != outcome[0].end() ? launched->second : "not run";
        if (kKnownDifferences.count(name) != 0)
            continue;
        EXPECT_EQ(result, direct) << name;
    }
    for (const auto& [name, launched] : outcome[0])
        EXPECT_EQ(outcome[1].count(name), 1u) << name << " ran only through the launcher";
}

}  // namespace
