// A launcher library whose block breaks one invariant, chosen through HARDENING_BLOCK:
//   valid          a well-formed block (the default), so a failure is the break's alone
//   lib-outside    the runtime library path points past the block
//   arg-outside    an argument entry points before the block
//   argc-negative  a negative argument count
//   unterminated   the last string has no terminator inside the block
//   short          a block of 24 bytes, shorter than the header
//   unaligned      a well-formed block with one variable, HARDENING_SEEN=unaligned, whose
//                  name and value arrays start at odd offsets (the argument array stays
//                  aligned: the runtime receives it as a char**)
//   shared-arrays  one variable whose value array is its name array: every check of the block
//                  as sent passes, but the rebase moves the shared entry twice, so only the
//                  check after it can refuse the block
//   stop-parent    a valid block of HARDENING_PAD extra bytes (default 4 MiB); before it is
//                  sent, the pids go to the file HARDENING_PIDS ("child=", "parent=") and the
//                  receiving parent is stopped, so that a test can act in mid-transfer
// The runtime library path is FAKE_RUNTIME_LIB; the arguments are "qel-arg" and the launcher's
// command line.
#include "DorxLauncherLib.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Request {
    std::string mode;
    std::string runtime;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    size_t pad = 0;
    void* ballast = nullptr;  // malloc'ed, freed with the request
};

std::string envOr(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

size_t stringBytes(const Request& r) {
    size_t size = r.runtime.size() + 1;
    for (const std::string& arg : r.args)
        size += arg.size() + 1;
    for (const auto& [name, value] : r.env)
        size += name.size() + 1 + value.size() + 1;
    return size;
}

// Bytes between the argument array and the variable arrays.
size_t skewOf(const Request& r) { return r.mode == "unaligned" ? 1 : 0; }

size_t arrayBytes(const Request& r) {
    return (r.args.size() + 2 * r.env.size()) * sizeof(char*) + skewOf(r);
}

int dataSize(LauncherHandle handle) {
    Request& r = *static_cast<Request*>(handle);
    if (r.mode == "short")
        return 24;
    const size_t size = sizeof(DorxlLauncherData) + arrayBytes(r) + stringBytes(r) + r.pad;
    // The parent's copy is the first allocation of this size after the fork; an allocator that
    // hands the child's block the same place makes the rebase move nothing. Holding that place
    // here puts the child's block elsewhere, so the shared entry really is moved twice.
    if (r.mode == "shared-arrays" && r.ballast == nullptr)
        r.ballast = malloc(size);
    return static_cast<int>(size);
}

// Header, argument array, name and value arrays, then the strings: the runtime path, the
// arguments, the names and values; the padding last. Empty variable arrays point at the
// strings, inside the block.
DorxlLauncherData* fillData(LauncherHandle handle, void* buffer, int size) {
    const Request& r = *static_cast<Request*>(handle);
    char* base = static_cast<char*>(buffer);
    memset(base, 0, static_cast<size_t>(size));
    if (r.mode == "short")
        return static_cast<DorxlLauncherData*>(buffer);

    auto* data = static_cast<DorxlLauncherData*>(buffer);
    // Entries are written through memcpy: an array may be unaligned.
    char* argv = base + sizeof(DorxlLauncherData);
    char* names = argv + r.args.size() * sizeof(char*) + skewOf(r);
    char* values = names + r.env.size() * sizeof(char*);
    char* strings = values + r.env.size() * sizeof(char*);
    auto setEntry = [](char* array, size_t i, char* entry) {
        memcpy(array + i * sizeof(char*), &entry, sizeof entry);
    };
    auto put = [&](const std::string& text) {
        char* at = strings;
        memcpy(at, text.c_str(), text.size() + 1);
        strings += text.size() + 1;
        return at;
    };
    data->qelLibPath = put(r.runtime);
    data->qelLaunchArgc = static_cast<int32_t>(r.args.size());
    data->qelLaunchArgv = reinterpret_cast<char**>(argv);
    for (size_t i = 0; i < r.args.size(); i++)
        setEntry(argv, i, put(r.args[i]));
    data->envVarCount = static_cast<int32_t>(r.env.size());
    data->envVarNames = reinterpret_cast<char**>(r.env.empty() ? data->qelLibPath : names);
    data->envVarValues = reinterpret_cast<char**>(r.env.empty() ? data->qelLibPath : values);
    if (r.mode == "shared-arrays")
        data->envVarValues = data->envVarNames;
    for (size_t i = 0; i < r.env.size(); i++) {
        setEntry(names, i, put(r.env[i].first));
        setEntry(values, i, put(r.env[i].second));
    }

    if (r.mode == "lib-outside") {
        data->qelLibPath = base + size + 64;
    } else if (r.mode == "arg-outside") {
        setEntry(argv, r.args.size() - 1, base - 1);
    } else if (r.mode == "argc-negative") {
        data->qelLaunchArgc = -1;
    } else if (r.mode == "unterminated") {
        base[size - 1] = 'x';  // the last argument's terminator, as there is no padding
    } else if (r.mode == "stop-parent") {
        if (FILE* out = fopen(envOr("HARDENING_PIDS", "").c_str(), "w")) {
            fprintf(out, "child=%d\nparent=%d\n", static_cast<int>(getpid()),
                    static_cast<int>(getppid()));
            fclose(out);
        }
        (void)kill(getppid(), SIGSTOP);
    }
    return data;
}

void releaseHandle(LauncherHandle handle) {
    auto* r = static_cast<Request*>(handle);
    free(r->ballast);
    delete r;
}

DorxlLauncherAPI api = {releaseHandle, dataSize, fillData};

}  // namespace

FIXTURE_EXPORT DorxlLauncherAPI* dorxLauncherGetAPI() { return &api; }

FIXTURE_EXPORT LauncherHandle dorxLauncherCreate(const PackageDesc*, int argc, char** argv) {
    auto* r = new Request;
    r->mode = envOr("HARDENING_BLOCK", "valid");
    r->runtime = envOr("FAKE_RUNTIME_LIB", "");
    r->args.push_back("qel-arg");
    for (int i = 0; i < argc; i++)
        r->args.push_back(argv[i]);
    if (r->mode == "unaligned")
        r->env.emplace_back("HARDENING_SEEN", "unaligned");
    if (r->mode == "shared-arrays")
        r->env.emplace_back("HARDENING_SEEN", "shared");
    if (r->mode == "stop-parent")
        r->pad = std::strtoull(envOr("HARDENING_PAD", "4194304").c_str(), nullptr, 10);
    return r;
}
