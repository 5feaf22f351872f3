#include "RuntimeSettings.h"

#include "DorxExePath.h"
#include "DorxLauncherLib.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

extern char** environ;

namespace dorxruntime {

namespace {

constexpr char kInheritVar[] = "DORX_RUNTIME_INHERIT_ENVIRONMENT";
constexpr char kPathVar[] = "DORX_RUNTIME_PATH";
constexpr char kHomeVar[] = "DORX_RUNTIME_HOME";

// The runtime library's image: the directory two levels above its real file, as for the
// launcher. Empty after logging when the library cannot be named.
std::string imageRootOf(const void* self) {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(self, &info) == 0 || info.dli_fname == nullptr ||
        realpath(info.dli_fname, resolved) == nullptr) {
        DORX_LOG("cannot name the runtime library's own file");
        return "";
    }
    std::string root(resolved);
    for (int level = 0; level < 2; level++) {
        const size_t slash = root.rfind('/');
        root.erase(slash == 0 ? 1 : slash);
    }
    return root;
}

// In secure mode only directories inside the runtime's own image are searched: the variable
// that carries the path is the launcher library's, but had its setenv failed the user's value
// would remain.
bool insideImage(const std::string& entry, const std::string& root) {
    char resolved[PATH_MAX];
    if (root.empty() || realpath(entry.c_str(), resolved) == nullptr)
        return false;
    const std::string real(resolved);
    return real == root ||
           (real.compare(0, root.size(), root) == 0 && (root == "/" || real[root.size()] == '/'));
}

}  // namespace

std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> parts;
    for (const char* at = text; *at != '\0';) {
        const char* end = strchr(at, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (length > 0)
            parts.emplace_back(at, length);
        at += length + (end != nullptr ? 1 : 0);
    }
    return parts;
}

Settings takeSettings(const char* interpreterPrefix, const void* self) {
    Settings settings;
    settings.secure = getauxval(AT_SECURE) != 0;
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
    if (const char* home = getenv(kHomeVar))
        settings.home = home;
    (void)unsetenv(kInheritVar);
    (void)unsetenv(kPathVar);
    (void)unsetenv(kHomeVar);
    if (settings.inherit)
        return settings;
    const size_t prefixLength = strlen(interpreterPrefix);
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; entry++)
        if (strncmp(*entry, interpreterPrefix, prefixLength) == 0)
            names.emplace_back(*entry, strcspn(*entry, "="));
    for (const std::string& name : names)
        (void)unsetenv(name.c_str());
    return settings;
}

void reportCannotStart(const char* argv0, const std::string& where, const std::string& what) {
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string launcher;
    if (length > 0) {
        exe[length] = '\0';
        launcher.assign(exe, dorxExePathLength(exe, static_cast<size_t>(length)));
    }
    const char* name = argv0 != nullptr ? strrchr(argv0, '/') : nullptr;
    name = name != nullptr ? name + 1 : argv0;
    if (name == nullptr || *name == '\0')
        name = launcher.empty() ? "applauncher" : strrchr(launcher.c_str(), '/') + 1;
    fprintf(stderr, "%s: %s: %s; run applauncher-check %s for details\n", name, where.c_str(),
            what.c_str(), launcher.empty() ? name : launcher.c_str());
}

}  // namespace dorxruntime
