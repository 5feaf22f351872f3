// applauncher-check PATH-TO-LAUNCHER-OR-IMAGE [ARGS...]: explains what a launch would do, up to
// the runtime's entry point, without starting the application. The launcher itself does its
// steps (see TracedLaunch.h); the check receives, checks and rebases the launch data with the
// launcher's own functions, and loads the runtime launch library in a child of its own.
#include "CheckReport.h"
#include "LinuxLauncher.h"
#include "OwnedFd.h"
#include "RuntimeProbe.h"
#include "TracedLaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <exception>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kLaunches = 0;
constexpr int kFails = 1;
constexpr int kUsage = 2;

void usage(FILE* out) {
    fputs(
        "usage: applauncher-check [--json] [--load-untrusted] PATH-TO-LAUNCHER-OR-IMAGE "
        "[ARGS...]\n"
        "Shows how the launcher would start its application with ARGS, without starting it.\n"
        "Run as root, it loads nothing that a user other than root and the caller owns\n"
        "unless --load-untrusted is given.\n"
        "Exit status: 0 when the launch would reach QEL_Launch, 1 when it would not, 2 on a\n"
        "usage error or such a refusal.\n",
        out);
}

int usageError(const std::string& message) {
    fprintf(stderr, "applauncher-check: %s\n", message.c_str());
    usage(stderr);
    return kUsage;
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// An image names its launcher when its bin/ holds exactly one executable file.
bool launcherOfImage(const std::string& image, std::string* launcher, std::string* why) {
    const std::string bin = image + "/bin";
    DIR* dir = opendir(bin.c_str());
    if (dir == nullptr) {
        *why = image + " is a directory without bin/: name the launcher itself";
        return false;
    }
    std::vector<std::string> found;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && isExecutableFile(bin + "/" + entry->d_name))
            found.push_back(bin + "/" + entry->d_name);
    closedir(dir);
    std::sort(found.begin(), found.end());
    if (found.size() == 1) {
        *launcher = found[0];
        return true;
    }
    if (found.empty()) {
        *why = bin + " holds no executable file: name the launcher itself";
    } else {
        *why = bin + " holds several launchers; name one of them:";
        for (const std::string& f : found)
            *why += " " + f;
    }
    return false;
}

// A bare name is found as a shell finds a command: the first executable file of that name in a
// PATH directory.
bool onPath(const std::string& name, std::string* found) {
    const char* path = getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        if (isExecutableFile(dir + "/" + name)) {
            *found = dir + "/" + name;
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The launcher's environment: this one's, with the launcher's diagnostic log on.
std::vector<std::string> launchEnvironment() {
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; var++)
        if (strncmp(*var, "QUARNEL_DEBUG=", 14) != 0)
            env.emplace_back(*var);
    env.emplace_back("QUARNEL_DEBUG=true");
    return env;
}

// Runs `step` with the core's log on and standard error in a memory file; the records it wrote.
template <typename Step>
std::string withOwnRecords(Step step) {
    const OwnedFd records(memfd_create("applauncher-check-receive", MFD_CLOEXEC));
    OwnedFd savedErr(dup(STDERR_FILENO));
    const char* debug = getenv("QUARNEL_DEBUG");
    const std::string oldDebug = debug != nullptr ? debug : "";
    const bool hadDebug = debug != nullptr;
    fflush(stderr);
    if (records.valid() && savedErr.valid())
        (void)dup2(records.get(), STDERR_FILENO);
    (void)setenv("QUARNEL_DEBUG", "true", 1);
    step();
    hadDebug ? (void)setenv("QUARNEL_DEBUG", oldDebug.c_str(), 1) : (void)unsetenv("QUARNEL_DEBUG");
    std::string text;
    if (savedErr.valid()) {
        (void)dup2(savedErr.get(), STDERR_FILENO);
        savedErr.reset();
    }
    if (records.valid())
        text = check::readAll(records.get());
    return text;
}

std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Run as root, the check runs the launcher and its launcher library and loads the runtime
// library with root's rights: a file, or a directory holding it, that another user than root
// and the caller owns could be changed by that user to run code as root. `paths`' entries that
// are such, each with its owner; what does not exist is left out.
std::vector<std::string> foreignOwned(const std::vector<std::string>& paths) {
    std::vector<std::string> foreign;
    if (geteuid() != 0)
        return foreign;
    for (const std::string& path : paths) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && info.st_uid != 0 && info.st_uid != getuid())
            foreign.push_back(path + " (owned by uid " + std::to_string(info.st_uid) + ")");
    }
    return foreign;
}

// The launcher's file and the image around it: its bin/, the image, its lib/ and the launcher
// library by default.
std::vector<std::string> launcherFiles(const std::string& realPath) {
    const std::string bin = dirOf(realPath);
    const std::string root = dirOf(bin);
    return {realPath, bin, root, root + "/lib", root + "/lib/libapplauncher.so"};
}

// The sentence for a file that is not an ELF executable, which no launcher is: the check follows
// the first pipe the traced program reads, and a script's shell has pipes of its own. None when
// the file is ELF or cannot be read (its start then tells what is wrong).
std::optional<std::string> notElfSentence(const std::string& launcher) {
    const OwnedFd fd(open(launcher.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return std::nullopt;
    char head[256] = {};
    const ssize_t n = read(fd.get(), head, sizeof head - 1);
    if (n < 0 || (n >= 4 && memcmp(head,
                                   "\x7f"
                                   "ELF",
                                   4) == 0))
        return std::nullopt;
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        std::string interpreter(head + 2, strcspn(head + 2, "\n"));
        interpreter.erase(0, interpreter.find_first_not_of(" \t"));
        return launcher + " is not an ELF launcher but a script for " + interpreter +
               ": name the launcher file that it starts";
    }
    return launcher + " is not an ELF launcher (it has no ELF header): name the launcher file";
}

enum class Received { Data, NoMessage, CheckFailed };

// The parent's part after the launcher's child has sent its message: receive, then accept
// (check, rebase, check again) with the launcher's own functions.
Received receiveLaunchData(int fd, MallocPtr<DorxlLauncherData>* blockOut) {
    int32_t size = 0;
    uint64_t childAddress = 0;
    MallocPtr<DorxlLauncherData> block(readLaunchMessage(fd, &size, &childAddress));
    if (!block)
        return Received::NoMessage;
    if (!dorxLauncherAcceptDorxlLauncherData(block.get(), size, childAddress))
        return Received::CheckFailed;
    *blockOut = std::move(block);
    return Received::Data;
}

check::LaunchData launchDataOf(const DorxlLauncherData* block) {
    check::LaunchData data;
    data.runtimeLibrary = block->qelLibPath;
    for (int32_t i = 0; i < block->qelLaunchArgc; i++)
        data.args.emplace_back(dorxLauncherArrayEntry(block->qelLaunchArgv, i));
    for (int32_t i = 0; i < block->envVarCount; i++)
        data.env.emplace_back(dorxLauncherArrayEntry(block->envVarNames, i),
                              dorxLauncherArrayEntry(block->envVarValues, i));
    return data;
}

// The sentence for a launcher that did not get as far as receiving.
std::string startSentence(const check::TracedLaunch& t, const std::string& launcher) {
    using End = check::TracedLaunch::End;
    switch (t.end) {
    case End::NotStarted:
        return launcher + " cannot be started (" + strerror(t.startErrno) +
               "): make it an executable launcher file";
    case End::TraceFailed:
        return std::string("the check cannot follow the launch: ") + t.what + ": " +
               strerror(t.startErrno) + " (the check needs ptrace on its own child)";
    case End::Ended:
        if (t.signal != 0)
            return launcher + " was ended by signal " + std::to_string(t.signal) +
                   " before it received launch data: it is no working launcher";
        return launcher + " ended with status " + std::to_string(t.status) +
               " without reading launch data: it is not an applauncher launcher, or it failed "
               "at its start";
    case End::AboutToReceive: break;
    }
    return "";
}

int runCheck(int argc, char** argv) {
    bool json = false;
    bool loadUntrusted = false;
    int at = 1;
    for (; at < argc; at++) {
        const std::string arg = argv[at];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--load-untrusted") {
            loadUntrusted = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return kLaunches;
        } else if (arg == "--") {
            at++;
            break;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            break;
        }
    }
    if (at >= argc)
        return usageError("no launcher or image named");

    const std::string named = argv[at];  // argument 0, as a shell would pass it
    std::string launcher = named;
    struct stat info;
    // A bare name is an image directory here, else a command on PATH, else a file here.
    if (named.find('/') == std::string::npos &&
        !(stat(named.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) && !onPath(named, &launcher) &&
        stat(named.c_str(), &info) != 0)
        return usageError(named + ": neither a file here nor a command on PATH");
    if (stat(launcher.c_str(), &info) != 0)
        return usageError(launcher + ": " + strerror(errno));
    const bool image = S_ISDIR(info.st_mode);
    if (image) {
        std::string why;
        if (!launcherOfImage(launcher, &launcher, &why))
            return usageError(why);
    }

    check::Findings f;
    f.launcher = launcher;
    char real[PATH_MAX];
    f.realPath = realpath(launcher.c_str(), real) != nullptr ? real : launcher;
    f.args.push_back(image ? launcher : named);
    for (int i = at + 1; i < argc; i++)
        f.args.emplace_back(argv[i]);

    if (std::optional<std::string> sentence = notElfSentence(launcher)) {
        check::Failure fail;
        fail.step = "start";
        fail.sentence = *sentence;
        f.failure = fail;
        json ? check::printJson(stdout, f) : check::printText(stdout, f);
        return kFails;
    }

    if (const std::vector<std::string> foreign = foreignOwned(launcherFiles(f.realPath));
        !foreign.empty() && !loadUntrusted) {
        fputs(
            "applauncher-check: run as root, the check would run and load as root what "
            "another user can change:\n",
            stderr);
        for (const std::string& path : foreign)
            fprintf(stderr, "  %s\n", path.c_str());
        fputs("Check it as that user, or give --load-untrusted to go on.\n", stderr);
        return kUsage;
    }

    check::TracedLaunch t = check::traceLaunch(launcher, f.args, launchEnvironment());
    const int parentPid = t.pid;
    MallocPtr<DorxlLauncherData> block;
    Received received = Received::NoMessage;
    if (t.end == check::TracedLaunch::End::AboutToReceive) {
        const std::string own =
            withOwnRecords([&] { received = receiveLaunchData(t.messageFd.get(), &block); });
        f.receiveRecords = check::parseRecords(own);
        check::awaitLauncherChild(t);
    }
    check::endTracedLaunch(&t);
    const std::vector<check::Record> records =
        check::parseRecords(check::readAll(t.recordsFd.get()));
    t.recordsFd.reset();

    if (t.end != check::TracedLaunch::End::AboutToReceive) {
        check::Failure fail;
        fail.step = "start";
        fail.sentence = startSentence(t, launcher);
        fail.records = records;
        f.failure = fail;
    } else {
        check::readLocationAndLibrary(records, parentPid, received != Received::NoMessage, &f);
        if (received == Received::CheckFailed)
            f.failure = check::receiveFailure(f);
    }
    const std::vector<std::string> foreignRuntime =
        block ? foreignOwned({block->qelLibPath, dirOf(block->qelLibPath)})
              : std::vector<std::string>();
    if (block && !foreignRuntime.empty() && !loadUntrusted) {
        f.data = launchDataOf(block.get());
        check::Failure fail;
        fail.step = "check";
        fail.sentence =
            "run as root, the check does not load the runtime library of another "
            "user: " +
            foreignRuntime.front() + "; check it as that user, or give --load-untrusted to go on";
        f.failure = fail;
    } else if (block) {
        f.data = launchDataOf(block.get());
        f.runtime = check::probeRuntime(block.get());
        f.runtimeRecords = check::parseRecords(f.runtime->records);
        f.failure = check::runtimeFailure(f);
        if (!f.failure)
            f.failure = check::describedFailure(f);
    }

    json ? check::printJson(stdout, f) : check::printText(stdout, f);
    return f.wouldLaunch() ? kLaunches : kFails;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return runCheck(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "applauncher-check: %s\n", e.what());
        return kFails;
    }
}
