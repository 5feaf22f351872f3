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
#include "ImageRoot.h"
#include "LaunchBlock.h"
#include "TrustedFile.h"
#include "UserLine.h"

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

// What the user's line says of a configuration fault in secure-execution mode.
constexpr char kNotShownWithPrivileges[] =
    "the application cannot start, and a privileged launch does not show what it read";

// The user's line for a failed start (UserLine.h).
void tellUser(const char* name, const std::string& where, const ConfigPlace& place,
              const char* what, const std::string& launcherPath) {
    dorxTellUser(name, where.c_str(), place.line, place.column, what, launcherPath.c_str());
}

// With privileges the runtime reads the application's files with them too: its home (the
// interpreter it runs), each directory of runtime.path and each runtime argument that is an
// absolute path (the script, for the Python runtime) must lie where nobody but root and the
// launcher's owner can change it; the directories, whose entries are used, in no sticky
// directory that others may write to either. False after the refusal's record.
bool applicationFilesTrusted(const AppConfig& config) {
    if (config.runtimeHomeSet && !dorxLauncherTrustedDirectory(config.runtimeHome.c_str()))
        return false;
    for (const std::string& dir : config.runtimePath)
        if (!dorxLauncherTrustedDirectory(dir.c_str()))
            return false;
    for (const std::string& arg : config.runtimeArgs)
        if (!arg.empty() && arg[0] == '/' && !dorxLauncherTrustedPath(arg.c_str()))
            return false;
    return true;
}

const char* argv0Of(int argc, char** argv) { return argc > 0 ? argv[0] : nullptr; }

Launch* newLaunch(const PackageDesc* pkg, int argc, char** argv) {
    std::string libPath, exePath;
    if (!launcherPath(&exePath)) {
        tellUser(dorxLauncherName(argv0Of(argc, argv), nullptr), "/proc/self/exe", {},
                 "the running launcher cannot be named",
                 argv0Of(argc, argv) != nullptr ? argv[0] : "");
        return nullptr;
    }
    const char* name = dorxLauncherName(argv0Of(argc, argv), exePath.c_str());
    if (!ownPath(&libPath)) {
        tellUser(name, "libapplauncher.so", {}, "the launcher library cannot find its own file",
                 exePath);
        return nullptr;
    }
    const std::string appDir = imageRootOfLibrary(libPath);
    const std::string configPath =
        configurationPath(appDir, exePath.substr(exePath.rfind('/') + 1));

    AppConfig config;
    ConfigFault fault;
    if (!readAppConfig(configPath, appDir, &config, &fault)) {
        // With privileges the fault may quote what only they could read: the line names the
        // file alone, and applauncher-check, run with the user's own rights, tells the rest.
        if (dorxLauncherSecureExecution())
            tellUser(name, configPath, {}, kNotShownWithPrivileges, exePath);
        else
            tellUser(name, fault.file, fault.place, fault.what.c_str(), exePath);
        return nullptr;
    }
    if (dorxLauncherSecureExecution() && !applicationFilesTrusted(config)) {
        tellUser(name, configPath, {},
                 "a file it names may be changed by others than root and the launcher's owner",
                 exePath);
        return nullptr;
    }

    auto launch = std::make_unique<Launch>();
    // argv[0] stays the runtime's program name; execve may leave it out altogether.
    launch->content =
        launchContentOf(config, argv0Of(argc, argv) != nullptr ? argv[0] : exePath,
                        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), pkg);
    // With privileges the runtime must find the entry point among the configuration's own
    // arguments, never the user's: it is told how many come first.
    if (dorxLauncherSecureExecution())
        launch->content.env.emplace_back("DORX_RUNTIME_CONFIGURED_ARGS",
                                         std::to_string(config.runtimeArgs.size()));
    launch->size = launchBlockSize(launch->content);
    if (launch->size < 0) {
        tellUser(name, configPath, {}, "the launch data would be too large", exePath);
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
        tellUser(dorxLauncherName(argv0Of(argc, argv), nullptr), "libapplauncher.so", {}, e.what(),
                 argv0Of(argc, argv) != nullptr ? argv[0] : "");
        return nullptr;
    }
}
