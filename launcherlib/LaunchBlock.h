// Lays out the launch data block: the 40-byte header, then the argument array (closed by a null
// entry past its count), the name and value arrays, all 8-aligned, then every string. Each
// pointer lies inside the block, so a byte copy of it is valid anywhere after rebasing.
#pragma once

#include "DorxLauncherLib.h"

#include <string>
#include <utility>
#include <vector>

struct LaunchContent {
    std::string runtimeLibrary;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// The block's size in bytes; -1 after logging when it would not fit the int that carries it.
int launchBlockSize(const LaunchContent& content);

// Builds the block in `buffer` and returns it; null after logging when `size` is not the one
// launchBlockSize gave.
DorxlLauncherData* fillLaunchBlock(const LaunchContent& content, void* buffer, int size);
