#include "TracedLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace check {

namespace {

// The array borrows the strings' storage, so `strings` must outlive it unchanged. The closing null
// pointer is the end mark that execve needs.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings)
        result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

TracedLaunch failed(TracedLaunch* launch, const char* what) {
    launch->end = TracedLaunch::End::TraceFailed;
    launch->startErrno = errno;
    launch->what = what;
    endTracedLaunch(launch);
    return std::move(*launch);
}

// Reads the two descriptors that a pipe call stored at `address` in the tracee.
bool readPipeFds(pid_t pid, uint64_t address, int fds[2]) {
    iovec local{fds, 2 * sizeof(int)};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 2 * sizeof(int)};
    // A partial transfer counts as a failure too: both descriptors are needed.
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(2 * sizeof(int));
}

// The launcher's end as the last wait saw it.
void setEnded(TracedLaunch* launch, int waitStatus) {
    launch->end = TracedLaunch::End::Ended;
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
    launch->status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    launch->signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    // The wait has already reaped the process, so its pid may be reused and endTracedLaunch must
    // not signal it.
    launch->pid = -1;
}

}  // namespace

void awaitLauncherChild(const TracedLaunch& launch) {
    if (launch.childPid <= 0)
        return;
    const OwnedFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, launch.childPid, 0)));
    if (pidFd.valid()) {
        pollfd ended{pidFd.get(), POLLIN, 0};
        while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    // Without pidfds: until it is gone or a zombie.
    const std::string stat = "/proc/" + std::to_string(launch.childPid) + "/stat";
    for (;;) {
        FILE* file = fopen(stat.c_str(), "r");
        if (file == nullptr)
            return;
        char line[512] = {};
        const bool read = fgets(line, sizeof line, file) != nullptr;
        (void)fclose(file);
        const char* close = strrchr(line, ')');
        if (!read || close == nullptr || close[1] == '\0' || close[2] == 'Z')
            return;
        (void)usleep(1000);
    }
}

void endTracedLaunch(TracedLaunch* launch) {
    if (launch->pid > 0) {
        (void)kill(launch->pid, SIGKILL);
        while (waitpid(launch->pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        launch->pid = -1;
    }
    launch->messageFd.reset();
}

TracedLaunch traceLaunch(const std::string& launcher, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
    TracedLaunch launch;
    launch.recordsFd.reset(memfd_create("applauncher-check-records", MFD_CLOEXEC));
    if (!launch.recordsFd.valid())
        return failed(&launch, "memfd_create");
    OwnedFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid())
        return failed(&launch, "open /dev/null");
    // exec's errno comes back through this pipe; a successful exec closes it.
    OwnedFd execRead, execWrite;
    if (!openPipe(&execRead, &execWrite, O_CLOEXEC))
        return failed(&launch, "pipe2");
    std::vector<char*> argvPtrs = pointers(argv), envPtrs = pointers(env);  // before fork

    // The child reports a failure as {step, errno}: 0 for its set-up (ptrace included), 1 for exec.
    const pid_t pid = fork();
    if (pid == 0) {
        int failure[2] = {0, 0};
        if (dup2(devNull.get(), STDIN_FILENO) < 0 ||
            dup2(launch.recordsFd.get(), STDOUT_FILENO) < 0 ||
            dup2(launch.recordsFd.get(), STDERR_FILENO) < 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            failure[1] = errno;
        } else {
            execve(launcher.c_str(), argvPtrs.data(), envPtrs.data());
            failure[0] = 1;
            failure[1] = errno;
        }
        (void)!write(execWrite.get(), failure, sizeof failure);
        _exit(127);
    }
    devNull.reset();
    execWrite.reset();
    if (pid < 0)
        return failed(&launch, "fork");
    launch.pid = pid;

    int waitStatus = 0;
    if (waitpid(pid, &waitStatus, __WALL) < 0)
        return failed(&launch, "waitpid");
    if (!WIFSTOPPED(waitStatus)) {
        int failure[2] = {0, 0};
        const bool told = read(execRead.get(), failure, sizeof failure) == sizeof failure;
        setEnded(&launch, waitStatus);
        if (told) {
            launch.end =
                failure[0] == 1 ? TracedLaunch::End::NotStarted : TracedLaunch::End::TraceFailed;
            launch.startErrno = failure[1];
            launch.what = "the traced child's set-up (ptrace(PTRACE_TRACEME), dup2)";
        }
        return launch;
    }
    execRead.reset();
    // The launcher dies with this process, whatever becomes of it.
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return failed(&launch, "ptrace(PTRACE_SETOPTIONS)");

    // Only the parent is traced: its child, which does the launcher library's work, and the
    // package managers run untraced. The message pipe is the one whose read end the parent
    // reads first after creating it.
    uint64_t pipeAddress = 0;
    bool pipeCall = false;
    bool forkCall = false;
    int pipeFds[2] = {-1, -1};
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr,
                   reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0)
            return failed(&launch, "ptrace(PTRACE_SYSCALL)");
        deliver = 0;
        if (waitpid(pid, &waitStatus, __WALL) < 0)
            return failed(&launch, "waitpid");
        if (WIFEXITED(waitStatus) || WIFSIGNALED(waitStatus)) {
            setEnded(&launch, waitStatus);
            return launch;
        }
        if (!WIFSTOPPED(waitStatus))
            continue;
        if (WSTOPSIG(waitStatus) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(waitStatus);  // a signal for the launcher: hand it on
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            return failed(&launch, "ptrace(PTRACE_GET_SYSCALL_INFO)");
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            const uint64_t nr = info.entry.nr;
            if (nr == SYS_read && pipeFds[0] >= 0 &&
                info.entry.args[0] == static_cast<uint64_t>(pipeFds[0]))
                break;
            pipeCall = nr == SYS_pipe || nr == SYS_pipe2;
            pipeAddress = info.entry.args[0];
            forkCall = nr == SYS_fork || nr == SYS_vfork || nr == SYS_clone || nr == SYS_clone3;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && pipeCall) {
            pipeCall = false;
            if (info.exit.rval == 0 && !readPipeFds(pid, pipeAddress, pipeFds))
                return failed(&launch, "process_vm_readv");
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && forkCall) {
            forkCall = false;
            if (info.exit.rval > 0)
                launch.childPid = static_cast<pid_t>(info.exit.rval);
        }
    }

    // Held at the read: take the read end as our own. Opened without blocking, as a pipe whose
    // writer has gone would otherwise wait for a new one; then the reads block as the
    // launcher's own would.
    const std::string end = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(pipeFds[0]);
    launch.messageFd.reset(open(end.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!launch.messageFd.valid())
        return failed(&launch, "open of the launcher's pipe");
    const int flags = fcntl(launch.messageFd.get(), F_GETFL);
    if (flags < 0 || fcntl(launch.messageFd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(&launch, "fcntl");
    launch.end = TracedLaunch::End::AboutToReceive;
    return launch;
}

}  // namespace check
