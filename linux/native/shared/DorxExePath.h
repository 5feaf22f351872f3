// What /proc/self/exe names, for the launcher and the launcher library alike.
#pragma once

#include <cstddef>
#include <cstring>
#include <sys/stat.h>

// The length of the link text `path` (`length` bytes, NUL-terminated) that names the running
// executable's file. An executable replaced while it starts (a package upgrade) reads as
// "<path> (deleted)", and the suffix is not part of the name; a file that really has that name
// and is the running executable keeps it.
inline size_t dorxExePathLength(const char* path, size_t length) {
    static const char deleted[] = " (deleted)";
    const size_t deletedLength = sizeof deleted - 1;
    if (length <= deletedLength ||
        memcmp(path + length - deletedLength, deleted, deletedLength) != 0)
        return length;
    struct stat running, named;
    if (stat("/proc/self/exe", &running) == 0 && stat(path, &named) == 0 &&
        running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return length;
    return length - deletedLength;
}
