// Helpers for the in-process tests of the launcher core and the pipe message: captured stderr,
// scoped environment changes, parsed log records and launch data blocks built to order.
#pragma once

#include "DorxLauncherLib.h"
#include "TestSupport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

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

// The log records of `text` (dorxtest::parseLogRecords), where the core's log must be nothing
// else: a line of another shape, or a last line without its line end, is a test failure.
std::vector<dorxtest::LogRecord> checkedRecords(const std::string& text);

using Env = std::vector<std::pair<std::string, std::string>>;

// What a launch data block holds, and how its bytes are arranged.
struct BlockSpec {
    std::string lib;
    std::vector<std::string> args;
    Env env;
    size_t misalign = 0;       // bytes between the header and the arrays: unaligned arrays
    size_t pad = 0;            // bytes between the arrays and the strings: a large block
    bool sentinels = false;    // each array gets one entry past its count, holding `sentinel`
    uint64_t sentinel = 0;
};

struct Block {
    MallocPtr<DorxlLauncherData> data;
    int32_t size = 0;
};

// Builds the block in a fresh malloc buffer of exactly its size. Its pointers hold addresses
// as if the block lay at `senderAddress` (at its own address when that is not given).
Block buildBlock(const BlockSpec& shape, std::optional<uint64_t> senderAddress = std::nullopt);

struct BlockContent {
    std::string lib;
    std::vector<std::string> args;
    Env env;
    bool operator==(const BlockContent&) const = default;
};

// Reads a block whose pointers are addresses in this process, after testing that each one
// lies inside its `size` bytes; nullopt (with a test failure) when one does not.
std::optional<BlockContent> readBlock(const DorxlLauncherData* data, int32_t size);

BlockContent contentOf(const BlockSpec& shape);

}  // namespace coretest
