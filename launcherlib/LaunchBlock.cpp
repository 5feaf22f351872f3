#include "LaunchBlock.h"

#include <climits>
#include <cstring>

namespace {

struct Layout {
    uint64_t argv, names, values, strings, size;
};

Layout layoutOf(const LaunchContent& content) {
    Layout l{};
    l.argv = sizeof(DorxlLauncherData);
    // The closing null entry is for runtimes that walk argv to its end; it is not counted.
    l.names = l.argv + (content.args.size() + 1) * sizeof(char*);
    l.values = l.names + content.env.size() * sizeof(char*);
    l.strings = l.values + content.env.size() * sizeof(char*);
    uint64_t size = l.strings + content.runtimeLibrary.size() + 1;
    for (const std::string& arg : content.args)
        size += arg.size() + 1;
    for (const auto& [name, value] : content.env)
        size += name.size() + 1 + value.size() + 1;
    l.size = size;
    return l;
}

// Copies `text` with its NUL at *at and moves *at past it; returns where the copy lies.
char* putString(char** at, const std::string& text) {
    char* copy = *at;
    memcpy(copy, text.c_str(), text.size() + 1);
    *at += text.size() + 1;
    return copy;
}

}  // namespace

int launchBlockSize(const LaunchContent& content) {
    const Layout l = layoutOf(content);
    if (l.size > static_cast<uint64_t>(INT_MAX) ||
        content.args.size() > static_cast<size_t>(INT32_MAX) ||
        content.env.size() > static_cast<size_t>(INT32_MAX)) {
        DORX_LOG("launch data of %llu bytes is too large", static_cast<unsigned long long>(l.size));
        return -1;
    }
    return static_cast<int>(l.size);
}

DorxlLauncherData* fillLaunchBlock(const LaunchContent& content, void* buffer, int size) {
    const Layout l = layoutOf(content);
    if (size < 0 || static_cast<uint64_t>(size) != l.size) {
        DORX_LOG("fillData: buffer of %d bytes, the launch data need %llu", size,
                 static_cast<unsigned long long>(l.size));
        return nullptr;
    }
    char* base = static_cast<char*>(buffer);
    memset(base, 0, l.size);
    auto* data = reinterpret_cast<DorxlLauncherData*>(base);
    // The buffer comes from malloc and every array offset is a multiple of 8: the arrays are
    // aligned for char*.
    auto** argv = reinterpret_cast<char**>(base + l.argv);
    auto** names = reinterpret_cast<char**>(base + l.names);
    auto** values = reinterpret_cast<char**>(base + l.values);
    char* at = base + l.strings;

    data->qelLibPath = putString(&at, content.runtimeLibrary);
    data->qelLaunchArgc = static_cast<int32_t>(content.args.size());
    data->envVarCount = static_cast<int32_t>(content.env.size());
    data->qelLaunchArgv = argv;
    data->envVarNames = names;
    data->envVarValues = values;
    for (size_t i = 0; i < content.args.size(); i++)
        argv[i] = putString(&at, content.args[i]);
    argv[content.args.size()] = nullptr;
    for (size_t i = 0; i < content.env.size(); i++) {
        names[i] = putString(&at, content.env[i].first);
        values[i] = putString(&at, content.env[i].second);
    }
    return data;
}
