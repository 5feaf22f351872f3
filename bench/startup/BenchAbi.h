/* The launcher's library boundary in C, for the start-up benchmark's own programs and
 * libraries: the launch data header, the package record and the launcher library's table.
 * The layout is a wire format; the asserts pin it to the launcher's. */
#ifndef BENCH_ABI_H
#define BENCH_ABI_H

#include <stddef.h>
#include <stdint.h>

typedef struct DorxlLauncherData {
    char* qelLibPath;
    int32_t qelLaunchArgc;
    int32_t envVarCount;
    char** qelLaunchArgv;
    char** envVarNames;
    char** envVarValues;
} DorxlLauncherData;

typedef struct PackageDesc {
    char* name;
    int32_t type;
} PackageDesc;

typedef void* LauncherHandle;

typedef struct DorxlLauncherAPI {
    void (*releaseHandle)(LauncherHandle handle);
    int (*dataSize)(LauncherHandle handle);
    DorxlLauncherData* (*fillData)(LauncherHandle handle, void* buffer, int size);
} DorxlLauncherAPI;

typedef DorxlLauncherAPI* (*DorxLauncherGetApiFn)(void);
typedef LauncherHandle (*DorxLauncherCreateFn)(const PackageDesc* pkg, int argc, char** argv);
typedef int (*QelLaunchFn)(int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6,
                           const char* arg7, const char* arg8, const char* arg9, const char* arg10,
                           void* arg11, void* arg12, void* arg13, void* arg14);

_Static_assert(sizeof(DorxlLauncherData) == 40, "the header is exactly 40 bytes");
_Static_assert(offsetof(DorxlLauncherData, qelLaunchArgc) == 8, "header layout");
_Static_assert(offsetof(DorxlLauncherData, envVarCount) == 12, "header layout");
_Static_assert(offsetof(DorxlLauncherData, qelLaunchArgv) == 16, "header layout");
_Static_assert(offsetof(DorxlLauncherData, envVarNames) == 24, "header layout");
_Static_assert(offsetof(DorxlLauncherData, envVarValues) == 32, "header layout");
_Static_assert(sizeof(PackageDesc) == 16 && offsetof(PackageDesc, type) == 8, "record layout");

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
