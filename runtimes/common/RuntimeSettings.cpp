#include "RuntimeSettings.h"

#include "DorxExePath.h"
#include "InterpreterEnvironment.h"
#include "DorxLauncherLib.h"
#include "ImageRoot.h"
#include "TrustedFile.h"
#include "UserLine.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace dorxruntime {

namespace {

constexpr char kInheritVar[] = "DORX_RUNTIME_INHERIT_ENVIRONMENT";
constexpr char kPathVar[] = "DORX_RUNTIME_PATH";
constexpr char kHomeVar[] = "DORX_RUNTIME_HOME";
constexpr char kEntryVar[] = "DORX_RUNTIME_ENTRY";
constexpr char kConfiguredArgsVar[] = "DORX_RUNTIME_CONFIGURED_ARGS";

// In secure mode only directories inside the runtime's own image are searched: the variable
// that carries the path is the launcher library's, but had its setenv failed the user's value
// would remain.
bool insideImage(const std::string& entry, const std::string& root) {
    char resolved[PATH_MAX];
    if (root.empty() || realpath(entry.c_str(), resolved) == nullptr)
        return false;
    const std::string real(resolved);
    // With root /opt/app, /opt/app/lib passes because a slash follows the prefix, while
    // /opt/application fails on its "l". Equal lengths are settled by the first test, so the index
    // stays inside the string.
    return real == root ||
           (real.compare(0, root.size(), root) == 0 && (root == "/" || real[root.size()] == '/'));
}

}  // namespace

std::string imageRootOf(const void* self) {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(self, &info) == 0 || info.dli_fname == nullptr ||
        realpath(info.dli_fname, resolved) == nullptr) {
        DORX_LOG("cannot name the runtime library's own file");
        return "";
    }
    return imageRootOfLibrary(resolved);
}

std::string hexEscaped(const std::string& text, bool (*escape)(unsigned char)) {
    std::string out;
    // Unsigned bytes keep %02x to two digits, which the five-byte buffer relies on; a line feed
    // becomes \x0a.
    for (unsigned char c : text) {
        if (escape(c)) {
            char escaped[5];
            (void)snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> parts;
    for (const char* at = text; *at != '\0';) {
        const char* end = strchr(at, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (length > 0)
            parts.emplace_back(at, length);
        // Skips the line end only if there was one, so the last step lands on the NUL. "a\n\nb"
        // yields "a" and "b".
        at += length + (end != nullptr ? 1 : 0);
    }
    return parts;
}

Settings takeSettings(const InterpreterVariables& own, const void* self) {
    return takeSettings(own, self, getauxval(AT_SECURE) != 0);
}

Settings takeSettings(const InterpreterVariables& own, const void* self, bool secure) {
    Settings settings;
    settings.secure = secure;
    const char* inherit = getenv(kInheritVar);
    settings.inherit = !settings.secure && inherit != nullptr && strcmp(inherit, "1") == 0;
    if (const char* path = getenv(kPathVar)) {
        const std::string root = settings.secure ? imageRootOf(self) : "";
        for (std::string& entry : splitLines(path)) {
            if (settings.secure && !insideImage(entry, root)) {
                DORX_LOG("%s: outside the image, not searched by a privileged launcher",
                         entry.c_str());
                continue;
            }
            settings.path.push_back(std::move(entry));
        }
    }
    if (const char* home = getenv(kHomeVar); home != nullptr && *home != '\0') {
        settings.home = home;
        if (settings.secure && !insideImage(settings.home, imageRootOf(self))) {
            DORX_LOG("%s: outside the image, refused by a privileged launcher", home);
            settings.homeRefused = true;
        }
    }
    if (const char* names = getenv(DORX_LAUNCH_VARIABLES_VAR))
        settings.launchVariables = splitLines(names);
    for (const std::string& name : settings.launchVariables)
        settings.interpreterVariablesSet =
            settings.interpreterVariablesSet || isInterpreterVariable(own, name);
    // Counted by the launcher library for a privileged launch: a value the launch did not set
    // is the caller's.
    const char* configured = getenv(kConfiguredArgsVar);
    bool counted = false;
    for (const std::string& name : settings.launchVariables)
        counted = counted || name == kConfiguredArgsVar;
    if (settings.secure && counted && configured != nullptr) {
        char* end = nullptr;
        const long count = strtol(configured, &end, 10);
        if (end != configured && *end == '\0' && count >= 0)
            settings.configuredArgs = count;
    }
    if (const char* entry = getenv(kEntryVar))
        settings.entry = entry;
    for (const char* name : {kInheritVar, kPathVar, kHomeVar, kEntryVar, kConfiguredArgsVar,
                             DORX_LAUNCH_VARIABLES_VAR})
        (void)unsetenv(name);
    filterEnvironment(settings.secure    ? EnvironmentMode::Secure
                      : settings.inherit ? EnvironmentMode::Inherited
                                         : EnvironmentMode::Plain,
                      own, settings.launchVariables);
    return settings;
}

std::vector<std::string> configuredArgs(const Settings& settings, int argc, char** argv) {
    std::vector<std::string> args;
    for (long i = 1; i <= settings.configuredArgs && i < argc; i++)
        args.emplace_back(argv[i]);
    return args;
}

bool refusePrivileged(const char* argv0, const std::string& where, const std::string& what) {
    DORX_LOG_PUBLIC("%s: refused in secure-execution mode: %s", where.c_str(), what.c_str());
    reportCannotStart(argv0, where, what);
    return false;
}

bool trustedScriptDirectory(const char* argv0, const std::string& script) {
    char real[PATH_MAX];
    std::string dir = realpath(script.c_str(), real) != nullptr ? real : script;
    const size_t slash = dir.rfind('/');
    dir.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
    if (dorxLauncherTrustedDirectory(dir.c_str()))
        return true;
    reportCannotStart(argv0, dir,
                      "the script's directory may be changed by others than root and the "
                      "launcher's owner");
    return false;
}

void reportCannotStart(const char* argv0, const std::string& where, const std::string& what) {
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[length > 0 ? dorxExePathLength(exe, static_cast<size_t>(length)) : 0] = '\0';
    dorxTellUser(dorxLauncherName(argv0, exe), where.c_str(), 0, 0, what.c_str(), exe);
}

}  // namespace dorxruntime
