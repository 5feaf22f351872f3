#include "HardeningSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hardening {

namespace {

using Clock = std::chrono::steady_clock;

// Orphans of a launch keep its process group; this long after the launcher's end they count
// as left behind.
constexpr auto kLeftoverGrace = std::chrono::seconds(10);

// In the forked child: only system calls, then exec or _exit.
[[noreturn]] void becomeLaunch(const Stdio& stdio, const Start& start, char** argv, char** envp) {
    (void)setpgid(0, 0);
    const int in = open(stdio.in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(stdio.out.c_str(), O_WRONLY | O_CLOEXEC);
    const int err = open(stdio.err.c_str(), O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    // Nothing of the test process reaches the launch but the three descriptors it was given.
    (void)syscall(SYS_close_range, 3U, ~0U, 0U);
    for (int fd : start.closeFds)
        (void)close(fd);
    if (!start.cwdSteps.empty() && chdir("/") != 0)
        _exit(126);
    for (const std::string& step : start.cwdSteps) {
        if (chdir(step.c_str()) != 0)
            _exit(126);
    }
    for (int sig : start.ignoredSignals)
        (void)signal(sig, SIG_IGN);
    if (start.unlinkBeforeExec) {
        // "/proc/self/exe" then reads "<path> (deleted)", as for a launcher replaced by an
        // upgrade while it starts.
        const int exe = open(argv[0], O_RDONLY | O_CLOEXEC);
        if (exe < 0 || unlink(argv[0]) != 0)
            _exit(126);
        (void)syscall(SYS_execveat, exe, "", argv, envp, AT_EMPTY_PATH);
        _exit(126);
    }
    execve(argv[0], argv, envp);
    _exit(126);
}

}  // namespace

pid_t spawn(const dorxtest::TempDir& dir, const Start& start, Stdio* stdioOut) {
    static int serial = 0;
    const std::string stem = dir / ("launch-" + std::to_string(++serial));
    Stdio stdio{stem + ".in", stem + ".out", stem + ".err"};
    dorxtest::writeFile(stdio.in, "");
    dorxtest::writeFile(stdio.out, "");
    dorxtest::writeFile(stdio.err, "");
    *stdioOut = stdio;

    // Orphans of the launch become ours, so that awaitLaunch can collect and count them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error(std::string("PR_SET_CHILD_SUBREAPER: ") + strerror(errno));
    std::vector<char*> argv = dorxtest::nullTerminated(start.argv);
    std::vector<char*> envp = dorxtest::nullTerminated(start.env);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0)
        becomeLaunch(stdio, start, argv.data(), envp.data());
    (void)setpgid(pid, pid);  // also here, so that no signal to the group can miss the child
    return pid;
}

Outcome awaitLaunch(pid_t pid, const Stdio& stdio, int timeoutSeconds) {
    Outcome outcome;
    outcome.pid = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
        if (Clock::now() > deadline) {
            outcome.timedOut = true;
            (void)kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    outcome.out = dorxtest::readFile(stdio.out);
    outcome.err = dorxtest::readFile(stdio.err);
    return outcome;
}

Outcome launch(const dorxtest::TempDir& dir, const Start& start, Stdio* stdioOut) {
    Stdio stdio;
    const pid_t pid = spawn(dir, start, &stdio);
    if (stdioOut != nullptr)
        *stdioOut = stdio;
    return awaitLaunch(pid, stdio, start.timeoutSeconds);
}

std::vector<std::string> recordsOf(const std::string& err, pid_t pid) {
    const std::string head = "[" + std::to_string(pid) + "]: ";
    std::vector<std::string> records;
    for (const std::string& line : dorxtest::lines(err)) {
        if (line.compare(0, head.size(), head) == 0)
            records.push_back(line);
    }
    return records;
}

std::string withoutSanitizerNotes(const std::string& err) {
    std::string kept;
    for (const std::string& line : dorxtest::lines(err)) {
        // "==<pid>==WARNING: ..."
        const size_t close = line.size() > 2 && line.compare(0, 2, "==") == 0 ? line.find("==", 2)
                                                                              : std::string::npos;
        if (close == std::string::npos || line.compare(close, 10, "==WARNING:") != 0)
            kept += line + "\n";
    }
    return kept;
}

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

void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath) {
    dorxtest::makeDirs(binDir);
    // Only shell builtins: PATH holds nothing but this directory.
    dorxtest::writeFile(binDir + "/rpm",
                        "#!/bin/sh\n"
                        "if [ \"$1\" = --queryformat ] && [ \"$4\" = " + shellQuoted(modulePath) +
                            " ]; then echo hardpkg; exit 0; fi\n"
                            "if [ \"$1\" = -ql ] && [ \"$2\" = hardpkg ]; then\n"
                            "  echo /usr/share/doc/hardpkg/README\n"
                            "  echo " + shellQuoted(libPath) + "\n"
                            "  exit 0\n"
                            "fi\n"
                            "exit 1\n",
                        0755);
    dorxtest::writeFile(binDir + "/dpkg", "#!/bin/sh\nexit 1\n", 0755);
}

}  // namespace hardening
