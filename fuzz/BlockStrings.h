// Shared by the block fuzzers: the parent's accept step, then every string of an accepted block
// read the way the runtime start reads it, with a trap where a read would leave the block.
#pragma once

#include "DorxLauncherLib.h"

#include <cstdint>
#include <cstring>

namespace dorxfuzz {

// True when [at, at + length] lies inside the block of `size` bytes at `block`.
inline bool insideBlock(const void* block, int32_t size, const char* at, size_t length) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t p = reinterpret_cast<uintptr_t>(at);
    return p >= start && p - start < static_cast<uintptr_t>(size) &&
           length < static_cast<uintptr_t>(size) - (p - start);
}

// Reads one string of the rebased block; traps when it reaches past the block, which ASan
// would miss when the bytes beyond belong to another live allocation.
inline size_t readString(const DorxlLauncherData* data, int32_t size, const char* text) {
    if (!insideBlock(data, size, text, 0))
        __builtin_trap();
    const size_t length = strlen(text);
    if (!insideBlock(data, size, text, length))
        __builtin_trap();
    return length;
}

// Touches every string the runtime start reads of an accepted block: the library path, each
// counted argument, each variable's name and value.
inline size_t readAllStrings(const DorxlLauncherData* data, int32_t size) {
    size_t total = readString(data, size, data->qelLibPath);
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        total += readString(data, size, dorxLauncherArrayEntry(data->qelLaunchArgv, i));
    for (int32_t i = 0; i < data->envVarCount; i++) {
        total += readString(data, size, dorxLauncherArrayEntry(data->envVarNames, i));
        total += readString(data, size, dorxLauncherArrayEntry(data->envVarValues, i));
    }
    return total;
}

// What the parent does with a received block: the accept step, then, for a block it takes,
// every read the runtime start makes. Whether the block was taken.
inline bool acceptAndReadAll(DorxlLauncherData* data, int32_t size, uint64_t childAddress) {
    if (!dorxLauncherAcceptDorxlLauncherData(data, size, childAddress))
        return false;
    volatile size_t sink = readAllStrings(data, size);
    (void)sink;
    return true;
}

}  // namespace dorxfuzz
