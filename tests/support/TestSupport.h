// The test-support library every suite links: the shared harness (files, images, the bounded process
// runner, the launch environment, records) and what needs the test framework or this process's
// own state: the leak and zombie check, captured standard error, scoped environment changes, the
// log records a launch wrote, and the one rule for a tool the machine lacks.
#pragma once

#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace dorxtest {

// The leak and zombie check every process-test fixture makes: it counts the open descriptors
// when made (a fixture member: before SetUp), and expectClean(), called in TearDown, fails the
// test when that count changed or a child of this process is left unreaped.
class LeakCheck {
public:
    LeakCheck() : fdsAtStart_(countOpenFds()) {}
    void expectClean() const;

private:
    int fdsAtStart_;
};

// Sends stderr to a temporary file for the object's lifetime; text() reads what arrived.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;

private:
    FILE* file_ = nullptr;
    int savedStderr_ = -1;
};

// Sets (or, with nullopt, removes) one environment variable and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The log records of `text` (parseLogRecords), where the core's log must be nothing else: a
// line of another shape, or a last line without its line end, is a test failure.
std::vector<LogRecord> checkedRecords(const std::string& text);

// The records of the diagnostic log in `err` that source file `file` wrote (any file when it is
// empty) in process `pid` (any process when 0), in order.
std::vector<LogRecord> recordsOf(const std::string& err, const std::string& file, pid_t pid = 0);
// Their messages.
std::vector<std::string> messagesOf(const std::string& err, const std::string& file, pid_t pid = 0);
// The command lines the command runner announced ("execCommand: cmdline=[...]"), in order.
std::vector<std::string> commandLines(const std::string& err);

// What a test needs of the machine and lacks, in words ("" when nothing): programs (absolute
// paths) that are not executable here, and root rights when `root`.
std::string missingPrerequisites(const std::vector<std::string>& tools, bool root);

}  // namespace dorxtest

// Ends the test when the machine lacks what it needs (DORX_REQUIRE(root, tools...)): a failure
// in a build for CI, where scripts/install-deps has installed everything and the tests run as
// root, and a skip with the reason elsewhere. The build decides (DORX_TESTS_REQUIRE_TOOLS, set
// by the ci-* presets), never the environment. For a test body or SetUp.
#if DORX_TESTS_REQUIRE_TOOLS
#define DORX_MISSING_PREREQUISITE FAIL
#else
#define DORX_MISSING_PREREQUISITE GTEST_SKIP
#endif
#define DORX_REQUIRE(root, ...)                                                                \
    do {                                                                                       \
        const std::string dorxMissing = ::dorxtest::missingPrerequisites({__VA_ARGS__}, root); \
        if (!dorxMissing.empty())                                                              \
            DORX_MISSING_PREREQUISITE() << "missing: " << dorxMissing;                         \
    } while (0)
