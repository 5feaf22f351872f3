#include "LinuxLauncher.h"

#include "DorxLogRecords.h"
#include "LinuxPackage.h"
#include "TrustedFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The command line as the entry received it; handed unchanged to the launcher library.
static int appArgc;
static char** appArgv;

void closePipeEnd(int pipeFds[2], int index) {
    if (pipeFds[index] < 0)
        return;
    int savedErrno = errno;       // clean-up must not overwrite the error being reported
    (void)close(pipeFds[index]);  // never retried: on Linux the fd is released even on EINTR
    pipeFds[index] = -1;
    errno = savedErrno;
}

bool writeFull(int fd, const void* buffer, size_t size) {
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false on an error or when the data end first (errno untouched).
static bool readFull(int fd, void* buffer, size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int writeLaunchMessage(int fd, const DorxlLauncherData* block, int32_t size) {
    if (!writeFull(fd, &size, sizeof size)) {
        DORX_LOG("%s", strerror(errno));
        return 1;
    }
    if (size == 0)
        return 0;
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    if (!writeFull(fd, &address, sizeof address)) {
        DORX_LOG("%s", strerror(errno));
        return 1;
    }
    if (!writeFull(fd, block, static_cast<size_t>(size))) {
        DORX_LOG("%s", strerror(errno));
        return 1;
    }
    return 0;
}

DorxlLauncherData* readLaunchMessage(int fd, int32_t* sizeOut, uint64_t* childAddressOut) {
    int32_t size = 0;
    if (!readFull(fd, &size, sizeof size) || size == 0) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    uint64_t childAddress = 0;
    if (!readFull(fd, &childAddress, sizeof childAddress)) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    if (size < 0) {
        errno = ENOMEM;  // what the allocation would report, without asking for ~16 EiB
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    MallocPtr<DorxlLauncherData> block(
        static_cast<DorxlLauncherData*>(malloc(static_cast<size_t>(size))));
    if (!block) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    if (!readFull(fd, block.get(), static_cast<size_t>(size))) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    *sizeOut = size;
    *childAddressOut = childAddress;
    return block.release();
}

struct LibraryCloser {
    void operator()(void* library) const noexcept { (void)dlclose(library); }
};
using LibraryPtr = std::unique_ptr<void, LibraryCloser>;

// dlopen with immediate binding; logs the loader's text on failure. With privileges only a file
// that nobody but root and the launcher's owner can change is loaded.
static LibraryPtr openLibrary(const char* path) {
    if (dorxLauncherSecureExecution() && !dorxLauncherTrustedLibrary(path))
        return nullptr;
    LibraryPtr library(dlopen(path, RTLD_NOW));
    if (!library)
        DORX_LOG("%s", dlerror());
    return library;
}

// The one place where a symbol becomes a typed function pointer; logs the loader's text.
template <typename Fn>
static Fn findSymbol(void* library, const char* name) {
    (void)dlerror();  // drop a stale text
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        DORX_LOG("%s", why != nullptr ? why : name);
        return nullptr;
    }
    return reinterpret_cast<Fn>(symbol);
}

// Closes every descriptor above standard error but `keep`. What the caller passed the launcher
// is the runtime's, in the parent; here it would only keep the caller waiting for an end of
// file after the launcher itself is gone.
static void closeInheritedDescriptors(int keep) {
    const unsigned first = STDERR_FILENO + 1;
    const unsigned kept = static_cast<unsigned>(keep);
    const bool closed =
        kept < first ? syscall(SYS_close_range, first, ~0U, 0) == 0
                     : (kept == first || syscall(SYS_close_range, first, kept - 1, 0) == 0) &&
                           syscall(SYS_close_range, kept + 1, ~0U, 0) == 0;
    if (closed)
        return;
    // Kernels before 5.9: every number below the descriptor limit, one by one.
    rlimit limit{};
    const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 65536;
    for (rlim_t fd = first; fd < end; fd++)
        if (static_cast<int>(fd) != keep)
            (void)close(static_cast<int>(fd));
}

// The child's work: the launcher library builds the block, which goes through the pipe.
// Returns the child's status; every failure before the first write writes nothing.
static int runChild(int pipeFds[2], DorxlLauncherData** blockOut, pid_t launcher) {
    // A launcher killed while its child works takes the child with it, and through the command
    // runner's own death signal the query that runs; one gone before this line leaves the child
    // to notice here.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launcher)
        return 0;
    closePipeEnd(pipeFds, 0);
    closeInheritedDescriptors(pipeFds[1]);
    // An ignored SIGCHLD survives exec, and with it the kernel reaps the owner queries' commands
    // before the runner waits for them: every query would fail and the default location win.
    // Only the child resets it; the runtime in the parent keeps what the launcher was given.
    (void)signal(SIGCHLD, SIG_DFL);

    int32_t size = 0;
    {
        DescPtr desc(getDorxLauncherDesc());
        if (!desc)
            return 0;
        // The launcher library gets this copy, never a pointer into the descriptor; the name
        // stays the descriptor's, which outlives the handle.
        PackageDesc pkg = desc->pkg;

        LibraryPtr library = openLibrary(desc->launcherLibPath);
        if (!library)
            return 0;
        auto getApi = findSymbol<DorxLauncherGetApiFn>(library.get(), "dorxLauncherGetAPI");
        if (getApi == nullptr)
            return 0;
        DorxlLauncherAPI* api = getApi();
        if (api == nullptr) {
            DORX_LOG(DORX_RECORD_NO_TABLE);
            return 0;
        }
        auto create = findSymbol<DorxLauncherCreateFn>(library.get(), "dorxLauncherCreate");
        if (create == nullptr)
            return 0;
        LauncherHandle handle = create(&pkg, appArgc, appArgv);
        if (handle == nullptr)
            return 0;
        *blockOut = dorxLauncherCreateDorxlLauncherData(api, handle, &size);
        // Leaving the scope unloads the library, then frees the descriptor: both before any
        // byte is written, whatever the block's fate.
    }
    if (*blockOut == nullptr)
        return 0;
    return writeLaunchMessage(pipeFds[1], *blockOut, size);
}

// The parent's work: receive, rebase, load the runtime launch library and start it.
static int runParent(int pipeFds[2], DorxlLauncherData** blockOut, pid_t child) {
    closePipeEnd(pipeFds, 1);  // from now on the data end when the child's write end closes

    int32_t size = 0;
    uint64_t childAddress = 0;
    *blockOut = readLaunchMessage(pipeFds[0], &size, &childAddress);
    // Waited for on failure too, so that the parent's end does not kill a child that is still
    // finishing; with the read end closed, a child still writing fails at once and cannot hold
    // the wait. Its own child only: another one, left by whoever exec'd the launcher, is not
    // ours.
    closePipeEnd(pipeFds, 0);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (*blockOut == nullptr)
        return 1;

    DorxlLauncherData* block = *blockOut;
    if (!dorxLauncherAcceptDorxlLauncherData(block, size, childAddress))
        return 1;

    // Closed on return, before main frees the block: the runtime may hold pointers into the
    // argument vector until then.
    LibraryPtr runtime = openLibrary(block->qelLibPath);
    if (!runtime)
        return 1;
    auto launch = findSymbol<QelLaunchFn>(runtime.get(), "QEL_Launch");
    if (launch == nullptr)
        return 1;
    return dorxLauncherStartDorx(block, launch);
}

// A launcher started with descriptor 0, 1 or 2 closed would hand that number to the pipe, and
// the runtime's output or the package queries' error channel would land in it. /dev/null takes
// each free place first. Returns false after logging when that cannot be done.
static bool openStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is `fd`: the ones below it are open by now.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) {
            DORX_LOG("%s", strerror(errno));
            return false;
        }
    }
    return true;
}

// With privileges the records would show the invoking user what they read: one record, before
// the helper child exists, says that only refusals follow.
static void announceSecureExecution() {
    if (dorxLauncherSecureExecution())
        DORX_LOG_PUBLIC(
            "secure-execution mode: the diagnostic log shows only the launcher library chosen and "
            "what is refused; what the privileges read is left out");
}

int runLauncher(int argc, char** argv) {
    appArgc = argc;
    appArgv = argv;

    if (!openStandardDescriptors())
        return 1;
    announceSecureExecution();

    int pipeFds[2] = {-1, -1};
    DorxlLauncherData* block = nullptr;
    // Close-on-exec: the owner queries' programs and the runtime's children must not hold it.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        DORX_LOG("%s", strerror(errno));
        return 1;  // nothing acquired yet, no child started
    }
    ScopeExit finalCleanup([&] {  // the one way out, in parent and child alike
        closePipeEnd(pipeFds, 0);
        closePipeEnd(pipeFds, 1);
        free(block);
    });

    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        DORX_LOG("%s", strerror(errno));
        return 1;
    }
    return pid == 0 ? runChild(pipeFds, &block, launcher) : runParent(pipeFds, &block, pid);
}
