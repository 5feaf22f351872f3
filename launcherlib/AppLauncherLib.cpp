// The product's libapplauncher.so. It finds the application's configuration beside itself,
// lib/app/<name>.toml, where <name> is the file name of the running launcher, and turns it and
// the command line into the launch data block.
//
// <name> comes from /proc/self/exe, the launcher's real file with symlinks resolved, not from
// argv[0]: argv[0] is whatever the caller chose (a bare name found on PATH, a symlink's name, a
// login shell's "-name"). A symlink such as /usr/bin/hello -> /opt/hello/bin/hello thus works
// under any name, and several launchers in one image are copies or hard links, each with its
// own configuration.
//
// When it cannot build the launch data, the library tells the user in one line on standard
// error, whatever the diagnostic log says (it runs in the launcher's child, whose standard error
// is the user's): the launcher, the file and place, what is wrong, and the command that explains
// more. Without it a broken image would end with status 1 and nothing else.
#include "AppConfig.h"
#include "DorxExePath.h"
#include "DorxLauncherLib.h"
#include "LaunchBlock.h"
#include "TrustedFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <string>
#include <unistd.h>

#define DORX_EXPORT extern "C" __attribute__((visibility("default")))

DORX_EXPORT LauncherHandle dorxLauncherCreate(const PackageDesc* pkg, int argc, char** argv);

namespace {

// The handle: the finished content of the block, so that dataSize and fillData agree.
struct Launch {
    LaunchContent content;
    int size = -1;
};

const char* packageTypeName(int32_t type) {
    switch (type) {
    case PackageTypeRpm: return "rpm";
    case PackageTypeDeb: return "deb";
    default: return "none";
    }
}

std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// This library's own canonical path; false after logging.
bool ownPath(std::string* path) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&dorxLauncherCreate), &info) == 0 ||
        info.dli_fname == nullptr) {
        DORX_LOG("dladdr cannot name the launcher library");
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) {
        DORX_LOG("%s: %s", info.dli_fname, strerror(errno));
        return false;
    }
    *path = resolved;
    return true;
}

// The running launcher's real path; false after logging.
bool launcherPath(std::string* path) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length < 0) {
        DORX_LOG("/proc/self/exe: %s", strerror(errno));
        return false;
    }
    buffer[length] = '\0';
    // A launcher replaced while it starts keeps the configuration of its path.
    path->assign(buffer, dorxExePathLength(buffer, static_cast<size_t>(length)));
    return true;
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

// Copies `text` to `out` (at most `room` bytes, NUL included) with every control character
// written as \xNN, so that the user's line stays one line; the bytes used.
size_t putShown(char* out, size_t room, const char* text) {
    size_t used = 0;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
         *at != '\0' && used + 5 < room; at++) {
        if (*at < 0x20 || *at == 0x7f)
            used += static_cast<size_t>(snprintf(out + used, room - used, "\\x%02x", *at));
        else
            out[used++] = static_cast<char>(*at);
    }
    out[used] = '\0';
    return used;
}

// The user's line: "<launcher>: <where>: <what>; run applauncher-check <launcher path> for
// details". Written with one write from a buffer of its own, so that it needs no allocation (it
// also reports a failed one) and does not mix with other writers' lines.
void tellUser(const char* launcher, const char* file, const ConfigPlace& place, const char* what,
              const char* launcherPath) {
    char line[16384];
    const size_t room = sizeof line - 1;  // for the line break
    size_t used = putShown(line, room, launcher);
    auto add = [&](const char* text, bool shown) {
        if (used < room)
            used += shown ? putShown(line + used, room - used, text)
                          : static_cast<size_t>(snprintf(line + used, room - used, "%s", text));
        used = used < room ? used : room - 1;
    };
    add(": ", false);
    add(file, true);
    if (place.line > 0) {
        char at[64];
        snprintf(at, sizeof at, " line %u, column %u", place.line, place.column);
        add(at, false);
    }
    add(": ", false);
    add(what, true);
    add("; run applauncher-check ", false);
    add(launcherPath, true);
    add(" for details", false);
    line[used++] = '\n';
    (void)!write(STDERR_FILENO, line, used);
}

// What the user's line says of a configuration fault in secure-execution mode.
constexpr char kNotShownWithPrivileges[] =
    "the application cannot start, and a privileged launch does not show what it read";

// The launcher as the user named it, for the first word of the user's line.
const char* launcherName(int argc, char** argv, const std::string& exePath) {
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char* slash = strrchr(argv[0], '/');
        return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv[0];
    }
    return exePath.empty() ? "applauncher" : exePath.c_str() + exePath.rfind('/') + 1;
}

// With privileges the runtime reads the application's files with them too: its home (the
// interpreter it runs), each directory of runtime.path and each runtime argument that is an
// absolute path (the script, for the Python runtime) must lie where nobody but root and the
// launcher's owner can change it. False after the refusal's record.
bool applicationFilesTrusted(const AppConfig& config) {
    if (config.runtimeHomeSet && !dorxLauncherTrustedPath(config.runtimeHome.c_str()))
        return false;
    for (const std::string& dir : config.runtimePath)
        if (!dorxLauncherTrustedPath(dir.c_str()))
            return false;
    for (const std::string& arg : config.runtimeArgs)
        if (!arg.empty() && arg[0] == '/' && !dorxLauncherTrustedPath(arg.c_str()))
            return false;
    return true;
}

Launch* newLaunch(const PackageDesc* pkg, int argc, char** argv) {
    std::string libPath, exePath;
    if (!launcherPath(&exePath)) {
        tellUser(launcherName(argc, argv, exePath), "/proc/self/exe", {},
                 "the running launcher cannot be named", argc > 0 && argv[0] ? argv[0] : "");
        return nullptr;
    }
    const char* name = launcherName(argc, argv, exePath);
    if (!ownPath(&libPath)) {
        tellUser(name, "libapplauncher.so", {}, "the launcher library cannot find its own file",
                 exePath.c_str());
        return nullptr;
    }
    const std::string libDir = dirName(libPath);
    const std::string appDir = dirName(libDir);
    const std::string launcher = baseName(exePath);
    const std::string configPath = libDir + "/app/" + launcher + ".toml";

    AppConfig config;
    ConfigFault fault;
    if (!readAppConfig(configPath, appDir, &config, &fault)) {
        // With privileges the fault may quote what only they could read: the line names the
        // file alone, and applauncher-check, run with the user's own rights, tells the rest.
        if (dorxLauncherSecureExecution())
            tellUser(name, configPath.c_str(), {}, kNotShownWithPrivileges, exePath.c_str());
        else
            tellUser(name, fault.file.c_str(), fault.place, fault.what.c_str(), exePath.c_str());
        return nullptr;
    }
    if (dorxLauncherSecureExecution() && !applicationFilesTrusted(config)) {
        tellUser(name, configPath.c_str(), {},
                 "a file it names may be changed by others than root and the launcher's owner",
                 exePath.c_str());
        return nullptr;
    }

    auto launch = std::make_unique<Launch>();
    LaunchContent& content = launch->content;
    content.runtimeLibrary = config.runtimeLibrary;
    // argv[0] stays the runtime's program name; execve may leave it out altogether.
    content.args.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : exePath);
    content.args.insert(content.args.end(), config.runtimeArgs.begin(), config.runtimeArgs.end());
    for (int i = 1; i < argc; i++)
        content.args.emplace_back(argv[i]);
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

    launch->size = launchBlockSize(content);
    if (launch->size < 0) {
        tellUser(name, configPath.c_str(), {}, "the launch data would be too large",
                 exePath.c_str());
        return nullptr;
    }
    return launch.release();
}

void releaseHandle(LauncherHandle handle) { delete static_cast<Launch*>(handle); }

int dataSize(LauncherHandle handle) { return static_cast<Launch*>(handle)->size; }

DorxlLauncherData* fillData(LauncherHandle handle, void* buffer, int size) {
    return fillLaunchBlock(static_cast<Launch*>(handle)->content, buffer, size);
}

DorxlLauncherAPI api = {releaseHandle, dataSize, fillData};

}  // namespace

DORX_EXPORT DorxlLauncherAPI* dorxLauncherGetAPI() { return &api; }

// No exception may cross into the launcher, which is built without them: an allocation that
// fails while the configuration is read ends in a null handle like any other fault.
DORX_EXPORT LauncherHandle dorxLauncherCreate(const PackageDesc* pkg, int argc, char** argv) {
    try {
        return newLaunch(pkg, argc, argv);
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        tellUser(launcherName(argc, argv, ""), "libapplauncher.so", {}, e.what(),
                 argc > 0 && argv[0] != nullptr ? argv[0] : "");
        return nullptr;
    }
}
