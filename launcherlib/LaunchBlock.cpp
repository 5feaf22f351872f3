#include "LaunchBlock.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char* packageTypeName(int32_t type) {
    switch (type) {
    case PackageTypeRpm: return "rpm";
    case PackageTypeDeb: return "deb";
    default: return "none";
    }
}

// The runtime's own settings travel in variables that it reads and removes before the
// application starts. One is set whenever the configuration gives it or a value is already
// there (inherited, or from [env]), so that the runtime only ever reads the configuration's.
void addRuntimeSetting(LaunchContent* content, const char* name, bool configured,
                       const std::string& value) {
    bool present = getenv(name) != nullptr;
    for (const auto& [envName, envValue] : content->env)
        present = present || envName == name;
    if (configured || present)
        content->env.emplace_back(name, value);
}

std::string joinLines(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "\n") + part;
    return joined;
}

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

std::string configurationPath(const std::string& appDir, const std::string& launcher) {
    return applicationDir(appDir) + "/" + launcher + ".toml";
}

LaunchContent launchContentOf(const AppConfig& config, const std::string& program,
                              const std::vector<std::string>& userArgs, const PackageDesc* pkg) {
    LaunchContent content;
    content.runtimeLibrary = config.runtimeLibrary;
    content.args.push_back(program);
    content.args.insert(content.args.end(), config.runtimeArgs.begin(), config.runtimeArgs.end());
    content.args.insert(content.args.end(), userArgs.begin(), userArgs.end());
    content.env = config.env;
    addRuntimeSetting(&content, "DORX_RUNTIME_INHERIT_ENVIRONMENT", config.inheritEnvironmentSet,
                      config.inheritEnvironment ? "1" : "0");
    addRuntimeSetting(&content, "DORX_RUNTIME_PATH", config.runtimePathSet,
                      joinLines(config.runtimePath));
    addRuntimeSetting(&content, "DORX_RUNTIME_HOME", config.runtimeHomeSet, config.runtimeHome);
    addRuntimeSetting(&content, "DORX_RUNTIME_ENTRY", config.runtimeEntrySet, config.runtimeEntry);
    // Set last, so that the package the launcher found wins over a configured value.
    const bool packaged = pkg != nullptr && pkg->name != nullptr;
    content.env.emplace_back("DORX_PACKAGE_NAME", packaged ? pkg->name : "");
    content.env.emplace_back("DORX_PACKAGE_TYPE",
                             packageTypeName(packaged ? pkg->type : PackageTypeNone));
    return content;
}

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
