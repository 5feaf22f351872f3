/* A preloaded library that makes the n-th call of one allocation or system function fail, for
 * fault-injection tests of the launcher. It is inherited by every process of a launch, so it
 * acts only in processes whose /proc/self/exe is DORX_FAIL_EXE, and it counts only calls made
 * from that executable's own code (the return address lies in it): calls that libc or the
 * loaded libraries make are passed through uncounted.
 *
 * Environment:
 *   DORX_FAIL_EXE    the launcher under test; every other process is left alone
 *   DORX_FAIL_CALL   malloc, calloc, strdup, realloc, pipe, fork, dup, dup2, open, fdopen, read
 *                    or write; unset: count only
 *   DORX_FAIL_NTH    which call fails, counting from 1 in the chosen process
 *   DORX_FAIL_ROLE   parent (the process started), child (forked by it) or grandchild (forked
 *                    by the child); each process counts from 1
 *   DORX_FAIL_LOG    file that receives one line per event (see logEvent)
 *   DORX_FAIL_ALARM  seconds after which each process of the launcher is ended by SIGALRM, so a
 *                    hang shows as a signal
 *   DORX_FAIL_SCOPE  own (the default): count the executable's calls only; system: count the
 *                    calls that libc makes as well (inside stdio, setenv, dlerror and the like),
 *                    though not those of any other library. The dynamic loader stays out: some of
 *                    its allocations are fatal when they fail ("out of memory", status 127)
 *
 * A failed call returns what the function returns on failure, with a fixed errno per function
 * (FaultCalls.h), so a test can look for the matching message text.
 *
 * At exit (through exit, not _exit or exec) a process logs the blocks that its own code
 * allocated and did not free, and every descriptor still open that the launcher did not
 * inherit when it started. */
#define _GNU_SOURCE
#include "FaultCalls.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

static const char* const roleNames[] = {"parent", "child", "grandchild"};

static struct {
    int active;   /* this process is the launcher under test */
    int role;     /* index into roleNames */
    int failCall; /* an enum Call, or -1 */
    int failRole;
    long failNth;
    unsigned alarmSeconds;
    int systemScope;
    struct {
        uintptr_t start, end;
    } objects[2]; /* the executable's, then libc's */
    int objectCount;
    long counts[CallCount];
    unsigned char openAtStart[1024]; /* descriptors inherited by the launcher */
    char logPath[4096];
} shim = {.failCall = -1};

/* The real functions, found lazily with RTLD_NEXT (libc, or the sanitizer runtime first). */
static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static void (*realFree)(void*);
static char* (*realStrdup)(const char*);
static int (*realPipe)(int[2]);
static int (*realPipe2)(int[2], int);
static pid_t (*realFork)(void);
static int (*realDup)(int);
static int (*realDup2)(int, int);
static int (*realOpen)(const char*, int, ...);
static FILE* (*realFdopen)(int, const char*);
static ssize_t (*realRead)(int, void*, size_t);
static ssize_t (*realWrite)(int, const void*, size_t);

/* dlsym may allocate while the allocation functions are being found: those requests are served
 * from here and never freed. */
static _Alignas(16) char bootstrap[16384];
static size_t bootstrapUsed;
static int resolving;

static void* bootstrapAlloc(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if (size > sizeof bootstrap - bootstrapUsed)
        return NULL;
    void* at = bootstrap + bootstrapUsed;
    bootstrapUsed += size;
    return at;
}

static int inBootstrap(const void* p) {
    return (const char*)p >= bootstrap && (const char*)p < bootstrap + sizeof bootstrap;
}

static void resolve(void) {
    if (realFree != NULL || resolving)
        return;
    resolving = 1;
    realMalloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    realCalloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    realRealloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    realStrdup = (char* (*)(const char*))dlsym(RTLD_NEXT, "strdup");
    realPipe = (int (*)(int[2]))dlsym(RTLD_NEXT, "pipe");
    realPipe2 = (int (*)(int[2], int))dlsym(RTLD_NEXT, "pipe2");
    realFork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    realDup = (int (*)(int))dlsym(RTLD_NEXT, "dup");
    realDup2 = (int (*)(int, int))dlsym(RTLD_NEXT, "dup2");
    realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    realFdopen = (FILE * (*)(int, const char*)) dlsym(RTLD_NEXT, "fdopen");
    realRead = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    realFree = (void (*)(void*))dlsym(RTLD_NEXT, "free");
    resolving = 0;
}

/* ---- the event log: raw system calls only, so that logging never comes back in here ---- */

static char* putText(char* at, const char* end, const char* text) {
    while (*text != '\0' && at < end)
        *at++ = *text++;
    return at;
}

static char* putNumber(char* at, const char* end, long value) {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? (unsigned long)-value : (unsigned long)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0 && at < end)
        *at++ = '-';
    while (n > 0 && at < end)
        *at++ = digits[--n];
    return at;
}

/* Appends "<role> <pid> <event>[ <name>][ <number>][ <verdict>]\n" as one write. */
static void logEvent(const char* event, const char* name, long number, const char* verdict) {
    if (shim.logPath[0] == '\0')
        return;
    int savedErrno = errno;
    char line[256] = {0};
    const char* end = line + sizeof line - 1;
    char* at = putText(line, end, roleNames[shim.role]);
    at = putText(at, end, " ");
    at = putNumber(at, end, (long)syscall(SYS_getpid));
    at = putText(at, end, " ");
    at = putText(at, end, event);
    if (name != NULL) {
        at = putText(at, end, " ");
        at = putText(at, end, name);
    }
    if (number >= 0) {
        at = putText(at, end, " ");
        at = putNumber(at, end, number);
    }
    if (verdict != NULL) {
        at = putText(at, end, " ");
        at = putText(at, end, verdict);
    }
    *at++ = '\n';
    long fd = syscall(SYS_openat, AT_FDCWD, shim.logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                      0644);
    if (fd >= 0) {
        (void)syscall(SYS_write, fd, line, (size_t)(at - line));
        (void)syscall(SYS_close, fd);
    }
    errno = savedErrno;
}

/* ---- blocks allocated by the executable's own code and not yet freed ---- */

static void* liveBlocks[1024];
static int liveOverflow;

static void track(void* p) {
    if (p == NULL)
        return;
    for (size_t i = 0; i < sizeof liveBlocks / sizeof liveBlocks[0]; i++) {
        if (liveBlocks[i] == NULL) {
            liveBlocks[i] = p;
            return;
        }
    }
    liveOverflow = 1;
}

static void untrack(void* p) {
    if (p == NULL)
        return;
    for (size_t i = 0; i < sizeof liveBlocks / sizeof liveBlocks[0]; i++) {
        if (liveBlocks[i] == p) {
            liveBlocks[i] = NULL;
            return;
        }
    }
}

/* ---- deciding ---- */

static int inObject(int index, const void* returnAddress) {
    uintptr_t at = (uintptr_t)returnAddress;
    return index < shim.objectCount && at >= shim.objects[index].start &&
           at < shim.objects[index].end;
}

static int fromOwnCode(const void* returnAddress) {
    return shim.active && inObject(0, returnAddress);
}

static int counted(const void* returnAddress) {
    if (fromOwnCode(returnAddress))
        return 1;
    return shim.active && shim.systemScope && inObject(1, returnAddress);
}

/* Counts a call made from the code in scope; true when this one is to fail, with errno set for
 * it. */
static int shouldFail(enum Call call, const void* returnAddress) {
    if (!counted(returnAddress))
        return 0;
    long n = ++shim.counts[call];
    int fail = shim.failCall == (int)call && shim.failRole == shim.role && shim.failNth == n;
    logEvent("call", kFaultCalls[call].name, n, fail ? "fail" : "pass");
    if (fail)
        errno = kFaultCalls[call].error;
    return fail;
}

#define CALLER __builtin_return_address(0)

/* A block that the executable's own code asked for is watched until it is freed. */
static void* tracked(void* p, const void* caller) {
    if (fromOwnCode(caller))
        track(p);
    return p;
}

/* ---- the interposed functions ---- */

SHIM_EXPORT void* malloc(size_t size) {
    if (realMalloc == NULL) {
        if (resolving)
            return bootstrapAlloc(size);
        resolve();
    }
    const void* caller = CALLER;
    if (shouldFail(CallMalloc, caller))
        return NULL;
    return tracked(realMalloc(size), caller);
}

SHIM_EXPORT void* calloc(size_t count, size_t size) {
    if (realCalloc == NULL) {
        if (resolving) {
            if (size != 0 && count > sizeof bootstrap / size)
                return NULL;
            return bootstrapAlloc(count * size); /* static storage: already zero */
        }
        resolve();
    }
    const void* caller = CALLER;
    if (shouldFail(CallCalloc, caller))
        return NULL;
    return tracked(realCalloc(count, size), caller);
}

SHIM_EXPORT void* realloc(void* old, size_t size) {
    if (realRealloc == NULL) {
        if (resolving)
            return old == NULL ? bootstrapAlloc(size) : NULL;
        resolve();
    }
    if (inBootstrap(old)) {
        void* p = realMalloc(size);
        if (p != NULL)
            memcpy(p, old, size < 256 ? size : 256); /* bootstrap blocks are small */
        return p;
    }
    const void* caller = CALLER;
    if (shouldFail(CallRealloc, caller))
        return NULL; /* `old` stays allocated, as after a real failure */
    void* p = realRealloc(old, size);
    if (p != NULL)
        untrack(old);
    return tracked(p, caller);
}

SHIM_EXPORT void free(void* p) {
    if (p == NULL || inBootstrap(p))
        return;
    resolve();
    if (realFree == NULL)
        return; /* a free while the functions are being found: kept */
    untrack(p);
    realFree(p);
}

SHIM_EXPORT char* strdup(const char* text) {
    resolve();
    const void* caller = CALLER;
    if (shouldFail(CallStrdup, caller))
        return NULL;
    return (char*)tracked(realStrdup(text), caller);
}

SHIM_EXPORT int pipe(int fds[2]) {
    resolve();
    if (shouldFail(CallPipe, CALLER))
        return -1;
    return realPipe(fds);
}

/* Counted as "pipe": the launcher makes its pipes close-on-exec through this one. */
SHIM_EXPORT int pipe2(int fds[2], int flags) {
    resolve();
    if (shouldFail(CallPipe, CALLER))
        return -1;
    return realPipe2(fds, flags);
}

SHIM_EXPORT pid_t fork(void) {
    resolve();
    if (shouldFail(CallFork, CALLER))
        return -1;
    pid_t pid = realFork();
    if (pid == 0 && shim.active) {
        /* A new process of the launch: it counts from 1 in the next role. */
        if (shim.role < 2)
            shim.role++;
        memset(shim.counts, 0, sizeof shim.counts);
        if (shim.alarmSeconds > 0)
            (void)alarm(shim.alarmSeconds); /* alarms are not inherited */
        logEvent("begin", NULL, -1, NULL);
    }
    return pid;
}

SHIM_EXPORT int dup(int fd) {
    resolve();
    if (shouldFail(CallDup, CALLER))
        return -1;
    return realDup(fd);
}

SHIM_EXPORT int dup2(int fd, int target) {
    resolve();
    if (shouldFail(CallDup2, CALLER))
        return -1;
    return realDup2(fd, target);
}

static int openWithMode(const void* caller, const char* path, int flags, mode_t mode) {
    resolve();
    if (shouldFail(CallOpen, caller))
        return -1;
    return realOpen(path, flags, mode);
}

/* open and open64 are one function; the mode is there only when the flags create a file. */
#define OPEN_WITH_MODE(path, flags)                                       \
    do {                                                                  \
        mode_t mode = 0;                                                  \
        if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
            va_list args;                                                 \
            va_start(args, flags);                                        \
            mode = (mode_t)va_arg(args, int);                             \
            va_end(args);                                                 \
        }                                                                 \
        return openWithMode(CALLER, path, flags, mode);                   \
    } while (0)

SHIM_EXPORT int open(const char* path, int flags, ...) { OPEN_WITH_MODE(path, flags); }

SHIM_EXPORT int open64(const char* path, int flags, ...) { OPEN_WITH_MODE(path, flags); }

SHIM_EXPORT FILE* fdopen(int fd, const char* mode) {
    resolve();
    if (shouldFail(CallFdopen, CALLER))
        return NULL;
    return realFdopen(fd, mode);
}

SHIM_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
    resolve();
    if (shouldFail(CallRead, CALLER))
        return -1;
    return realRead(fd, buffer, size);
}

SHIM_EXPORT ssize_t write(int fd, const void* buffer, size_t size) {
    resolve();
    if (shouldFail(CallWrite, CALLER))
        return -1;
    return realWrite(fd, buffer, size);
}

/* ---- start and end of a process ---- */

/* Records the loaded extent of the executable (always the first object) and of libc. */
static int findObjects(struct dl_phdr_info* info, size_t infoSize, void* unused) {
    (void)infoSize;
    (void)unused;
    const char* name = info->dlpi_name != NULL ? info->dlpi_name : "";
    const int first = shim.objectCount == 0 && *name == '\0';
    if (!first && strstr(name, "/libc.so") == NULL)
        return 0;
    if (shim.objectCount == 0 && !first)
        return 1; /* not what dl_iterate_phdr promises; count nothing */
    uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD)
            continue;
        uintptr_t from = info->dlpi_addr + segment->p_vaddr;
        if (from < start)
            start = from;
        if (from + segment->p_memsz > end)
            end = from + segment->p_memsz;
    }
    shim.objects[shim.objectCount].start = start;
    shim.objects[shim.objectCount].end = end;
    shim.objectCount++;
    return shim.objectCount == 2;
}

static int callOf(const char* name) {
    for (int i = 0; i < CallCount; i++) {
        if (strcmp(kFaultCalls[i].name, name) == 0)
            return i;
    }
    return -1;
}

__attribute__((constructor)) static void shimStart(void) {
    const char* exe = getenv("DORX_FAIL_EXE");
    char self[4096];
    long length = syscall(SYS_readlink, "/proc/self/exe", self, sizeof self - 1);
    if (exe == NULL || length < 0)
        return;
    self[length] = '\0';
    if (strcmp(self, exe) != 0)
        return;

    const char* log = getenv("DORX_FAIL_LOG");
    if (log != NULL && strlen(log) < sizeof shim.logPath)
        strcpy(shim.logPath, log);
    const char* call = getenv("DORX_FAIL_CALL");
    shim.failCall = call != NULL ? callOf(call) : -1;
    const char* nth = getenv("DORX_FAIL_NTH");
    shim.failNth = nth != NULL ? strtol(nth, NULL, 10) : 0;
    const char* role = getenv("DORX_FAIL_ROLE");
    shim.failRole = 0;
    for (int i = 0; i < 3; i++) {
        if (role != NULL && strcmp(role, roleNames[i]) == 0)
            shim.failRole = i;
    }
    const char* seconds = getenv("DORX_FAIL_ALARM");
    shim.alarmSeconds = seconds != NULL ? (unsigned)strtoul(seconds, NULL, 10) : 0;
    if (shim.alarmSeconds > 0)
        (void)alarm(shim.alarmSeconds);

    for (int fd = 0; fd < (int)sizeof shim.openAtStart; fd++)
        shim.openAtStart[fd] = syscall(SYS_fcntl, fd, F_GETFD) >= 0;
    const char* scope = getenv("DORX_FAIL_SCOPE");
    shim.systemScope = scope != NULL && strcmp(scope, "system") == 0;
    (void)dl_iterate_phdr(findObjects, NULL);
    shim.active = 1;
    logEvent("begin", NULL, -1, NULL);
}

__attribute__((destructor)) static void shimEnd(void) {
    if (!shim.active)
        return;
    long live = 0;
    for (size_t i = 0; i < sizeof liveBlocks / sizeof liveBlocks[0]; i++)
        live += liveBlocks[i] != NULL;
    if (live > 0 || liveOverflow)
        logEvent("leak", NULL, live, liveOverflow ? "overflow" : NULL);
    for (int fd = 0; fd < (int)sizeof shim.openAtStart; fd++) {
        if (!shim.openAtStart[fd] && syscall(SYS_fcntl, fd, F_GETFD) >= 0)
            logEvent("fd", NULL, fd, NULL);
    }
    logEvent("end", NULL, -1, NULL);
}
