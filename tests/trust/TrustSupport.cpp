/*
 * Helpers that let tests observe Linux processes through /proc, signals and a forked probe. A
 * failed lookup or an expired wait shows in the return value: an empty string or map, 0, or -1
 * microseconds. While a Subreaper lives, orphaned descendants are reparented to this process,
 * which lets awaitGroupGone reap them.
 */
#include "TrustSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace trusttest {

// An empty result means bind mounts work; otherwise it holds the reason. The child does the
// unsharing, so the caller's mount namespace stays as it was.
std::string bindMountsRefused() {
    const pid_t pid = fork();
    if (pid == 0) {
        char dir[] = "/tmp/dorx-bind-XXXXXX";
        const bool made = mkdtemp(dir) != nullptr;
        // Propagation turns private before the bind, or the new mount could spread to the parent
        // namespace.
        const bool ok = made && unshare(CLONE_NEWNS) == 0 &&
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        mount(dir, dir, nullptr, MS_BIND, nullptr) == 0;
        (void)umount(dir);
        if (made)
            (void)rmdir(dir);
        // _exit skips the atexit handlers and stdio buffers inherited from the parent.
        _exit(ok ? 0 : 1);
    }
    if (pid < 0)
        return "fork failed";
    return dorxtest::reap(pid) == 0
               ? ""
               : "this process may not bind-mount in a mount namespace of its own";
}

std::string awaitLine(const std::string& path, std::chrono::milliseconds deadline) {
    std::string line;
    (void)dorxtest::within(
        deadline,
        [&] {
            const std::string text = dorxtest::readFile(path);
            const size_t newline = text.find('\n');
            // Text without a newline is treated as still being written, so a partial line is never
            // returned.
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
            // readlink adds no terminator; the zero fill and the spare byte supply it.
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
    for (const std::string& line :
         dorxtest::lines(dorxtest::readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<pid_t>(atoi(line.c_str() + 5));
    return 0;
}

std::chrono::microseconds awaitGroupGone(pid_t pgid, std::chrono::milliseconds deadline) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + deadline;
    for (;;) {
        // Zombies still count as group members, so exited children must be reaped before the group
        // can vanish.
        while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
        }
        // Only ESRCH proves the group is gone; EPERM means members remain.
        if (kill(-pgid, 0) != 0 && errno == ESRCH)
            return std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
        if (std::chrono::steady_clock::now() >= end)
            return std::chrono::microseconds(-1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

Subreaper::Subreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1); }

Subreaper::~Subreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 0); }

}  // namespace trusttest
