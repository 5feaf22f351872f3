/* The start-up benchmark's own conventions on top of the launcher's library boundary, which its
 * C programs and libraries take from the launcher's C header. */
#ifndef BENCH_ABI_H
#define BENCH_ABI_H

#include "DorxLauncherAbi.h"

#include <stddef.h>

/* The benchmark's launcher library puts the argument array right after the header, so the
 * runtime finds the parent's block address from the argument vector it is handed. */
#define BENCH_ARGV_OFFSET ((size_t)sizeof(DorxlLauncherData))

/* Arguments 1 to 4 of every block the benchmark's launcher library builds; the launcher's own
 * command line follows them. */
#define BENCH_ARG_CHILD_BLOCK "child-block="
#define BENCH_ARG_BLOCK_SIZE "block-size="
#define BENCH_ARG_CHILD_RSS "child-rss-kib="
#define BENCH_ARG_PACKAGE "pkg="
#define BENCH_FIXED_ARGS 5

#endif
