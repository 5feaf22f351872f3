// Launcher core: the diagnostic log, the launch data block and the boundary to the
// two loaded libraries (the launcher library and the runtime launch library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

extern "C" {

// Launch data header. Its arrays and strings follow it inside the same malloc block of
// `size` bytes, and every pointer in it points into that block (see dorxLauncherRebase).
struct DorxlLauncherData {
    char* qelLibPath;
    int32_t qelLaunchArgc;
    int32_t envVarCount;
    char** qelLaunchArgv;
    char** envVarNames;
    char** envVarValues;
};

typedef void* LauncherHandle;

// Operation table handed out by the launcher library; the slot order is binding.
struct DorxlLauncherAPI {
    void (*releaseHandle)(LauncherHandle handle);
    int (*dataSize)(LauncherHandle handle);
    DorxlLauncherData* (*fillData)(LauncherHandle handle, void* buffer, int size);
};

enum PackageType : int32_t {
    PackageTypeNone = 0,
    PackageTypeRpm = 1,
    PackageTypeDeb = 2,
};

// The owning package. A copy of it crosses to the launcher library's "dorxLauncherCreate".
struct PackageDesc {
    char* name;    // heap string owned by the record that holds it, or null
    int32_t type;  // a PackageType value
};

// "dorxLauncherGetAPI": the table, valid while the library is loaded, or null.
typedef DorxlLauncherAPI* (*DorxLauncherGetApiFn)(void);
// "dorxLauncherCreate": a handle, or null. The package record and its name stay valid only
// until the handle has been released.
typedef LauncherHandle (*DorxLauncherCreateFn)(const PackageDesc* pkg, int argc, char** argv);

// "QEL_Launch" of the runtime launch library. The launcher passes zero for every argument
// typed void* here; they are pointer-wide so that a callee reading either an int or a
// pointer from a stack slot sees a clean zero.
typedef int (*QelLaunchFn)(int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6,
                           const char* arg7, const char* arg8, const char* arg9, const char* arg10,
                           void* arg11, void* arg12, void* arg13, void* arg14);

}  // extern "C"

// These records cross a library boundary, and the block crosses a pipe, byte for byte.
static_assert(sizeof(void*) == 8, "64-bit pointers only");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian only");
static_assert(std::is_standard_layout_v<DorxlLauncherData>);
static_assert(std::is_trivially_copyable_v<DorxlLauncherData>);
static_assert(offsetof(DorxlLauncherData, qelLibPath) == 0);
static_assert(offsetof(DorxlLauncherData, qelLaunchArgc) == 8);
static_assert(offsetof(DorxlLauncherData, envVarCount) == 12);
static_assert(offsetof(DorxlLauncherData, qelLaunchArgv) == 16);
static_assert(offsetof(DorxlLauncherData, envVarNames) == 24);
static_assert(offsetof(DorxlLauncherData, envVarValues) == 32);
static_assert(sizeof(DorxlLauncherData) == 40, "the header is exactly 40 bytes");

// Only the first three slots are called; the library may have more, so pin offsets, not size.
static_assert(offsetof(DorxlLauncherAPI, releaseHandle) == 0 * sizeof(void*));
static_assert(offsetof(DorxlLauncherAPI, dataSize) == 1 * sizeof(void*));
static_assert(offsetof(DorxlLauncherAPI, fillData) == 2 * sizeof(void*));

static_assert(std::is_standard_layout_v<PackageDesc>);
static_assert(sizeof(PackageType) == 4);
static_assert(offsetof(PackageDesc, name) == 0);
static_assert(offsetof(PackageDesc, type) == 8);
static_assert(sizeof(PackageDesc) == 16);

#define DORX_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Writes one record to stderr when QUARNEL_DEBUG is exactly "true"; never changes errno.
void dorxLauncherLog(const char* sourceFile, int line, const char* format, ...)
    DORX_PRINTF_LIKE(3, 4);

#define DORX_LOG(...) dorxLauncherLog(__FILE__, __LINE__, __VA_ARGS__)

// Has the launcher library build the launch data. Returns a malloc block that the caller
// frees, or null (only a failed allocation is logged). The handle is released on every path
// unless it is null; *sizeOut is written only when a block is returned.
DorxlLauncherData* dorxLauncherCreateDorxlLauncherData(DorxlLauncherAPI* api, LauncherHandle handle,
                                                       int32_t* sizeOut);

// Logs the launch data, sets its environment variables and calls `launch`; returns its result.
int dorxLauncherStartDorx(const DorxlLauncherData* data, QelLaunchFn launch);

// Checks that a block of `size` bytes keeps the block invariants when its pointers are read as
// addresses in memory where the block lies at `blockAddress`: the sender's address for a block
// as received, its own address once rebased. Logs the failed check and returns false otherwise.
bool dorxLauncherCheckDorxlLauncherData(const DorxlLauncherData* data, int32_t size,
                                        uint64_t blockAddress);

// What the parent does with a block received from `childAddress`: checks it there, rebases it,
// and checks it again where it lies now, since entries that share bytes with each other or with
// strings change under the rebase. True when the block may be followed through its pointers;
// false after logging the failed check.
bool dorxLauncherAcceptDorxlLauncherData(DorxlLauncherData* data, int32_t size,
                                         uint64_t childAddress);

// Moves every pointer of a block copied from `childAddress` to where `data` lies now. Runs once
// per copy; wraps in 64-bit arithmetic and tests nothing.
void dorxLauncherRebaseDorxlLauncherData(DorxlLauncherData* data, uint64_t childAddress);

// Entry i of one of a block's arrays. The launcher library chooses the arrays' alignment, so the
// entry is loaded bytewise rather than through a possibly misaligned char**.
inline char* dorxLauncherArrayEntry(char* const* array, int32_t i) {
    char* entry;
    std::memcpy(&entry, reinterpret_cast<const char*>(array) + static_cast<size_t>(i) * sizeof entry,
                sizeof entry);
    return entry;
}

// Runs `fn` on every path out of the enclosing scope.
template <typename F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_)
            fn_();
    }
    void dismiss() { armed_ = false; }

private:
    F fn_;
    bool armed_ = true;
};

// For memory from malloc, calloc, realloc or strdup.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;
using CString = MallocPtr<char>;
