// The diagnostic log alone: the one part of the core that the loaded libraries link.
#include "DorxLauncherLib.h"
#include "DorxLogRecords.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/auxv.h>
#include <unistd.h>

// The switch alone, whatever the mode.
static bool debugSwitchOn() {
    const char* debug = getenv("QUARNEL_DEBUG");  // read anew on every call
    return debug != nullptr && strcmp(debug, "true") == 0;
}

bool dorxLauncherSecureExecution() { return getauxval(AT_SECURE) != 0; }

bool dorxLauncherLogEnabled() { return debugSwitchOn() && !dorxLauncherSecureExecution(); }

static void writeRecord(const char* sourceFile, int line, const char* format, va_list args)
    DORX_PRINTF_LIKE(3, 0);

static void writeRecord(const char* sourceFile, int line, const char* format, va_list args) {
    int savedErrno = errno;
    const char* slash = strrchr(sourceFile, '/');
    const char* baseName = slash != nullptr ? slash + 1 : sourceFile;

    // A standard error whose reader is gone must not end the launch: SIGPIPE is held back while
    // the record is written and the one the writes raised is taken, whatever disposition the
    // runtime chose. A SIGPIPE pending from before stays pending.
    sigset_t pipeSignal, oldMask, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask) == 0;
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

    // Four separate writes, unbuffered stderr: records of several processes may interleave.
    fprintf(stderr, DORX_RECORD_PID_FORMAT, static_cast<int>(getpid()));
    fprintf(stderr, DORX_RECORD_PLACE_FORMAT, baseName, line);
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");

    if (masked) {
        const bool raised = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        if (raised && !pendingBefore) {
            const timespec now{0, 0};
            (void)sigtimedwait(&pipeSignal, nullptr, &now);
        }
        (void)pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }
    errno = savedErrno;
}

void dorxLauncherLog(const char* sourceFile, int line, const char* format, ...) {
    if (!dorxLauncherLogEnabled())
        return;
    va_list args;
    va_start(args, format);
    writeRecord(sourceFile, line, format, args);
    va_end(args);
}

void dorxLauncherLogPublic(const char* sourceFile, int line, const char* format, ...) {
    if (!debugSwitchOn())
        return;
    va_list args;
    va_start(args, format);
    writeRecord(sourceFile, line, format, args);
    va_end(args);
}
