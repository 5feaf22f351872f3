// The test-support library every suite links: the shared harness (files, images, the bounded process
// runner, records) and what needs the test framework or this process's own state: the leak and
// zombie check, captured standard error, scoped environment changes and checked log records.
#pragma once

#include "Harness.h"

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

}  // namespace dorxtest
