/*
 * Supports the core suites in three ways: it captures what a test writes to stderr, sets an
 * environment variable for one scope, and builds and reads back launch data blocks. buildBlock
 * lays the header, the three pointer arrays and the strings out in one allocation, and readBlock
 * follows the stored addresses again with bounds checks. contentOf gives the content that
 * readBlock should return for an intact block. Problems found here become non-fatal test failures,
 * so the calling test runs on.
 */
#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace coretest {

// Redirects descriptor 2 itself, so output that bypasses stdio is captured too. The flush first
// sends text buffered earlier to the old stderr.
StderrCapture::StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    savedStderr_ = dup(STDERR_FILENO);
    // The tests short-circuit, so stderr is redirected only once a copy exists to restore it from.
    if (file_ == nullptr || savedStderr_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0)
        ADD_FAILURE() << "cannot capture stderr: " << strerror(errno);
}

// Flushes while descriptor 2 still points at the temporary file; otherwise buffered text would
// surface on the restored stderr.
StderrCapture::~StderrCapture() {
    fflush(stderr);
    if (savedStderr_ >= 0) {
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
    }
    if (file_ != nullptr)
        fclose(file_);
}

// Returns everything captured since construction, and can be called repeatedly while the capture
// goes on.
std::string StderrCapture::text() const {
    fflush(stderr);
    std::string text;
    if (file_ == nullptr)
        return text;
    const int fd = fileno(file_);
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread leaves the file offset alone. Descriptor 2 shares that offset, so moving it would
        // make later output overwrite captured text.
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
// old_ means the variable was unset, which differs from set to an empty string.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name))
        old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::vector<dorxtest::LogRecord> checkedRecords(const std::string& text) {
    // Without any line end rfind gives npos, and npos + 1 wraps to 0, so the whole text is shown.
    if (!text.empty() && text.back() != '\n')
        ADD_FAILURE() << "record without a line end: " << text.substr(text.rfind('\n') + 1);
    std::vector<dorxtest::LogRecord> records = dorxtest::parseLogRecords(text);
    for (const dorxtest::LogRecord& record : records)
        if (record.file.empty())
            ADD_FAILURE() << "not a log record: [" << record.message << "]";
    return records;
}

// Copies bytes because a misaligned block puts the slots at addresses where a direct 64-bit store
// would be undefined.
static void storeWord(char* at, uint64_t value) { memcpy(at, &value, sizeof value); }

// Pointers are written as if the block lay at senderAddress, or at its real address when none is
// given. With 8-byte pointers, two arguments, one variable and sentinels, the arrays take 24, 16
// and 16 bytes after the header and misalign; pad comes before the strings.
Block buildBlock(const BlockSpec& shape, std::optional<uint64_t> senderAddress) {
    const size_t extra = shape.sentinels ? 1 : 0;
    const size_t argvAt = sizeof(DorxlLauncherData) + shape.misalign;
    const size_t namesAt = argvAt + (shape.args.size() + extra) * sizeof(char*);
    const size_t valuesAt = namesAt + (shape.env.size() + extra) * sizeof(char*);
    const size_t stringsAt = valuesAt + (shape.env.size() + extra) * sizeof(char*) + shape.pad;
    // This sum must match the put calls below byte for byte, terminators included, or the copies
    // run past the allocation.
    size_t size = stringsAt + shape.lib.size() + 1;
    for (const std::string& arg : shape.args)
        size += arg.size() + 1;
    for (const auto& [name, value] : shape.env)
        size += name.size() + 1 + value.size() + 1;

    Block block;
    block.size = static_cast<int32_t>(size);
    block.data.reset(static_cast<DorxlLauncherData*>(malloc(size)));
    char* base = reinterpret_cast<char*>(block.data.get());
    memset(base, 0, size);
    const uint64_t address = senderAddress.value_or(reinterpret_cast<uintptr_t>(base));

    size_t next = stringsAt;
    // Appends one string with its terminator and returns its address in the sender's terms, not
    // where it lies here.
    auto put = [&](const std::string& text) {
        memcpy(base + next, text.c_str(), text.size() + 1);
        const uint64_t at = address + next;
        next += text.size() + 1;
        return at;
    };
    storeWord(base + offsetof(DorxlLauncherData, qelLibPath), put(shape.lib));
    block.data->qelLaunchArgc = static_cast<int32_t>(shape.args.size());
    block.data->envVarCount = static_cast<int32_t>(shape.env.size());
    storeWord(base + offsetof(DorxlLauncherData, qelLaunchArgv), address + argvAt);
    storeWord(base + offsetof(DorxlLauncherData, envVarNames), address + namesAt);
    storeWord(base + offsetof(DorxlLauncherData, envVarValues), address + valuesAt);
    for (size_t i = 0; i < shape.args.size(); i++)
        storeWord(base + argvAt + i * sizeof(char*), put(shape.args[i]));
    for (size_t i = 0; i < shape.env.size(); i++) {
        storeWord(base + namesAt + i * sizeof(char*), put(shape.env[i].first));
        storeWord(base + valuesAt + i * sizeof(char*), put(shape.env[i].second));
    }
    // Each array's extra slot follows its last counted element, so code that reads past a count
    // meets the sentinel instead of a string address.
    if (shape.sentinels) {
        storeWord(base + argvAt + shape.args.size() * sizeof(char*), shape.sentinel);
        storeWord(base + namesAt + shape.env.size() * sizeof(char*), shape.sentinel);
        storeWord(base + valuesAt + shape.env.size() * sizeof(char*), shape.sentinel);
    }
    return block;
}

namespace {

// Reads through addresses stored in a block, refusing those that leave it. Once false, ok stays
// false.
struct Reader {
    const char* base;
    size_t size;
    bool ok = true;

    uint64_t word(uint64_t address) {
        // The subtraction is unsigned, so an address below the block wraps to a huge offset and
        // fails the same test. In a 100-byte block a word at offset 92 passes, and one at 96 fails
        // with only 4 bytes left.
        const uint64_t offset = address - reinterpret_cast<uintptr_t>(base);
        if (offset >= size || size - offset < sizeof(uint64_t)) {
            ADD_FAILURE() << "a word at " << std::hex << address << " lies outside the block";
            ok = false;
            return 0;
        }
        uint64_t value;
        memcpy(&value, base + offset, sizeof value);
        return value;
    }
    std::string string(uint64_t address) {
        const uint64_t offset = address - reinterpret_cast<uintptr_t>(base);
        // The terminator must lie inside the block, since building the result reads up to it.
        if (offset >= size || memchr(base + offset, '\0', size - offset) == nullptr) {
            ADD_FAILURE() << "a string at " << std::hex << address << " lies outside the block";
            ok = false;
            return "";
        }
        return base + offset;
    }
};

}  // namespace

// The addresses must refer to where the block lies now; one built for another senderAddress fails
// until its pointers are relocated.
std::optional<BlockContent> readBlock(const DorxlLauncherData* data, int32_t size) {
    Reader reader{reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
    BlockContent content;
    const uint64_t at = reinterpret_cast<uintptr_t>(data);
    content.lib = reader.string(reader.word(at + offsetof(DorxlLauncherData, qelLibPath)));
    const uint64_t argv = reader.word(at + offsetof(DorxlLauncherData, qelLaunchArgv));
    const uint64_t names = reader.word(at + offsetof(DorxlLauncherData, envVarNames));
    const uint64_t values = reader.word(at + offsetof(DorxlLauncherData, envVarValues));
    // Testing ok first ends the loop at the first bad address, so a wrong count cannot cause a
    // flood of failures. A count of zero or less leaves the list empty.
    for (int32_t i = 0; reader.ok && i < data->qelLaunchArgc; i++)
        content.args.push_back(reader.string(reader.word(argv + 8 * static_cast<uint64_t>(i))));
    for (int32_t i = 0; reader.ok && i < data->envVarCount; i++) {
        std::string name = reader.string(reader.word(names + 8 * static_cast<uint64_t>(i)));
        std::string value = reader.string(reader.word(values + 8 * static_cast<uint64_t>(i)));
        content.env.emplace_back(std::move(name), std::move(value));
    }
    if (!reader.ok)
        return std::nullopt;
    return content;
}

// Leaves out padding, misalignment and sentinels, which must not affect what a reader sees.
BlockContent contentOf(const BlockSpec& shape) { return {shape.lib, shape.args, shape.env}; }

}  // namespace coretest
