// applauncher-image-check [--runtime NAME] [--shown-as FILE] IMAGE LAUNCHER
//
// Checks one launcher of an application image as it will be installed (IMAGE is the staged
// image, the directory that $APPDIR stands for): its configuration lib/app/<LAUNCHER>.toml is
// read by the launcher library's own reader, with the runtime launch library it names looked at
// in the image; the launch data a launch would get are then built as the launcher library builds
// them and handed to that runtime's QEL_Describe, in a child of the check whose working
// directory is empty, and whatever the runtime says it would stop at (DescribeEntries.h) fails
// the check. None of the application's code runs, and the check knows no runtime by hand. With
// --runtime, the configuration must name the image's lib/libqel<NAME>.so, the library the
// package installs for that runtime.
//
// A fault ends it with status 1 and one line on standard error, "FILE:LINE:COLUMN: error: what
// is wrong; what to change", FILE being --shown-as when given (the packager's own file, which
// the image holds a copy of).
#include "AppConfig.h"
#include "DescribeEntries.h"
#include "DorxLauncherLib.h"
#include "LaunchBlock.h"
#include "OwnedFd.h"
#include "RuntimeProbe.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSound = 0;
constexpr int kFault = 1;
constexpr int kUsage = 2;

int usage() {
    fputs("usage: applauncher-image-check [--runtime NAME] [--shown-as FILE] IMAGE LAUNCHER\n",
          stderr);
    return kUsage;
}

struct Image {
    std::string root;      // what $APPDIR stands for
    std::string launcher;  // bin/<launcher>
    std::string shownAs;   // the configuration's name in messages
    std::string runtime;   // the package's runtime for this launcher; empty when not given
};

// `text` with the staged image's paths written as the packager writes them, "$APPDIR/...".
std::string shown(const Image& image, std::string text) {
    for (size_t at = text.find(image.root); at != std::string::npos;
         at = text.find(image.root, at + 1)) {
        const size_t end = at + image.root.size();
        if (end == text.size() || text[end] == '/' || text[end] == ' ' || text[end] == ':' ||
            text[end] == ',' || text[end] == ')')
            text.replace(at, image.root.size(), "$APPDIR");
    }
    return text;
}

int fault(const Image& image, const ConfigPlace& place, const std::string& what) {
    if (place.line > 0)
        fprintf(stderr, "%s:%u:%u: error: %s\n", image.shownAs.c_str(), place.line, place.column,
                what.c_str());
    else
        fprintf(stderr, "%s: error: %s\n", image.shownAs.c_str(), what.c_str());
    return kFault;
}

bool isDir(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// The runtime library that the configuration names must be the one the package installs for
// the launcher's runtime, lib/libqel<runtime>.so; a library the image does not hold is the
// kit's concern and is not judged here.
int checkRuntimeName(const Image& image, const AppConfig& config) {
    const std::string installed = image.root + "/lib/libqel" + image.runtime + ".so";
    if (image.runtime.empty() || access(installed.c_str(), F_OK) != 0 ||
        sameFile(installed, config.runtimeLibrary))
        return kSound;
    return fault(image, config.runtimeLibraryPlace,
                 "runtime.library: " + shown(image, config.runtimeLibrary) +
                     " is not the library of the launcher's runtime " + image.runtime + " (" +
                     shown(image, installed) + "); name that one, or give the launcher the " +
                     "RUNTIME whose library this is");
}

// Where a problem of the description lies in the configuration, and the key that names it.
ConfigPlace placeOf(const AppConfig& config, const check::DescribedProblem& problem,
                    std::string* key) {
    // argv[0] is the launcher's name; the configuration's arguments come right after it, as
    // launchContentOf lays them out.
    const size_t arg = static_cast<size_t>(problem.argument);
    if (problem.argument >= 1 && arg - 1 < config.runtimeArgs.size()) {
        *key = "runtime.args[" + std::to_string(arg - 1) + "]";
        return config.runtimeArgPlaces[arg - 1];
    }
    if (problem.setting == "runtime.library") {
        *key = problem.setting;
        return config.runtimeLibraryPlace;
    }
    if (problem.setting == "runtime.home") {
        *key = problem.setting;
        return config.runtimeHomePlace;
    }
    *key = problem.setting;
    return {};
}

// An empty directory of its own, removed with what is in it when the check ends: the probe's
// working directory, so that nothing of the build directory is taken for the user's.
class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
                              "/applauncher-image-check-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        if (!path_.empty())
            (void)nftw(
                path_.c_str(),
                [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Asks the runtime what a launch of the launcher without arguments would stop at.
int checkDescription(const Image& image, const AppConfig& config) {
    const LaunchContent content =
        launchContentOf(config, image.root + "/bin/" + image.launcher, {}, nullptr);
    const int size = launchBlockSize(content);
    MallocPtr<DorxlLauncherData> block(
        size > 0 ? static_cast<DorxlLauncherData*>(malloc(static_cast<size_t>(size))) : nullptr);
    if (!block || fillLaunchBlock(content, block.get(), size) == nullptr)
        return fault(image, {}, "the launch data cannot be built: the configuration is too large");

    ScratchDir scratch;
    OwnedFd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scratch.path().empty() || !here.valid() || chdir(scratch.path().c_str()) != 0) {
        const int error = errno;
        fprintf(stderr, "applauncher-image-check: cannot make an empty working directory: %s\n",
                strerror(error));
        return kUsage;
    }
    const check::RuntimeProbe probe = check::probeRuntime(block.get());
    (void)!fchdir(here.get());

    if (!probe.error.empty()) {
        fprintf(stderr, "applauncher-image-check: %s\n", probe.error.c_str());
        return kUsage;
    }
    const std::string library = "runtime.library: " + shown(image, config.runtimeLibrary);
    if (!probe.loaded || !probe.exportsEntry) {
        const std::vector<std::string> records = check::recordMessages(probe.records);
        return fault(image, config.runtimeLibraryPlace,
                     library + " cannot be loaded" +
                         (records.empty() ? "" : " (" + shown(image, records.front()) + ")") +
                         "; correct that entry, or ship what the library needs");
    }
    if (!probe.view)
        return kSound;  // a runtime without a description is only loaded
    const std::vector<check::DescribedProblem> problems = check::problemsOf(*probe.view);
    if (!problems.empty()) {
        std::string key;
        const ConfigPlace place = placeOf(config, problems.front(), &key);
        const std::string message = shown(image, check::problemMessage(problems.front()));
        const bool named = key.empty() || message.compare(0, key.size() + 2, key + ": ") == 0;
        return fault(image, place, (named ? "" : key + ": ") + message);
    }
    if (!probe.view->note.empty()) {
        const std::vector<std::string> records = check::recordMessages(probe.records);
        return fault(image, {},
                     "the runtime " + shown(image, config.runtimeLibrary) +
                         " cannot tell what the application would see: " + probe.view->note +
                         (records.empty() ? "" : " (" + shown(image, records.back()) + ")") +
                         "; correct the runtime settings (runtime.home, runtime.args)");
    }
    return kSound;
}

int checkImage(const Image& image) {
    const std::string config = configurationPath(image.root, image.launcher);
    AppConfig app;
    ConfigFault problem;
    if (!readAppConfig(config, image.root, &app, &problem, image.shownAs))
        return fault(image, problem.place,
                     shown(image, problem.what) + (problem.place.line > 0
                                                       ? "; correct that entry"
                                                       : "; the launcher needs that file"));
    if (checkRuntimeName(image, app) != kSound)
        return kFault;
    return checkDescription(image, app);
}

int run(int argc, char** argv) {
    Image image;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        const std::string option = argv[at];
        if (option == "--runtime" && at + 1 < argc)
            image.runtime = argv[++at];
        else if (option == "--shown-as" && at + 1 < argc)
            image.shownAs = argv[++at];
        else
            return usage();
    }
    if (argc - at != 2)
        return usage();
    image.root = argv[at];
    image.launcher = argv[at + 1];
    while (image.root.size() > 1 && image.root.back() == '/')
        image.root.pop_back();
    if (!isDir(image.root) || image.root[0] != '/') {
        fprintf(stderr, "applauncher-image-check: %s is no absolute image directory\n", argv[at]);
        return kUsage;
    }
    if (image.launcher.empty() || image.launcher.find('/') != std::string::npos ||
        image.runtime.find('/') != std::string::npos)
        return usage();
    if (image.shownAs.empty())
        image.shownAs = configurationPath(image.root, image.launcher);
    return checkImage(image);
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
