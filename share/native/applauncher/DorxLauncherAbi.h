/* The launcher's library boundary, for C and C++ alike: the launch data header, the package
 * record, the launcher library's table and the entry points' types. The records cross a library
 * boundary, and the block crosses a pipe, byte for byte: the asserts pin every offset. */
#ifndef DORX_LAUNCHER_ABI_H
#define DORX_LAUNCHER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Launch data header. Its arrays and strings follow it inside the same malloc block of `size`
 * bytes, and every pointer in it points into that block (the parent checks that with
 * dorxLauncherCheckDorxlLauncherData). */
typedef struct DorxlLauncherData {
    char* qelLibPath;
    int32_t qelLaunchArgc;
    int32_t envVarCount;
    char** qelLaunchArgv;
    char** envVarNames;
    char** envVarValues;
} DorxlLauncherData;

typedef void* LauncherHandle;

/* Operation table handed out by the launcher library; the slot order is binding. */
typedef struct DorxlLauncherAPI {
    void (*releaseHandle)(LauncherHandle handle);
    int (*dataSize)(LauncherHandle handle);
    DorxlLauncherData* (*fillData)(LauncherHandle handle, void* buffer, int size);
} DorxlLauncherAPI;

#ifdef __cplusplus
enum PackageType : int32_t {
#else
enum PackageType {
#endif
    PackageTypeNone = 0,
    PackageTypeRpm = 1,
    PackageTypeDeb = 2,
};

/* The owning package. A copy of it crosses to the launcher library's "dorxLauncherCreate". */
typedef struct PackageDesc {
    char* name;   /* heap string owned by the record that holds it, or null */
    int32_t type; /* a PackageType value */
} PackageDesc;

/* "dorxLauncherGetAPI": the table, valid while the library is loaded, or null. */
typedef DorxlLauncherAPI* (*DorxLauncherGetApiFn)(void);
/* "dorxLauncherCreate": a handle, or null. The package record and its name stay valid only
 * until the handle has been released. */
typedef LauncherHandle (*DorxLauncherCreateFn)(const PackageDesc* pkg, int argc, char** argv);

/* "QEL_Launch" of the runtime launch library. The launcher passes zero for every argument
 * typed void* here; they are pointer-wide so that a callee reading either an int or a
 * pointer from a stack slot sees a clean zero. */
typedef int (*QelLaunchFn)(int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6,
                           const char* arg7, const char* arg8, const char* arg9, const char* arg10,
                           void* arg11, void* arg12, void* arg13, void* arg14);
/* Right before it calls "QEL_Launch" or "QEL_Describe", the launcher sets this variable to the
 * names of the launch data's variables that it has set, one per line, replacing any value of the
 * caller's: the runtime tells by it the packager's variables from the caller's. */
#define DORX_LAUNCH_VARIABLES_VAR "DORX_RUNTIME_LAUNCH_VARIABLES"

/* "QEL_Describe", optional beside "QEL_Launch" and called with the same arguments: prints on
 * standard output, as "name: value" lines, what the application would see, without running
 * any of its code; returns 0 when it could. applauncher-check calls it in a child of its own. */
typedef QelLaunchFn QelDescribeFn;

#ifdef __cplusplus
} /* extern "C" */
#define DORX_ABI_ASSERT(condition, why) static_assert(condition, why)
#else
#define DORX_ABI_ASSERT(condition, why) _Static_assert(condition, why)
#endif

DORX_ABI_ASSERT(sizeof(void*) == 8, "64-bit pointers only");
DORX_ABI_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian only");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, qelLibPath) == 0, "header layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, qelLaunchArgc) == 8, "header layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, envVarCount) == 12, "header layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, qelLaunchArgv) == 16, "header layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, envVarNames) == 24, "header layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherData, envVarValues) == 32, "header layout");
DORX_ABI_ASSERT(sizeof(DorxlLauncherData) == 40, "the header is exactly 40 bytes");

/* Only the first three slots are called; the library may have more, so pin offsets, not size. */
DORX_ABI_ASSERT(offsetof(DorxlLauncherAPI, releaseHandle) == 0 * sizeof(void*), "table layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherAPI, dataSize) == 1 * sizeof(void*), "table layout");
DORX_ABI_ASSERT(offsetof(DorxlLauncherAPI, fillData) == 2 * sizeof(void*), "table layout");

DORX_ABI_ASSERT(sizeof(enum PackageType) == 4, "package type width");
DORX_ABI_ASSERT(offsetof(PackageDesc, name) == 0, "package record layout");
DORX_ABI_ASSERT(offsetof(PackageDesc, type) == 8, "package record layout");
DORX_ABI_ASSERT(sizeof(PackageDesc) == 16, "package record layout");

#undef DORX_ABI_ASSERT

#endif /* DORX_LAUNCHER_ABI_H */
