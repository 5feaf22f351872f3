// Test harness for the command runner: fake programs in a private PATH directory, the log
// captured from standard error, and a forked child for changes that must not touch this process
// (descriptor and memory limits, signal dispositions).
#pragma once

#include "ExecCommand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dorxtest {

// Collects the delivered lines and answers each with the next verdict (then Continue). It
// overwrites every line in place after copying it, as callbacks may.
struct Sink {
    std::vector<int> verdicts;
    std::vector<std::string> lines;
};
int collectLine(void* ctx, char* line);

struct ExecRun {
    bool prepared = true;  // false when runInChild could not set up its child
    int result = -2;
    std::vector<std::string> lines;  // as the callback received them
    std::string err;                 // everything written to standard error meanwhile
    std::vector<LogRecord> records;  // err, parsed
};

// PATH holds only a private directory, so no real program can answer. QUARNEL_DEBUG is unset
// for each test; every test ends with no descriptor leaked and no child left.
class ExecCommandTest : public ::testing::Test {
protected:
    void TearDown() override;

    // A "#!/bin/sh" script on PATH; scripts use shell builtins and absolute paths only.
    void install(const std::string& name, const std::string& script, int mode = 0755);
    // A data file in the private directory; returns its path.
    std::string dataFile(const std::string& name, const std::string& bytes);

    // Runs execCommand here with standard error captured, the log on when `log` is true.
    ExecRun run(const std::vector<std::string>& argv, std::vector<int> verdicts = {},
                bool log = true);

    // Runs execCommand with the log on in a forked child, after `prepare` has run there, with
    // standard error captured. `prepare` returns false when it could not set up the child.
    ExecRun runInChild(const std::vector<std::string>& argv, const std::function<bool()>& prepare);

    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv path_{"PATH", dir_.path()};
    ScopedEnv debug_{"QUARNEL_DEBUG", std::nullopt};
    LeakCheck leaks_;
    int captures_ = 0;
};

// The lowest descriptor numbers that are free in this process, in ascending order.
std::vector<int> lowestFreeFds(int count);

// Raw output of the given lines, each followed by a newline.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace dorxtest
