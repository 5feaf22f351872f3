// Launch data blocks in this process: built to order in an allocation of exactly their size, and
// read back through their pointers with every access tested against the block's bounds.
#pragma once

#include "BlockBuilder.h"
#include "DorxLauncherLib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorxtest {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Block {
    MallocPtr<DorxlLauncherData> data;
    int32_t size = 0;
};

// Builds the block in a fresh malloc buffer of exactly its size. Its pointers hold addresses
// as if the block lay at `senderAddress` (at its own address when that is not given).
Block buildBlock(const BlockShape& shape, std::optional<uint64_t> senderAddress = std::nullopt);

struct BlockContent {
    std::string lib;
    std::vector<std::string> args;
    Env env;
    bool operator==(const BlockContent&) const = default;
};

// Reads a block whose pointers are addresses in this process, after testing that each one
// lies inside its `size` bytes; nullopt (with a test failure) when one does not.
std::optional<BlockContent> readBlock(const DorxlLauncherData* data, int32_t size);

BlockContent contentOf(const BlockShape& shape);

}  // namespace dorxtest
