/*
 * Turns a described launch into one contiguous block of launcher data, and such a block back into
 * plain strings. buildBlock sizes the buffer from the layout and fills it; readBlock follows the
 * pointers through a Reader, whose ok flag drops at the first bad access and stays down. contentOf
 * takes the expected side straight from the shape, so a test can compare the two with ==.
 */
#include "BlockSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace dorxtest {

Block buildBlock(const BlockShape& shape, std::optional<uint64_t> senderAddress) {
    const BlockLayout layout = layoutOf(shape);
    Block block;
    block.size = static_cast<int32_t>(layout.size);
    block.data.reset(static_cast<DorxlLauncherData*>(malloc(layout.size)));
    writeBlock(shape, layout, block.data.get(),
               senderAddress.value_or(reinterpret_cast<uintptr_t>(block.data.get())));
    return block;
}

namespace {

struct Reader {
    const char* base;
    size_t size;
    bool ok = true;

    uint64_t word(uint64_t address) {
        const uint64_t offset = address - reinterpret_cast<uintptr_t>(base);
        // An address below the block wraps to a huge offset, so one comparison rejects both sides.
        // With size 100, offset 92 leaves 8 bytes and passes, while 93 leaves 7 and fails.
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
        // The search for the terminator stops at the block's end, because the return below reads
        // up to that terminator.
        if (offset >= size || memchr(base + offset, '\0', size - offset) == nullptr) {
            ADD_FAILURE() << "a string at " << std::hex << address << " lies outside the block";
            ok = false;
            return "";
        }
        return base + offset;
    }
};

}  // namespace

std::optional<BlockContent> readBlock(const DorxlLauncherData* data, int32_t size) {
    Reader reader{reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
    BlockContent content;
    const uint64_t at = reinterpret_cast<uintptr_t>(data);
    content.lib = reader.string(reader.word(at + offsetof(DorxlLauncherData, qelLibPath)));
    const uint64_t argv = reader.word(at + offsetof(DorxlLauncherData, qelLaunchArgv));
    const uint64_t names = reader.word(at + offsetof(DorxlLauncherData, envVarNames));
    const uint64_t values = reader.word(at + offsetof(DorxlLauncherData, envVarValues));
    // ok is tested before the count is read, and again before each element, so a count that is too
    // large stops at the first pointer outside the block.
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

BlockContent contentOf(const BlockShape& shape) { return {shape.lib, shape.args, shape.env}; }

}  // namespace dorxtest
