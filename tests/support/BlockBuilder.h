// The one builder of launch data blocks for the tests and the fixture libraries: header, the
// argument array, the name and value arrays, then every string (the runtime path, the arguments,
// each name followed by its value). Entries are stored bytewise, so any arrangement may leave
// the arrays unaligned. No test framework here: the fixture libraries include it too.
#pragma once

#include "DorxLauncherLib.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorxtest {

// What a block holds, and how its bytes are arranged.
struct BlockShape {
    std::string lib;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    size_t misalign = 0;  // bytes between the header and the argument array
    size_t skew = 0;      // bytes between the argument array and the variable arrays
    size_t pad = 0;       // zero bytes between the arrays and the strings
    // Each array gets one entry past its count, holding this.
    std::optional<uint64_t> pastCount = std::nullopt;
};

// Offsets of the pieces in the block; with no variables the variable arrays lie on the strings.
struct BlockLayout {
    size_t argv = 0, names = 0, values = 0, strings = 0, size = 0;
    size_t lib = 0;
    std::vector<size_t> argStrings, nameStrings, valueStrings;
};

inline BlockLayout layoutOf(const BlockShape& shape) {
    const size_t extra = shape.pastCount ? 1 : 0;
    BlockLayout l;
    l.argv = sizeof(DorxlLauncherData) + shape.misalign;
    l.names = l.argv + (shape.args.size() + extra) * sizeof(char*) + shape.skew;
    l.values = l.names + (shape.env.size() + extra) * sizeof(char*);
    l.strings = l.values + (shape.env.size() + extra) * sizeof(char*) + shape.pad;
    size_t at = l.strings;
    auto place = [&at](const std::string& text) {
        const size_t placed = at;
        at += text.size() + 1;
        return placed;
    };
    l.lib = place(shape.lib);
    for (const std::string& arg : shape.args)
        l.argStrings.push_back(place(arg));
    for (const auto& [name, value] : shape.env) {
        l.nameStrings.push_back(place(name));
        l.valueStrings.push_back(place(value));
    }
    l.size = at;
    return l;
}

inline void storeBlockWord(void* block, size_t offset, uint64_t value) {
    memcpy(static_cast<char*>(block) + offset, &value, sizeof value);
}

// Writes the block into `buffer` (l.size bytes, from layoutOf(shape)). Its pointers hold
// addresses as if the block lay at `address`: its own address for a block used where it is,
// another one for a block as a sender wrote it.
inline void writeBlock(const BlockShape& shape, const BlockLayout& l, void* buffer,
                       uint64_t address) {
    char* base = static_cast<char*>(buffer);
    memset(base, 0, l.size);
    auto put = [&](size_t at, const std::string& text) {
        memcpy(base + at, text.c_str(), text.size() + 1);
        return address + at;
    };
    storeBlockWord(base, offsetof(DorxlLauncherData, qelLibPath), put(l.lib, shape.lib));
    const auto argc = static_cast<int32_t>(shape.args.size());
    const auto count = static_cast<int32_t>(shape.env.size());
    memcpy(base + offsetof(DorxlLauncherData, qelLaunchArgc), &argc, sizeof argc);
    memcpy(base + offsetof(DorxlLauncherData, envVarCount), &count, sizeof count);
    storeBlockWord(base, offsetof(DorxlLauncherData, qelLaunchArgv), address + l.argv);
    storeBlockWord(base, offsetof(DorxlLauncherData, envVarNames), address + l.names);
    storeBlockWord(base, offsetof(DorxlLauncherData, envVarValues), address + l.values);
    for (size_t i = 0; i < shape.args.size(); i++)
        storeBlockWord(base, l.argv + i * sizeof(char*), put(l.argStrings[i], shape.args[i]));
    for (size_t i = 0; i < shape.env.size(); i++) {
        storeBlockWord(base, l.names + i * sizeof(char*),
                       put(l.nameStrings[i], shape.env[i].first));
        storeBlockWord(base, l.values + i * sizeof(char*),
                       put(l.valueStrings[i], shape.env[i].second));
    }
    if (shape.pastCount) {
        storeBlockWord(base, l.argv + shape.args.size() * sizeof(char*), *shape.pastCount);
        storeBlockWord(base, l.names + shape.env.size() * sizeof(char*), *shape.pastCount);
        storeBlockWord(base, l.values + shape.env.size() * sizeof(char*), *shape.pastCount);
    }
}

}  // namespace dorxtest
