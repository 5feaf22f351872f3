#include "DorxLauncherLib.h"

#include <cerrno>
#include <cstring>

DorxlLauncherData* dorxLauncherCreateDorxlLauncherData(DorxlLauncherAPI* api, LauncherHandle handle,
                                                       int32_t* sizeOut) {
    if (handle == nullptr)
        return nullptr;
    // Declared before the release guard, so that a failed attempt's buffer is freed only after
    // the handle has been released.
    MallocPtr<void> buffer;
    // The handle is released exactly once, after every other call on the table.
    ScopeExit release([&] { api->releaseHandle(handle); });

    int size = api->dataSize(handle);
    if (size <= 0)
        return nullptr;

    buffer.reset(malloc(static_cast<size_t>(size)));
    if (!buffer) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    DorxlLauncherData* data = api->fillData(handle, buffer.get(), size);
    if (data == nullptr)
        return nullptr;  // the buffer is freed after the release above has run
    if (sizeOut != nullptr)
        *sizeOut = size;
    (void)buffer.release();  // the block is the buffer itself, and the caller's now
    return data;
}

// Sets DORX_LAUNCH_VARIABLES_VAR to the names of the block's variables that hold the block's
// values now. A name left out is taken for the caller's and filtered by the runtime, so a list
// too long for the buffer (the parent allocates nothing but the block) is cut, with a record.
static void setLaunchVariables(const DorxlLauncherData* data) {
    char names[32768];
    size_t used = 0;
    for (int32_t i = 0; i < data->envVarCount; i++) {
        const char* name = dorxLauncherArrayEntry(data->envVarNames, i);
        const char* value = getenv(name);
        // Not set (a refused name), or replaced by a later entry of the same name.
        if (*name == '\0' || strchr(name, '=') != nullptr || value == nullptr ||
            strcmp(value, dorxLauncherArrayEntry(data->envVarValues, i)) != 0)
            continue;
        const size_t length = strlen(name);
        if (used + length + 1 >= sizeof names) {
            DORX_LOG("%s: no room for the variables from %s on", DORX_LAUNCH_VARIABLES_VAR, name);
            break;
        }
        memcpy(names + used, name, length);
        used += length;
        names[used++] = '\n';
    }
    names[used] = '\0';
    if (setenv(DORX_LAUNCH_VARIABLES_VAR, names, 1) != 0) {
        DORX_LOG("setenv %s: %s", DORX_LAUNCH_VARIABLES_VAR, strerror(errno));
        (void)unsetenv(DORX_LAUNCH_VARIABLES_VAR);
    }
}

int dorxLauncherStartDorx(const DorxlLauncherData* data, QelLaunchFn launch) {
    DORX_LOG("qel lib: [%s]", data->qelLibPath);
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        DORX_LOG("qel arg[%d]: [%s]", i, dorxLauncherArrayEntry(data->qelLaunchArgv, i));
    for (int32_t i = 0; i < data->envVarCount; i++)
        DORX_LOG("env var[%d]: %s=[%s]", i, dorxLauncherArrayEntry(data->envVarNames, i),
                 dorxLauncherArrayEntry(data->envVarValues, i));

    // Only now: a variable set here may switch the log on for the records that follow.
    for (int32_t i = 0; i < data->envVarCount; i++) {
        const char* name = dorxLauncherArrayEntry(data->envVarNames, i);
        if (setenv(name, dorxLauncherArrayEntry(data->envVarValues, i), 1) != 0)
            DORX_LOG("setenv(%d) failed", i);
    }
    setLaunchVariables(data);

    static const char empty[] = "";
    static const char pesk[] = "pesk";
    return launch(data->qelLaunchArgc, data->qelLaunchArgv, nullptr, nullptr, nullptr, nullptr,
                  empty, empty, pesk, pesk, nullptr, nullptr, nullptr, nullptr);
}

// Pointers inside a received block are read and written through memcpy: the arrangement and
// alignment of the arrays are the launcher library's choice.
static uint64_t loadWord(const void* at) {
    uint64_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

static void addToWord(void* at, uint64_t delta) {
    uint64_t value = loadWord(at) + delta;
    memcpy(at, &value, sizeof value);
}

void dorxLauncherRebaseDorxlLauncherData(DorxlLauncherData* data, uint64_t childAddress) {
    const uint64_t delta = reinterpret_cast<uintptr_t>(data) - childAddress;  // wraps by definition
    char* base = reinterpret_cast<char*>(data);
    addToWord(base + offsetof(DorxlLauncherData, qelLibPath), delta);
    addToWord(base + offsetof(DorxlLauncherData, qelLaunchArgv), delta);
    addToWord(base + offsetof(DorxlLauncherData, envVarNames), delta);
    addToWord(base + offsetof(DorxlLauncherData, envVarValues), delta);

    // Entries past a count (such as a closing null) are left alone.
    auto* argv = reinterpret_cast<char*>(data->qelLaunchArgv);
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        addToWord(argv + static_cast<size_t>(i) * sizeof(char*), delta);
    auto* names = reinterpret_cast<char*>(data->envVarNames);
    auto* values = reinterpret_cast<char*>(data->envVarValues);
    for (int32_t i = 0; i < data->envVarCount; i++) {
        addToWord(names + static_cast<size_t>(i) * sizeof(char*), delta);
        addToWord(values + static_cast<size_t>(i) * sizeof(char*), delta);
    }
}

namespace {

// Offsets into a block, computed from addresses where the block lies at `blockAddress`.
struct BlockView {
    const char* bytes;
    uint64_t size;
    uint64_t blockAddress;
    // One past the block's last NUL byte (0 when it holds none): a string is terminated inside
    // the block exactly when it starts before that, so no string is scanned, however many
    // entries share it.
    uint64_t terminatedBefore;

    // The offset of a sender's pointer, or `size` (never valid) when it lies outside.
    uint64_t offsetOf(uint64_t pointer) const {
        uint64_t offset = pointer - blockAddress;
        return offset < size ? offset : size;
    }
    bool holdsString(uint64_t pointer) const {
        uint64_t offset = offsetOf(pointer);
        return offset < terminatedBefore;
    }
    // A counted array lies after the header: an entry on a header field would be moved a second
    // time by the rebase, or change the count or array that the rebase is running through.
    bool holdsArray(uint64_t pointer, int32_t count) const {
        uint64_t offset = offsetOf(pointer);
        return offset < size && (count == 0 || offset >= sizeof(DorxlLauncherData)) &&
               static_cast<uint64_t>(count) * sizeof(char*) <= size - offset;
    }
    // Every counted entry of the array at `pointer` is a string inside the block.
    bool holdsStrings(uint64_t pointer, int32_t count) const {
        const char* array = bytes + offsetOf(pointer);
        for (int32_t i = 0; i < count; i++) {
            if (!holdsString(loadWord(array + static_cast<size_t>(i) * sizeof(char*))))
                return false;
        }
        return true;
    }
};

}  // namespace

bool dorxLauncherCheckDorxlLauncherData(const DorxlLauncherData* data, int32_t size,
                                        uint64_t blockAddress) {
    if (size < static_cast<int32_t>(sizeof(DorxlLauncherData))) {
        DORX_LOG("launch data: block of %d bytes is shorter than its header", size);
        return false;
    }
    if (data->qelLaunchArgc < 0 || data->envVarCount < 0) {
        DORX_LOG("launch data: negative count (%d arguments, %d variables)", data->qelLaunchArgc,
                 data->envVarCount);
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto* lastNul = static_cast<const char*>(memrchr(bytes, '\0', static_cast<size_t>(size)));
    const BlockView block{bytes, static_cast<uint64_t>(size), blockAddress,
                          lastNul != nullptr ? static_cast<uint64_t>(lastNul - bytes) + 1 : 0};
    const uint64_t libPath = reinterpret_cast<uintptr_t>(data->qelLibPath);
    const uint64_t argv = reinterpret_cast<uintptr_t>(data->qelLaunchArgv);
    const uint64_t names = reinterpret_cast<uintptr_t>(data->envVarNames);
    const uint64_t values = reinterpret_cast<uintptr_t>(data->envVarValues);
    if (!block.holdsString(libPath)) {
        DORX_LOG("launch data: runtime library path outside the block");
        return false;
    }
    if (!block.holdsArray(argv, data->qelLaunchArgc) ||
        !block.holdsArray(names, data->envVarCount) ||
        !block.holdsArray(values, data->envVarCount)) {
        DORX_LOG("launch data: array outside the block");
        return false;
    }
    if (!block.holdsStrings(argv, data->qelLaunchArgc) ||
        !block.holdsStrings(names, data->envVarCount) ||
        !block.holdsStrings(values, data->envVarCount)) {
        DORX_LOG("launch data: string outside the block or not terminated");
        return false;
    }
    return true;
}

bool dorxLauncherAcceptDorxlLauncherData(DorxlLauncherData* data, int32_t size,
                                         uint64_t childAddress) {
    if (!dorxLauncherCheckDorxlLauncherData(data, size, childAddress))
        return false;
    dorxLauncherRebaseDorxlLauncherData(data, childAddress);
    return dorxLauncherCheckDorxlLauncherData(data, size, reinterpret_cast<uintptr_t>(data));
}
