/* The peak resident size of this process's own memory, in KiB, or -1. Read from VmHWM: unlike
 * getrusage, whose figure keeps the high-water mark of the memory that execve replaced (the
 * spawning benchmark's), it covers only what this program itself has touched. */
#ifndef BENCH_PEAK_RSS_H
#define BENCH_PEAK_RSS_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline long benchPeakRssKib(void) {
    char text[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* line = strstr(text, "\nVmHWM:");
    return line != NULL ? strtol(line + strlen("\nVmHWM:"), NULL, 10) : -1;
}

#endif
