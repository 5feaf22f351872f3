// The diagnostic log alone: the one part of the core that the loaded libraries link.
#include "DorxLauncherLib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void dorxLauncherLog(const char* sourceFile, int line, const char* format, ...) {
    const char* debug = getenv("QUARNEL_DEBUG");  // read anew on every call
    if (debug == nullptr || strcmp(debug, "true") != 0)
        return;

    int savedErrno = errno;
    const char* slash = strrchr(sourceFile, '/');
    const char* baseName = slash != nullptr ? slash + 1 : sourceFile;

    // Four separate writes, unbuffered stderr: records of several processes may interleave.
    fprintf(stderr, "[%d]: ", static_cast<int>(getpid()));
    fprintf(stderr, "%s:%d: ", baseName, line);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\n");
    errno = savedErrno;
}
