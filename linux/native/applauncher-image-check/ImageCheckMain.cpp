// applauncher-image-check [--python] [--shown-as FILE] IMAGE LAUNCHER
//
// Checks one launcher of an application image as it will be installed (IMAGE is the staged
// image, the directory that $APPDIR stands for): its configuration lib/app/<LAUNCHER>.toml is
// read by the launcher library's own reader, with the runtime launch library it names looked at
// in the image, and for a Python application (--python) the script or the top-level module that
// runtime.args start is looked up as the interpreter will look it up, without running any of the
// application's code. A fault ends it with status 1 and one line on standard error,
// "FILE:LINE:COLUMN: error: what is wrong and what to change", FILE being --shown-as when given
// (the packager's own file, which the image holds a copy of).
#include "AppConfig.h"
#include "PythonEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kSound = 0;
constexpr int kFault = 1;
constexpr int kUsage = 2;

// Finds a top-level module as importlib does: first in the application's own directories, then
// through the interpreter's own search (built-in and frozen modules, its library, dist-packages).
// Finding a top-level module executes none of it. Status 0 found, 3 not found.
constexpr char kFindModule[] =
    "import importlib.machinery, importlib.util, sys\n"
    "name, dirs = sys.argv[1], sys.argv[2:]\n"
    "try:\n"
    "    found = importlib.machinery.PathFinder.find_spec(name, dirs) or "
    "importlib.util.find_spec(name)\n"
    "except (ImportError, ValueError) as e:\n"
    "    print(e, file=sys.stderr)\n"
    "    found = None\n"
    "sys.exit(0 if found else 3)\n";

int usage() {
    fputs("usage: applauncher-image-check [--python] [--shown-as FILE] IMAGE LAUNCHER\n", stderr);
    return kUsage;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct Image {
    std::string root;      // what $APPDIR stands for
    std::string launcher;  // bin/<launcher>
    std::string shownAs;   // the configuration's name in messages
};

// `path` as the packager writes it: "$APPDIR/..." inside the image.
std::string shown(const Image& image, const std::string& path) {
    if (path == image.root)
        return "$APPDIR";
    return startsWith(path, image.root + "/") ? "$APPDIR" + path.substr(image.root.size()) : path;
}

int fault(const Image& image, const ConfigPlace& place, const std::string& what) {
    if (place.line > 0)
        fprintf(stderr, "%s:%u:%u: error: %s\n", image.shownAs.c_str(), place.line, place.column,
                what.c_str());
    else
        fprintf(stderr, "%s: error: %s\n", image.shownAs.c_str(), what.c_str());
    return kFault;
}

bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDir(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where the application's files go, in words for a message.
constexpr char kWhereFilesGo[] =
    "ship it in lib/app/ (the packaging function's FILES and DIRECTORIES go there)";

int checkScript(const Image& image, const AppConfig& config, const PythonEntry& entry) {
    const ConfigPlace place = config.runtimeArgPlaces[entry.index];
    const std::string key = "runtime.args[" + std::to_string(entry.index) + "]";
    if (entry.name.empty() || entry.name[0] != '/')
        return fault(image, place,
                     key + ": the script \"" + entry.name +
                         "\" is a relative path, which python3.11 looks up in the user's working "
                         "directory: start it with $APPDIR");
    // python3.11 also runs a directory or a zip file that holds __main__.py.
    if (isFile(entry.name) || isFile(entry.name + "/__main__.py") ||
        isFile(entry.name + "/__main__.pyc"))
        return kSound;
    const bool inImage = startsWith(entry.name, image.root + "/");
    return fault(image, place,
                 key + ": the script " + shown(image, entry.name) +
                     (inImage ? std::string(" is not in the image: ") + kWhereFilesGo +
                                    ", or correct "
                                    "the path"
                              : " does not exist: correct the path, or install what provides it"));
}

// The interpreter's answer for the top-level module `name`: 0 found, 3 not found, else the
// interpreter could not be asked (-1 when it could not be started).
int findModule(const std::string& interpreter, const std::string& name,
               const std::vector<std::string>& dirs) {
    std::vector<std::string> argv{interpreter, "-I", "-c", kFindModule, name};
    argv.insert(argv.end(), dirs.begin(), dirs.end());
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, interpreter.c_str(), &actions, nullptr, args.data(), environ);
    (void)posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int checkModule(const Image& image, const AppConfig& config, const PythonEntry& entry) {
    const ConfigPlace place = config.runtimeArgPlaces[entry.index];
    const std::string key = "runtime.args[" + std::to_string(entry.index) + "]";
    // A submodule's parents would be imported, and so run, to find it: only its top-level
    // package is looked up.
    const std::string top = entry.name.substr(0, entry.name.find('.'));
    if (top.empty())
        return fault(image, place, key + ": \"" + entry.name + "\" is no module name");
    // The image's own interpreter when it carries one, as the runtime starts it.
    const std::string interpreter = config.runtimeHomeSet
                                        ? config.runtimeHome + "/bin/" + DORX_PYTHON_NAME
                                        : std::string(DORX_PYTHON_INTERPRETER);
    const int found = findModule(interpreter, top, config.runtimePath);
    if (found == 0)
        return kSound;
    if (found != 3)
        return fault(image, place,
                     key + ": the module " + top + " cannot be looked up: " + interpreter +
                         (found < 0 ? std::string(" cannot be started (") + strerror(errno) + ")"
                                    : " ended with status " + std::to_string(found)) +
                         "; install the interpreter that the runtime starts, or correct "
                         "runtime.home");
    std::string dirs;
    for (const std::string& dir : config.runtimePath)
        dirs += (dirs.empty() ? "" : ", ") + shown(image, dir);
    return fault(image, place,
                 key + ": the module " + top + " is found neither in " +
                     (dirs.empty() ? "the image (no runtime.path, and no lib/app/)" : dirs) +
                     " nor by " + interpreter + ": " + kWhereFilesGo +
                     ", name its directory in runtime.path, or install the package that "
                     "provides it where the image is built");
}

int checkImage(const Image& image, bool python) {
    const std::string config = image.root + "/lib/app/" + image.launcher + ".toml";
    AppConfig app;
    ConfigFault problem;
    if (!readAppConfig(config, image.root, &app, &problem, image.shownAs)) {
        // The staged image's paths, as the packager writes them.
        std::string what = problem.what;
        for (size_t at = what.find(image.root + "/"); at != std::string::npos;
             at = what.find(image.root + "/", at))
            what.replace(at, image.root.size(), "$APPDIR");
        return fault(image, problem.place,
                     what + (problem.place.line > 0 ? "; correct that entry"
                                                    : "; the launcher needs that file"));
    }
    if (!python)
        return kSound;
    const PythonEntry entry = pythonEntry(app.runtimeArgs);
    app.runtimePath = pythonModulePath(app.runtimePath, entry, applicationDir(image.root));
    switch (entry.kind) {
    case PythonEntryKind::Script: return checkScript(image, app, entry);
    case PythonEntryKind::Module: return checkModule(image, app, entry);
    default: return kSound;  // the user's arguments decide, or nothing of the image runs
    }
}

int run(int argc, char** argv) {
    bool python = false;
    std::string shownAs;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        const std::string option = argv[at];
        if (option == "--python")
            python = true;
        else if (option == "--shown-as" && at + 1 < argc)
            shownAs = argv[++at];
        else
            return usage();
    }
    if (argc - at != 2)
        return usage();
    Image image{argv[at], argv[at + 1], shownAs};
    while (image.root.size() > 1 && image.root.back() == '/')
        image.root.pop_back();
    if (!isDir(image.root) || image.root[0] != '/') {
        fprintf(stderr, "applauncher-image-check: %s is no absolute image directory\n", argv[at]);
        return kUsage;
    }
    if (image.launcher.empty() || image.launcher.find('/') != std::string::npos)
        return usage();
    if (image.shownAs.empty())
        image.shownAs = image.root + "/lib/app/" + image.launcher + ".toml";
    return checkImage(image, python);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "applauncher-image-check: %s\n", e.what());
        return kFault;
    }
}
