#include "ProcessSupport.h"

#include "PackageDatabases.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dorxtest {

void FakeLaunchTest::SetUp() { makeDirs(bin()); }

void FakeLaunchTest::TearDown() { leaks_.expectClean(); }

std::string FakeLaunchTest::packagedCopy(const std::string& dir) const {
    makeDirs(dir);
    copyFile(FAKE_LAUNCHER_LIB, dir + "/libapplauncher.so", 0644);
    return dir + "/libapplauncher.so";
}

std::vector<std::string> FakeLaunchTest::env(const std::vector<std::string>& extra) const {
    return LaunchEnv(bin())
        .fakeRuntime(FAKE_RUNTIME_LIB)
        .runtimeRecord(runtimeRecord())
        .launcherRecord(launcherRecord())
        .runtimeStatus(5)
        .set(extra);
}

void FakeLaunchTest::forgetRecords() const {
    (void)unlink(runtimeRecord().c_str());
    (void)unlink(launcherRecord().c_str());
}

bool FakeLaunchTest::exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void expectCleanEnd(const RunResult& r) {
    EXPECT_FALSE(r.timedOut) << "the launch hung";
    EXPECT_EQ(r.signal, 0) << "the launcher was killed by signal " << r.signal;
    EXPECT_FALSE(r.leftBehind) << "a process of the launch outlived the launcher";
}

std::map<int, std::string> runtimeFds(const std::string& recordFile) {
    std::map<int, std::string> fds;
    for (const auto& [key, value] : readRecord(recordFile)) {
        // For "fd[12]" the text after the bracket is "12]", and stoi stops at the closing bracket,
        // giving 12.
        if (key.compare(0, 3, "fd[") == 0)
            fds[std::stoi(key.substr(3))] = value;
    }
    return fds;
}

std::string withoutSanitizerNotes(const std::string& err) {
    std::string kept;
    // A line is dropped when "==WARNING:" starts at the second "==": "==42==WARNING: x" goes,
    // while "==42==ERROR: x" stays, so real sanitizer reports still reach the comparison. Every
    // kept line ends in a newline, even if the last one had none.
    for (const std::string& line : lines(err)) {
        // "==<pid>==WARNING: ..."
        const size_t close = line.size() > 2 && line.compare(0, 2, "==") == 0 ? line.find("==", 2)
                                                                              : std::string::npos;
        if (close == std::string::npos || line.compare(close, 10, "==WARNING:") != 0)
            kept += line + "\n";
    }
    return kept;
}

void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath) {
    // The rpm script answers two queries, the owner of modulePath (its fourth argument) and the
    // file list of hardpkg, and exits 1 for anything else. A documentation file is listed ahead of
    // libPath, so the library is not simply the first line.
    makeDirs(binDir);
    // Only shell builtins: PATH holds nothing but this directory.
    writeFile(binDir + "/rpm",
              "#!/bin/sh\n"
              "if [ \"$1\" = --queryformat ] && [ \"$4\" = " +
                  shellQuoted(modulePath) +
                  " ]; then echo hardpkg; exit 0; fi\n"
                  "if [ \"$1\" = -ql ] && [ \"$2\" = hardpkg ]; then\n"
                  "  echo /usr/share/doc/hardpkg/README\n"
                  "  echo " +
                  shellQuoted(libPath) +
                  "\n"
                  "  exit 0\n"
                  "fi\n"
                  "exit 1\n",
              0755);
    writeFile(binDir + "/dpkg", "#!/bin/sh\nexit 1\n", 0755);
}

std::string bindMountsRefused() {
    // The attempt is made in a child because unshare would otherwise move the test process itself
    // into the new namespace.
    const pid_t pid = fork();
    if (pid == 0) {
        char dir[] = "/tmp/dorx-bind-XXXXXX";
        const bool made = mkdtemp(dir) != nullptr;
        // The new namespace starts as a copy whose mounts may be shared with the old one; making
        // them private first keeps the bind mount from spreading back to the host.
        const bool ok = made && unshare(CLONE_NEWNS) == 0 &&
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        mount(dir, dir, nullptr, MS_BIND, nullptr) == 0;
        (void)umount(dir);
        // The unmount above comes first, since a directory that is a mount point cannot be
        // removed.
        if (made)
            (void)rmdir(dir);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(ok ? 0 : 1);
    }
    if (pid < 0)
        return "fork failed";
    return reap(pid) == 0 ? "" : "this process may not bind-mount in a mount namespace of its own";
}

std::string awaitLine(const std::string& path, std::chrono::milliseconds deadline) {
    std::string line;
    (void)within(
        deadline,
        [&] {
            // The file is read afresh every 2 ms, and text without a newline counts as not there
            // yet, so a half-written line is not returned.
            const std::string text = readFile(path);
            const size_t newline = text.find('\n');
            if (newline != std::string::npos)
                line = text.substr(0, newline);
            return newline != std::string::npos;
        },
        std::chrono::milliseconds(2));
    return line;
}

std::map<int, std::string> descriptorsOf(pid_t pid) {
    std::map<int, std::string> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] == '.')
                continue;
            // readlink adds no terminator; the zeroed buffer with one byte held back supplies it.
            // A descriptor closed in the meantime is kept with an empty target.
            char target[4096] = {};
            const std::string link = dir + "/" + entry->d_name;
            (void)!readlink(link.c_str(), target, sizeof target - 1);
            fds[atoi(entry->d_name)] = target;
        }
        closedir(d);
    }
    return fds;
}

pid_t parentOf(pid_t pid) {
    for (const std::string& line : lines(readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<pid_t>(atoi(line.c_str() + 5));
    return 0;
}

std::chrono::microseconds awaitGroupGone(pid_t pgid, std::chrono::milliseconds deadline) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + deadline;
    for (;;) {
        // Zombies still count as members of the group, so they are reaped before the probe;
        // otherwise kill would keep finding them until the deadline.
        while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
        }
        // Signal 0 sends nothing and tests for existence. ESRCH alone means the group is empty;
        // EPERM would mean that members remain.
        if (kill(-pgid, 0) != 0 && errno == ESRCH)
            return std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
        if (std::chrono::steady_clock::now() >= end)
            return std::chrono::microseconds(-1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

RunResult accountCommand(const std::vector<std::string>& argv) {
    RunOptions options;
    options.env = {std::string("PATH=") + kSystemPath};
    RunResult result;
    for (int attempt = 0; attempt < 50; attempt++) {
        result = run(argv, options);
        // Success, or an error that does not mention a lock, ends the loop at once. After the last
        // attempt the failed result is returned as it is.
        if (result.status == 0 || result.err.find("lock") == std::string::npos)
            break;
        usleep(100000);
    }
    return result;
}

// The attribute belongs to the whole process and is not counted: the end of one Subreaper clears
// it even if another is still alive.
Subreaper::Subreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1); }

Subreaper::~Subreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 0); }

}  // namespace dorxtest
