/* The library boundary as a C launcher library or runtime sees it: DorxLauncherAbi.h compiled as
 * C11, where its own asserts pin the layout a second time, and what a C implementer writes
 * against it checked here too. Built in every preset; it has no code of its own. */
#include "DorxLauncherAbi.h"

#include <stdalign.h>
#include <stddef.h>

_Static_assert(alignof(DorxlLauncherData) == 8, "the header is 8-byte aligned");
_Static_assert(sizeof(((DorxlLauncherData*)0)->qelLaunchArgc) == 4, "counts are 32 bits wide");
_Static_assert(sizeof(((DorxlLauncherData*)0)->envVarCount) == 4, "counts are 32 bits wide");
_Static_assert(sizeof(DorxlLauncherAPI) >= 3 * sizeof(void*), "the table holds the three slots");
_Static_assert(sizeof(LauncherHandle) == sizeof(void*), "the handle is a pointer");
_Static_assert(PackageTypeNone == 0 && PackageTypeRpm == 1 && PackageTypeDeb == 2,
               "the package types' values");

/* A C library defines its entry points with exactly the types the launcher calls them through. */
static DorxlLauncherAPI* getApi(void) { return NULL; }
static LauncherHandle create(const PackageDesc* pkg, int argc, char** argv) {
    (void)pkg;
    (void)argc;
    (void)argv;
    return NULL;
}
static int launch(int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6,
                  const char* arg7, const char* arg8, const char* arg9, const char* arg10,
                  void* arg11, void* arg12, void* arg13, void* arg14) {
    (void)argc, (void)argv, (void)arg3, (void)arg4, (void)arg5, (void)arg6, (void)arg7;
    (void)arg8, (void)arg9, (void)arg10, (void)arg11, (void)arg12, (void)arg13, (void)arg14;
    return 0;
}

/* Referenced, so that a mismatch of a typedef with its definition is a compile error. */
const struct {
    DorxLauncherGetApiFn getApi;
    DorxLauncherCreateFn create;
    QelLaunchFn launch;
} dorxAbiLayoutEntryPoints = {getApi, create, launch};
