#include "ExecCommand.h"

#include "DorxLauncherLib.h"
#include "DorxLogRecords.h"
#include "LinuxLauncher.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <climits>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds, logs and frees the display command line: the elements joined by single spaces, an
// element holding a space wrapped in single quotes, nothing escaped. Returns false after
// logging the cause when it cannot be allocated.
static bool logCommandLine(char* const* argv) {
    int length = 0;
    for (char* const* arg = argv; *arg != nullptr; arg++)
        length += static_cast<int>(strlen(*arg)) + 1 + (strchr(*arg, ' ') != nullptr ? 2 : 0);

    CString text(static_cast<char*>(malloc(static_cast<size_t>(length) + 1)));
    if (!text) {
        DORX_LOG("%s", strerror(errno));
        return false;
    }
    char* at = text.get();
    for (char* const* arg = argv; *arg != nullptr; arg++) {
        const bool quoted = strchr(*arg, ' ') != nullptr;
        const size_t argLength = strlen(*arg);
        if (quoted)
            *at++ = '\'';
        memcpy(at, *arg, argLength);
        at += argLength;
        if (quoted)
            *at++ = '\'';
        *at++ = ' ';
    }
    at[-1] = '\0';  // the trailing space
    DORX_LOG(DORX_RECORD_COMMAND_LINE, text.get());
    return true;
}

// A caller that gained privileges at exec still has the invoking user's real ids. A program
// exec'd so would be a privileged exec to the kernel, which then drops the death signal, and the
// user, its real owner, could stop it. With every id the effective one, the program is the
// privileges' owner's alone and its exec gains nothing; the supplementary groups go as well
// where that is allowed (root). False, with errno, when an id cannot be set.
static bool becomeEffectiveIds() {
    const uid_t euid = geteuid();
    const gid_t egid = getegid();
    if (euid == 0 && setgroups(0, nullptr) != 0)
        return false;
    return setresgid(egid, egid, egid) == 0 && setresuid(euid, euid, euid) == 0;
}

// In the forked child: the program's standard output becomes the pipe and its standard error
// /dev/null. Both pipe ends and the saved standard error are close-on-exec, so the program holds
// the pipe only as its standard output. Leaves only through _exit: returning would run the
// caller's clean-up twice.
[[noreturn]] static void runProgram(const char* program, char* const* argv, char* const* envp,
                                    int pipeFds[2], pid_t caller) {
    if (dorxLauncherSecureExecution() && !becomeEffectiveIds()) {
        DORX_LOG("%s", strerror(errno));
        _exit(1);
    }
    // A caller that dies takes the program with it (the signal survives the exec of a program
    // that gains no privileges); a caller gone before the request leaves no one to read.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != caller)
        _exit(1);
    closePipeEnd(pipeFds, 0);
    int savedStderr = dup(STDERR_FILENO);
    if (savedStderr < 0) {
        DORX_LOG("%s", strerror(errno));
        _exit(1);
    }
    (void)fcntl(savedStderr, F_SETFD, FD_CLOEXEC);
    if (dup2(pipeFds[1], STDOUT_FILENO) < 0) {
        DORX_LOG("%s", strerror(errno));
        _exit(1);
    }
    // dup2 onto itself keeps close-on-exec: the pipe already on 1 must lose it explicitly.
    if (pipeFds[1] == STDOUT_FILENO && fcntl(STDOUT_FILENO, F_SETFD, 0) < 0) {
        DORX_LOG("%s", strerror(errno));
        _exit(1);
    }
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0) {
        DORX_LOG("%s", strerror(errno));
        _exit(1);
    }
    if (dup2(devNull, STDERR_FILENO) < 0) {
        DORX_LOG("%s", strerror(errno));
        (void)close(devNull);
        _exit(1);
    }
    (void)close(devNull);

    char* const* env = envp != nullptr ? envp : environ;
    if (program == nullptr)
        execvpe(argv[0], argv, env);  // looked up through the caller's PATH
    else
        execve(program, argv, env);
    int execErrno = errno;  // before dup2 can change it
    (void)dup2(savedStderr, STDERR_FILENO);
    errno = execErrno;
    DORX_LOG("%s", strerror(errno));
    (void)close(savedStderr);
    _exit(127);
}

// Whether an exec of `program` (a path), or else of argv0 looked up through the caller's PATH
// as execvp looks it up, is sure to fail because no candidate file exists. Only then may a call
// whose records nobody reads skip the fork: the result is the 127 of a failed exec either way.
// Whatever else stat says leaves the decision to the exec.
static bool surelyMissing(const char* program, const char* argv0) {
    struct stat info;
    const auto absent = [&info](const char* path) {
        return stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
    };
    if (program != nullptr)
        return absent(program);
    if (argv0[0] == '\0' || strchr(argv0, '/') != nullptr)
        return false;
    const char* path = getenv("PATH");
    if (path == nullptr)
        path = "/bin:/usr/bin";  // execvp's own default
    const size_t nameLength = strlen(argv0);
    char candidate[PATH_MAX];
    for (const char* dir = path;; dir++) {
        const char* end = strchrnul(dir, ':');
        const size_t dirLength = static_cast<size_t>(end - dir);
        if (dirLength + nameLength + 2 > sizeof candidate)
            return false;
        // An empty entry is the working directory, as for execvp.
        memcpy(candidate, dir, dirLength);
        size_t at = dirLength;
        if (dirLength > 0)
            candidate[at++] = '/';
        memcpy(candidate + at, argv0, nameLength + 1);
        if (!absent(candidate))
            return false;
        if (*end == '\0')
            return true;
        dir = end;
    }
}

namespace {

// One buffer for every line of a call; it only grows, by doubling, and always has one byte
// more than its capacity for the terminator.
struct LineBuffer {
    MallocPtr<char> start;
    char* position = nullptr;
    char* end = nullptr;
    size_t capacity = 0;

    bool empty() const { return position == start.get(); }

    bool grow() {
        const size_t newCapacity = capacity == 0 ? 1 : capacity * 2;
        const size_t offset = static_cast<size_t>(position - start.get());
        char* grown = static_cast<char*>(realloc(start.get(), newCapacity + 1));
        if (grown == nullptr) {
            DORX_LOG("%s", strerror(errno));
            return false;
        }
        (void)start.release();
        start.reset(grown);
        position = grown + offset;
        end = grown + newCapacity;
        capacity = newCapacity;
        return true;
    }
};

}  // namespace

bool execCommandReadLines(FILE* out, LineCallback callback, void* ctx, size_t* capacityOut) {
    LineBuffer buffer;
    int state = LineCallbackContinue;
    // Byte by byte through the stream's buffer. No other thread touches the stream while it is
    // read, so fgetc's lock on every byte is pure cost (about half the rate).
    for (;;) {
        const int c = getc_unlocked(out);  // a read error ends the output like its end
        if (state == LineCallbackContinue) {
            if (c != EOF && c != '\n') {
                if (buffer.position == buffer.end && !buffer.grow()) {
                    state = LineCallbackFailed;  // the rest stays unread and uncounted
                    break;
                }
                *buffer.position++ = static_cast<char>(c);
                continue;
            }
            // Emptiness is judged by the bytes stored, so a lone NUL byte is a line.
            if (!buffer.empty()) {
                *buffer.position = '\0';
                buffer.position = buffer.start.get();
                DORX_LOG(DORX_RECORD_ANSWER, buffer.start.get());
                state = callback(ctx, buffer.start.get());
            }
            if (c == EOF)
                break;
            continue;
        }
        if (c == EOF)
            break;
        if (c == '\n')
            continue;  // newlines after the last delivered line are not counted
        int trailing = 1;
        while (getc_unlocked(out) != EOF)
            trailing++;
        DORX_LOG("execCommand: fetched %d trailing chars", trailing);
        break;
    }
    if (capacityOut != nullptr)
        *capacityOut = buffer.capacity;
    if (state == LineCallbackFailed) {
        DORX_LOG("Callback failed");
        return false;
    }
    return true;
}

int execCommand(char* const* argv, LineCallback callback, void* ctx) {
    return execCommandWith(nullptr, argv, nullptr, callback, ctx);
}

int execCommandWith(const char* program, char* const* argv, char* const* envp,
                    LineCallback callback, void* ctx) {
    if (argv[0] == nullptr)
        return -1;
    if (!logCommandLine(argv))
        return -1;
    // A query program that is not installed costs a fork whose exec fails. With the log off that
    // fork would show nothing, and its result is known: it is skipped. With the log on, it runs,
    // so that the child's own records come from the child.
    if (!dorxLauncherLogEnabled() && surelyMissing(program, argv[0]))
        return 127;

    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        DORX_LOG("%s", strerror(errno));
        closePipeEnd(pipeFds, 0);
        closePipeEnd(pipeFds, 1);
        DORX_LOG(DORX_RECORD_EXIT, -1);
        return -1;
    }

    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        runProgram(program, argv, envp, pipeFds, self);
    if (pid < 0)
        DORX_LOG("%s", strerror(errno));

    // Without a child the read end reports its end at once, as the write end is closed here.
    closePipeEnd(pipeFds, 1);
    bool handled = false;
    if (FILE* out = fdopen(pipeFds[0], "r"); out == nullptr) {
        DORX_LOG("%s", strerror(errno));
    } else {
        pipeFds[0] = -1;  // the stream owns the descriptor now
        handled = execCommandReadLines(out, callback, ctx, nullptr);
        (void)fclose(out);
    }
    closePipeEnd(pipeFds, 0);

    if (pid < 0) {
        DORX_LOG(DORX_RECORD_EXIT, -1);
        return -1;
    }
    int status = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (!WIFEXITED(status)) {
        DORX_LOG(DORX_RECORD_EXIT, -1);
        return -1;
    }
    const int exitStatus = WEXITSTATUS(status);
    DORX_LOG(DORX_RECORD_EXIT, exitStatus);
    if (exitStatus != 0)
        return exitStatus;
    return handled ? 0 : 1;
}
