// Launcher core: the diagnostic log, the launch data block and the boundary to the
// two loaded libraries (the launcher library and the runtime launch library), whose records are
// in DorxLauncherAbi.h.
#pragma once

#include "DorxLauncherAbi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

// The records cross a library boundary; in C++ they are also plain data to copy.
static_assert(std::is_standard_layout_v<DorxlLauncherData>);
static_assert(std::is_trivially_copyable_v<DorxlLauncherData>);
static_assert(std::is_standard_layout_v<PackageDesc>);

#define DORX_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Writes one record to stderr when QUARNEL_DEBUG is exactly "true"; never changes errno.
void dorxLauncherLog(const char* sourceFile, int line, const char* format, ...)
    DORX_PRINTF_LIKE(3, 4);

#define DORX_LOG(...) dorxLauncherLog(__FILE__, __LINE__, __VA_ARGS__)

// Whether records are written now: checks whose only outcome is a record can be skipped.
bool dorxLauncherLogEnabled();

// Whether the process gained privileges at exec (setuid, setgid, file capabilities): the
// kernel's secure-execution mode (AT_SECURE), inherited by forked children. In that mode
// dorxLauncherLog writes nothing: the records would show the invoking user what the privileges
// read (the configuration, the launch data, the package managers' answers).
bool dorxLauncherSecureExecution();

// A record that holds nothing read with the privileges (the mode's own notice, the owner package
// and launcher library chosen, a refused file and the rule it broke): written as dorxLauncherLog
// writes it, in secure-execution mode too.
void dorxLauncherLogPublic(const char* sourceFile, int line, const char* format, ...)
    DORX_PRINTF_LIKE(3, 4);

#define DORX_LOG_PUBLIC(...) dorxLauncherLogPublic(__FILE__, __LINE__, __VA_ARGS__)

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
    std::memcpy(&entry,
                reinterpret_cast<const char*>(array) + static_cast<size_t>(i) * sizeof entry,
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
    ~ScopeExit() { fn_(); }

private:
    F fn_;
};

// For memory from malloc, calloc, realloc or strdup.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;
using CString = MallocPtr<char>;
