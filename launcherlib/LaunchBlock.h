// Lays out the launch data block: the 40-byte header, then the argument array (closed by a null
// entry past its count), the name and value arrays, all 8-aligned, then every string. Each
// pointer lies inside the block, so a byte copy of it is valid anywhere after rebasing.
#pragma once

#include "AppConfig.h"
#include "DorxLauncherLib.h"

#include <string>
#include <utility>
#include <vector>

struct LaunchContent {
    std::string runtimeLibrary;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// The configuration of the launcher named `launcher` in the image `appDir`:
// lib/app/<launcher>.toml.
std::string configurationPath(const std::string& appDir, const std::string& launcher);

// What a launch of `config` hands the runtime: argv[0] `program`, the configuration's arguments,
// then the user's `userArgs`; the configuration's variables, the runtime's settings, and the
// package the launcher found (`pkg`, null or unnamed for none). The launcher library and the
// build-time image check build it alike, so that the check asks the runtime what a launch asks.
LaunchContent launchContentOf(const AppConfig& config, const std::string& program,
                              const std::vector<std::string>& userArgs, const PackageDesc* pkg);

// The block's size in bytes; -1 after logging when it would not fit the int that carries it.
int launchBlockSize(const LaunchContent& content);

// Builds the block in `buffer` and returns it; null after logging when `size` is not the one
// launchBlockSize gave.
DorxlLauncherData* fillLaunchBlock(const LaunchContent& content, void* buffer, int size);
