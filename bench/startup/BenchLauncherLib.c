/* The start-up benchmark's launcher library: builds a block of a chosen size with as little
 * work as a launcher library can do, so that the launcher's own cost stands out.
 *
 * Command line of the launcher that loads it: argv[1] is the block size in bytes (at least
 * what the strings need; 1024 when absent); then any of these words:
 *   shift  moves the child's block away from where the parent's copy will land, so that
 *          rebasing runs with a non-zero delta;
 *   text   makes the padding one long last argument instead of bytes no pointer refers to,
 *          so that whatever the launcher does per byte of string shows.
 *
 * The block: the header, the argument array at BENCH_ARGV_OFFSET, one variable
 * BENCH_STARTED=1, the strings, then the padding, which is written either way (a real library
 * fills its block). The arguments are "qel-arg", the child's block address, the block's size,
 * the child's peak resident size when the block was done, the package record it was given,
 * the launcher's whole command line, and with "text" the padding. The runtime launch library
 * is libbenchruntime.so beside this library. */
#define _GNU_SOURCE
#include "BenchAbi.h"
#include "PeakRss.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Fixed widths, so that the size is known before the values are. */
#define ADDRESS_DIGITS 16
#define SIZE_DIGITS 12
#define RSS_DIGITS 12

typedef struct Launch {
    int argc;
    char** argv;
    char* runtime;
    char pkgText[512];
    size_t wanted;
    int textPad;       /* 1 when the padding is the last argument */
    void* placeholder; /* held from create to release, so that the block lands elsewhere */
} Launch;

enum { FIXED_ARGS = BENCH_FIXED_ARGS, VARIABLES = 1 };
static const char QEL_ARG[] = "qel-arg";
static const char VAR_NAME[] = "BENCH_STARTED";
static const char VAR_VALUE[] = "1";

static size_t stringsSize(const Launch* launch) {
    size_t size = sizeof QEL_ARG + sizeof BENCH_ARG_CHILD_BLOCK + 2 + ADDRESS_DIGITS +
                  sizeof BENCH_ARG_BLOCK_SIZE + SIZE_DIGITS + sizeof BENCH_ARG_CHILD_RSS +
                  RSS_DIGITS + strlen(launch->pkgText) + 1 + strlen(launch->runtime) + 1 +
                  sizeof VAR_NAME + sizeof VAR_VALUE;
    for (int i = 0; i < launch->argc; i++)
        size += strlen(launch->argv[i]) + 1;
    return size;
}

static size_t pointersSize(const Launch* launch) {
    return (size_t)(FIXED_ARGS + launch->argc + launch->textPad + 2 * VARIABLES) * sizeof(char*);
}

static size_t blockSize(const Launch* launch) {
    /* With "text" the padding holds at least its terminator. */
    size_t least = BENCH_ARGV_OFFSET + pointersSize(launch) + stringsSize(launch) + launch->textPad;
    return launch->wanted > least ? launch->wanted : least;
}

static void releaseHandle(LauncherHandle handle) {
    Launch* launch = handle;
    free(launch->placeholder);
    free(launch->runtime);
    free(launch);
}

static int dataSize(LauncherHandle handle) {
    size_t size = blockSize(handle);
    return size > 0x7fffffff ? -1 : (int)size;
}

static char* put(char** at, const char* text) {
    char* start = *at;
    size_t length = strlen(text) + 1;
    memcpy(start, text, length);
    *at += length;
    return start;
}

static DorxlLauncherData* fillData(LauncherHandle handle, void* buffer, int size) {
    Launch* launch = handle;
    if (size < 0 || (size_t)size != blockSize(launch))
        return NULL;
    char* base = buffer;
    DorxlLauncherData* data = buffer;
    char** args = (char**)(base + BENCH_ARGV_OFFSET);
    char** names = args + FIXED_ARGS + launch->argc + launch->textPad;
    char** values = names + VARIABLES;
    char* strings = (char*)(values + VARIABLES);
    char* end = strings + stringsSize(launch);
    memset(end, 'p', (size_t)(base + size - end));

    data->qelLaunchArgc = FIXED_ARGS + launch->argc + launch->textPad;
    data->envVarCount = VARIABLES;
    data->qelLaunchArgv = args;
    data->envVarNames = names;
    data->envVarValues = values;
    args[0] = put(&strings, QEL_ARG);
    char address[64];
    snprintf(address, sizeof address, "%s0x%0*llx", BENCH_ARG_CHILD_BLOCK, ADDRESS_DIGITS,
             (unsigned long long)(uintptr_t)buffer);
    args[1] = put(&strings, address);
    char sizeText[64];
    snprintf(sizeText, sizeof sizeText, "%s%0*d", BENCH_ARG_BLOCK_SIZE, SIZE_DIGITS, size);
    args[2] = put(&strings, sizeText);
    /* Taken last: every page of the block has been written by now. */
    long rss = benchPeakRssKib();
    char rssText[64];
    snprintf(rssText, sizeof rssText, "%s%0*ld", BENCH_ARG_CHILD_RSS, RSS_DIGITS, rss);
    args[3] = put(&strings, rssText);
    args[4] = put(&strings, launch->pkgText);
    for (int i = 0; i < launch->argc; i++)
        args[FIXED_ARGS + i] = put(&strings, launch->argv[i]);
    data->qelLibPath = put(&strings, launch->runtime);
    names[0] = put(&strings, VAR_NAME);
    values[0] = put(&strings, VAR_VALUE);
    if (launch->textPad) {
        base[size - 1] = '\0';
        args[FIXED_ARGS + launch->argc] = end;
    }
    return strings == end ? data : NULL;
}

static DorxlLauncherAPI api = {releaseHandle, dataSize, fillData};

EXPORT DorxlLauncherAPI* dorxLauncherGetAPI(void) { return &api; }

/* libbenchruntime.so in this library's own directory. */
static char* runtimePath(void) {
    Dl_info self;
    if (dladdr((void*)dorxLauncherGetAPI, &self) == 0 || self.dli_fname == NULL)
        return NULL;
    const char* slash = strrchr(self.dli_fname, '/');
    size_t dirLength = slash != NULL ? (size_t)(slash - self.dli_fname) : 1;
    static const char name[] = "/libbenchruntime.so";
    char* path = malloc(dirLength + sizeof name);
    if (path == NULL)
        return NULL;
    memcpy(path, slash != NULL ? self.dli_fname : ".", dirLength);
    memcpy(path + dirLength, name, sizeof name);
    return path;
}

EXPORT LauncherHandle dorxLauncherCreate(const PackageDesc* pkg, int argc, char** argv) {
    Launch* launch = calloc(1, sizeof *launch);
    if (launch == NULL)
        return NULL;
    launch->argc = argc;
    launch->argv = argv;
    launch->wanted = argc > 1 ? strtoull(argv[1], NULL, 10) : 1024;
    snprintf(launch->pkgText, sizeof launch->pkgText, "%s%s|%d", BENCH_ARG_PACKAGE,
             pkg->name != NULL ? pkg->name : "(null)", (int)pkg->type);
    launch->runtime = runtimePath();
    if (launch->runtime == NULL) {
        releaseHandle(launch);
        return NULL;
    }
    /* The parent allocates its copy where the allocator's first fit is; in the child an
     * untouched placeholder of the same size takes that place (for a large block the gap
     * that a mapping would fill, for a small one the heap's free space), so the child's
     * block lies elsewhere. */
    int shift = 0;
    for (int i = 2; i < argc; i++) {
        shift = shift || strcmp(argv[i], "shift") == 0;
        launch->textPad = launch->textPad || strcmp(argv[i], "text") == 0;
    }
    if (shift)
        launch->placeholder = malloc(blockSize(launch));
    return launch;
}
