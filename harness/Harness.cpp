/*
 * Runs a program under test in a process group of its own, with its standard streams in files, and
 * reports how it ended, what it wrote and whether any of its group outlived it. launch joins two
 * halves: spawn forks and execs through becomeRun, and awaitLaunch waits, kills at the deadline,
 * collects orphans and reads the files. Both share the set of pending runs, which a pid leaves
 * only through awaitLaunch or reap. The other helpers prepare images, files and environments for a
 * run, or parse the records and log text it leaves.
 */
#include "Harness.h"

#include "DorxLogRecords.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <mutex>
#include <set>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dorxtest {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/dorx-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    path_ = pattern;
}

// FTW_DEPTH hands over a directory after its contents, so that remove finds it empty; FTW_PHYS has
// a symbolic link removed itself instead of followed out of the tree.
TempDir::~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content, int mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checked after close, so that an error in the last flush counts too. chmod gives the exact
    // mode whatever the umask, also to a file that existed before.
    if (!out || chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty; copyFile, which must tell the two apart, checks its
// stream itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void copyFile(const std::string& from, const std::string& to, int mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + from);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    writeFile(to, bytes.str(), mode);
}

// Makes each prefix in turn: "/a/b" gives "/", "/a", then "/a/b". Results are dropped because an
// existing directory is the usual case; one that could not be made shows only when something is
// written into it.
void makeDirs(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        (void)mkdir(path.substr(0, at).c_str(), 0755);
    (void)mkdir(path.c_str(), 0755);
}

// Returns the path of the copied launcher. With an empty launcherLib the image gets no lib
// directory at all.
std::string makeImage(const std::string& root, const std::string& launcherLib,
                      const std::string& app) {
    makeDirs(root + "/bin");
    const std::string launcher = root + "/bin/" + app;
    copyFile(APPLAUNCHER_PATH, launcher, 0755);
    if (!launcherLib.empty()) {
        makeDirs(root + "/lib");
        copyFile(launcherLib, root + "/lib/libapplauncher.so", 0644);
    }
    return launcher;
}

namespace {

using Clock = std::chrono::steady_clock;

// Orphans of a run keep its process group; this long after the started process's end they
// count as left behind.
constexpr auto kLeftoverGrace = std::chrono::seconds(10);

// Runs spawned and not yet awaited: a child that is none of these was reparented to us. Runs
// start from several threads; the lock covers each fork with its entry, and each collection.
std::mutex pendingLock;
// Callers hold pendingLock for as long as they use the set.
std::set<pid_t>& pendingRuns() {
    static std::set<pid_t> pids;
    return pids;
}

// Orphans that left the run's process group (a new session, as test suites make) are
// reparented to us like the others, but no wait for the group reaches them. Collects those
// that have ended; spawned runs still to be awaited are left to their own wait.
void collectReparentedOrphans() {
    const std::lock_guard<std::mutex> lock(pendingLock);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT only looks: the child stays waitable, so its pid can be checked before anything
        // is collected. A zero si_pid means that children exist but none has ended.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        // Returns instead of skipping, since the run stays waitable and waitid could report it
        // again without end. Orphans not reached now are left to a later call.
        if (pendingRuns().count(info.si_pid) != 0)
            return;
        while (waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// The descriptors a run is handed, as (number in the run, descriptor here), in number order;
// made before the fork, so that the child allocates nothing.
using Handed = std::vector<std::pair<int, int>>;

// In the forked child: only system calls, then exec or _exit.
[[noreturn]] void becomeRun(const Stdio& stdio, const Start& start, const Handed& handed,
                            char** argv, char** envp) {
    (void)setpgid(0, 0);
    // Each handed descriptor is first copied above every number it may go to, so that placing
    // one never overwrites another that is still to be placed.
    int moved[64];
    // Set-up steps that are checked end the child with 126, which the waiting side sees as an
    // ordinary exit status.
    if (handed.size() > sizeof moved / sizeof moved[0])
        _exit(126);
    // The last entry has the highest number: for 5 and 8 the copies start at 9, for 1 alone at 3,
    // clear of the standard streams.
    const int above = handed.empty() ? 3 : std::max(handed.back().first + 1, 3);
    for (size_t i = 0; i < handed.size(); i++)
        if ((moved[i] = fcntl(handed[i].second, F_DUPFD_CLOEXEC, above)) < 0)
            _exit(126);
    const std::string* files[] = {&stdio.in, &stdio.out, &stdio.err};
    for (int fd = 0; fd < 3; fd++) {
        // A handed descriptor takes the place of the stream's file.
        if (start.handedFds.count(fd) != 0)
            continue;
        const int file = open(files[fd]->c_str(), (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (file < 0 || dup2(file, fd) < 0)
            _exit(126);
    }
    // The copies lie above every target, so dup2 always makes a new descriptor here, without the
    // close-on-exec flag of its source.
    for (size_t i = 0; i < handed.size(); i++)
        if (dup2(moved[i], handed[i].first) < 0)
            _exit(126);
    // Then nothing of this process reaches the run but the descriptors it was given.
    if (start.closeInherited) {
        // Closes the gaps between the handed numbers. For 5 and 8: 3 to 4, then 6 to 7, then
        // everything from 9 up, the moved copies included. Numbers below 3 leave first as it is.
        unsigned first = 3;
        for (const auto& [number, source] : handed) {
            if (number >= static_cast<int>(first)) {
                if (number > static_cast<int>(first))
                    (void)syscall(SYS_close_range, first, static_cast<unsigned>(number) - 1, 0U);
                first = static_cast<unsigned>(number) + 1;
            }
        }
        (void)syscall(SYS_close_range, first, ~0U, 0U);
    }
    // Comes after the placing, so it can also take away a standard stream or a handed number.
    for (int fd : start.closeFds)
        (void)close(fd);
    // Each step is relative to the one before, so the whole may be longer than a single path is
    // allowed to be. Without steps the run keeps the caller's directory.
    if (!start.cwdSteps.empty() && chdir("/") != 0)
        _exit(126);
    for (const std::string& step : start.cwdSteps) {
        if (chdir(step.c_str()) != 0)
            _exit(126);
    }
    // An ignored signal stays ignored across exec, unlike one with a handler.
    for (int sig : start.ignoredSignals)
        (void)signal(sig, SIG_IGN);
    if (!start.bindMounts.empty()) {
        // The mounts are made private first; otherwise the bind mounts could propagate back to the
        // caller's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(126);
        for (const auto& [source, target] : start.bindMounts)
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(126);
    }
    // Groups go before the user, since setuid gives up the right to change them; the mounts above
    // need that privilege too. With uid 0 the gid is not applied either.
    if (start.uid != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(start.gid) != 0 || setuid(start.uid) != 0))
        _exit(126);
    const char* program = start.program.empty() ? argv[0] : start.program.c_str();
    if (start.unlinkBeforeExec) {
        // "/proc/self/exe" then reads "<path> (deleted)", as for a launcher replaced by an
        // upgrade while it starts.
        const int exe = open(program, O_RDONLY | O_CLOEXEC);
        // The open descriptor keeps the file alive after its name is gone, and execveat runs it
        // from there. A replacement is hard-linked under the old name, so it must be on the same
        // filesystem.
        if (exe < 0 || unlink(program) != 0)
            _exit(126);
        if (!start.replaceWith.empty() && link(start.replaceWith.c_str(), program) != 0)
            _exit(126);
        (void)syscall(SYS_execveat, exe, "", argv, envp, AT_EMPTY_PATH);
        _exit(126);
    }
    execve(program, argv, envp);
    _exit(126);
}

}  // namespace

// Returns as soon as the run is forked; a failed exec shows only in its exit status.
pid_t spawn(const TempDir& dir, const Start& start, Stdio* stdioOut) {
    static int serial = 0;
    const std::string stem = dir / ("launch-" + std::to_string(++serial));
    Stdio stdio{stem + ".in", stem + ".out", stem + ".err"};
    // All three files must exist before the fork, because the child opens them without O_CREAT.
    writeFile(stdio.in, start.input);
    writeFile(stdio.out, "");
    writeFile(stdio.err, "");
    *stdioOut = stdio;

    // Orphans of the run become ours, so that awaitLaunch can collect and count them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error(std::string("PR_SET_CHILD_SUBREAPER: ") + strerror(errno));
    // The pointers refer to the strings in start. They are built here because the child of a
    // threaded process may make only async-signal-safe calls before exec.
    std::vector<char*> argv = nullTerminated(start.argv);
    std::vector<char*> envp = nullTerminated(start.env);
    const Handed handed(start.handedFds.begin(), start.handedFds.end());
    // Held until the pid is entered: a run that ended at once would otherwise look like an orphan
    // to another thread, which would take its status.
    std::unique_lock<std::mutex> lock(pendingLock);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0)
        becomeRun(stdio, start, handed, argv.data(), envp.data());
    (void)setpgid(pid, pid);  // also here, so that no signal to the group can miss the child
    pendingRuns().insert(pid);
    return pid;
}

// Takes a pid from spawn that nobody has waited for yet. The timeout bounds only the started
// process; its group then gets the leftover grace on top.
RunResult awaitLaunch(pid_t pid, const Stdio& stdio, int timeoutSeconds) {
    RunResult outcome;
    outcome.pid = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    // A pidfd turns readable when the process ends: the wait costs no polling delay, which
    // the benchmarks that time runs through here would count.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        throw std::runtime_error(std::string("pidfd_open: ") + strerror(errno));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd ended{pidfd, POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(left.count()));
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + strerror(errno));
    }
    (void)close(pidfd);
    int status = 0;
    pid_t done;
    // This call, not poll's result, decides on a timeout: a run that ends just at the deadline
    // still counts as ended.
    while ((done = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done < 0)
        throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
    if (done == 0) {
        outcome.timedOut = true;
        (void)kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        // Only after the wait: an ended run missing from the set could be collected as an orphan.
        pendingRuns().erase(pid);
    }
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);

    // Collect the rest of the group: orphans are reparented to us, each in its own time.
    const auto graceEnd = Clock::now() + kLeftoverGrace;
    for (;;) {
        const pid_t done = waitpid(-pid, nullptr, WNOHANG);
        if (done > 0)
            continue;
        // ECHILD alone says only that no member is our child; one may still have a living parent
        // elsewhere. The group is empty once kill finds nobody in it either.
        if (done < 0 && errno == ECHILD && kill(-pid, 0) != 0 && errno == ESRCH)
            break;
        if (Clock::now() > graceEnd) {
            outcome.leftBehind = true;
            (void)kill(-pid, SIGKILL);
            while (waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    collectReparentedOrphans();
    // Read only now, so that what orphans in the group wrote after the main process ended is
    // included.
    outcome.out = readFile(stdio.out);
    outcome.err = readFile(stdio.err);
    return outcome;
}

// For a run that needs no output or group handling: blocks without a timeout. Exit status 3 gives
// 3, death by SIGKILL gives -9.
int reap(pid_t pid) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0)
        throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        pendingRuns().erase(pid);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

RunResult launch(const TempDir& dir, const Start& start, Stdio* stdioOut) {
    Stdio stdio;
    const pid_t pid = spawn(dir, start, &stdio);
    // Set before the wait, so the caller has the file names even if awaitLaunch throws.
    if (stdioOut != nullptr)
        *stdioOut = stdio;
    return awaitLaunch(pid, stdio, start.timeoutSeconds);
}

// The directory goes when this returns; the result keeps the output as strings. The run inherits
// whatever the caller has open without close-on-exec, except closeFds.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    TempDir dir;
    Start start(argv, options.env);
    start.input = options.input;
    start.closeFds = options.closeFds;
    start.closeInherited = false;
    start.timeoutSeconds = options.timeoutSeconds;
    return launch(dir, start);
}

// A single quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

LaunchEnv& LaunchEnv::set(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        // The name keeps its '=', so that setting "A=1" replaces "A=0" but not "AB=0". Entries
        // must contain one.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        env_.erase(std::remove_if(env_.begin(), env_.end(),
                                  [&](const std::string& old) { return old.rfind(name, 0) == 0; }),
                   env_.end());
        env_.push_back(entry);
    }
    return *this;
}

// Null leaves the environment unchanged, so an optional level can be passed straight through.
LaunchEnv& LaunchEnv::debug(const char* value) {
    return value != nullptr ? set({std::string("QUARNEL_DEBUG=") + value}) : *this;
}
LaunchEnv& LaunchEnv::fakeRuntime(const std::string& lib) {
    return set({"FAKE_RUNTIME_LIB=" + lib});
}
LaunchEnv& LaunchEnv::runtimeStatus(int status) {
    return set({"FAKE_RUNTIME_STATUS=" + std::to_string(status)});
}
LaunchEnv& LaunchEnv::launcherRecord(const std::string& file) {
    return set({"FAKE_LAUNCHER_RECORD=" + file});
}
LaunchEnv& LaunchEnv::runtimeRecord(const std::string& file) {
    return set({"FAKE_RUNTIME_RECORD=" + file});
}
LaunchEnv& LaunchEnv::pidRecord(const std::string& file) {
    return set({"FAKE_PID_RECORD=" + file});
}

LaunchEnv& LaunchEnv::homeDevNull() {
    homeDevNull_ = true;
    return *this;
}

// HOME is added only here, so an explicit one wins whether it was set before or after homeDevNull.
std::vector<std::string> LaunchEnv::entries() const {
    std::vector<std::string> env = env_;
    if (homeDevNull_ && std::none_of(env.begin(), env.end(), [](const std::string& entry) {
            return entry.rfind("HOME=", 0) == 0;
        }))
        env.push_back("HOME=/dev/null");
    return env;
}

// Splits at the first '=', so "a=b=c" gives "a" and "b=c". Lines without one are dropped; order
// and repeated keys are kept.
std::vector<std::pair<std::string, std::string>> readRecord(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> record;
    std::istringstream text(readFile(file));
    for (std::string line; std::getline(text, line);) {
        size_t split = line.find('=');
        if (split != std::string::npos)
            record.emplace_back(line.substr(0, split), line.substr(split + 1));
    }
    return record;
}

std::vector<std::string> valuesOf(const std::vector<std::pair<std::string, std::string>>& record,
                                  const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : record)
        if (k == key)
            values.push_back(v);
    return values;
}

// The first match wins. A missing key and an empty value both give ""; valuesOf tells them apart.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& record,
                    const std::string& key) {
    for (const auto& [k, v] : record)
        if (k == key)
            return v;
    return "";
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::string escaped(const std::string& text) {
    std::string result;
    // Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended first.
    for (unsigned char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            result += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            result += hex;
        }
    }
    return result;
}

// Counts every directory entry, including ".", ".." and the descriptor opendir itself holds, so
// only differences between two calls mean anything.
int countOpenFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

// The pointers are valid only while the given vector lives unchanged.
std::vector<char*> nullTerminated(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<LogRecord> parseLogRecords(const std::string& text) {
    std::vector<LogRecord> records;
    for (const std::string& line : lines(text)) {
        LogRecord record;
        // A line that does not split as a record stays whole as the message, so no output is lost.
        record.message = line;
        DorxRecordLine split;
        if (dorxRecordSplit(line, &split)) {
            record.pid = split.pid;
            record.file = split.file;
            record.line = split.line;
            record.message = split.message;
        }
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> logMessages(const std::vector<LogRecord>& records) {
    std::vector<std::string> messages;
    for (const LogRecord& record : records)
        messages.push_back(record.message);
    return messages;
}

// Tests each path as given, without a PATH search.
std::vector<std::string> missingTools(const std::vector<std::string>& tools) {
    std::vector<std::string> missing;
    for (const std::string& tool : tools)
        if (access(tool.c_str(), X_OK) != 0)
            missing.push_back(tool);
    return missing;
}

}  // namespace dorxtest
