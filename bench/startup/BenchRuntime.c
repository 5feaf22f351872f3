/* The start-up benchmark's runtime launch library: "QEL_Launch" returns at once. When
 * BENCH_LOG names a file it first appends one line for the run, so that every timed run
 * reports what it saw:
 *   <BENCH_LABEL> delta=<d> parent-rss-kib=<p> child-rss-kib=<c> <pkg=...>
 * where d is the parent's block address minus the child's (the rebasing delta). A caller that
 * is not a launcher (the floor program) gets "delta=- child-rss-kib=-".
 * A launch returns 2 when its block did not survive the move whole: an argument that lies
 * outside the parent's block (an entry left unrebased), a lost string or the variable unset. */
#include "BenchAbi.h"
#include "PeakRss.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static void appendLine(const char* path, const char* line, size_t length) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!write(fd, line, length); /* one write with O_APPEND: lines of runs never mix */
    close(fd);
}

/* Every argument lies in the block that holds the argument array, the launch's own strings
 * are where they belong, and the variable has been set. Nothing is scanned: the runtime is to
 * cost next to nothing whatever the block's size. */
static int arrivedWhole(int argc, char** argv) {
    const uintptr_t block = (uintptr_t)argv - BENCH_ARGV_OFFSET;
    if (!startsWith(argv[2], BENCH_ARG_BLOCK_SIZE))
        return 0;
    const size_t size = strtoul(argv[2] + strlen(BENCH_ARG_BLOCK_SIZE), NULL, 10);
    for (int i = 0; i < argc; i++) {
        const uintptr_t at = (uintptr_t)argv[i];
        if (at < block || at - block >= size)
            return 0;
    }
    const char* started = getenv("BENCH_STARTED");
    return strcmp(argv[0], "qel-arg") == 0 && startsWith(argv[3], BENCH_ARG_CHILD_RSS) &&
           startsWith(argv[4], BENCH_ARG_PACKAGE) && started != NULL && strcmp(started, "1") == 0;
}

__attribute__((visibility("default"))) int QEL_Launch(int argc, char** argv, void* arg3, void* arg4,
                                                      void* arg5, void* arg6, const char* arg7,
                                                      const char* arg8, const char* arg9,
                                                      const char* arg10, void* arg11, void* arg12,
                                                      void* arg13, void* arg14) {
    (void)arg3, (void)arg4, (void)arg5, (void)arg6, (void)arg7, (void)arg8;
    (void)arg9, (void)arg10, (void)arg11, (void)arg12, (void)arg13, (void)arg14;
    const int launched = argc > BENCH_FIXED_ARGS && startsWith(argv[1], BENCH_ARG_CHILD_BLOCK);
    if (launched && !arrivedWhole(argc, argv))
        return 2;
    const char* log = getenv("BENCH_LOG");
    if (log == NULL || *log == '\0')
        return 0;

    long parentRss = benchPeakRssKib();
    const char* label = getenv("BENCH_LABEL");
    char line[1024];
    int length;
    if (launched) {
        uint64_t child = strtoull(argv[1] + strlen(BENCH_ARG_CHILD_BLOCK), NULL, 16);
        uint64_t parent = (uint64_t)(uintptr_t)argv - BENCH_ARGV_OFFSET;
        long childRss = strtol(argv[3] + strlen(BENCH_ARG_CHILD_RSS), NULL, 10);
        length = snprintf(
            line, sizeof line, "%s delta=%lld parent-rss-kib=%ld child-rss-kib=%ld %s\n",
            label != NULL ? label : "-", (long long)(parent - child), parentRss, childRss, argv[4]);
    } else {
        length =
            snprintf(line, sizeof line, "%s delta=- parent-rss-kib=%ld child-rss-kib=- pkg=-\n",
                     label != NULL ? label : "-", parentRss);
    }
    if (length > 0 && (size_t)length < sizeof line)
        appendLine(log, line, (size_t)length);
    return 0;
}
