// The launcher library's configuration reader and block builder, then the parent's check and
// rebase of the block they build. Input: the text of lib/app/<name>.toml (at most the reader's
// bound). A configuration that is accepted must give a block that the parent accepts as well.
#include "AppConfig.h"
#include "LaunchBlock.h"
#include "BlockStrings.h"
#include "PythonEntry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    if (length > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(input), length);
    AppConfig config;
    // runtime.library must name a regular file: "$APPDIR/bin/sh" is one.
    if (!parseAppConfig(text, "fuzz.toml", "/usr", &config))
        return 0;

    // The entry that runtime.args start is one of them.
    const PythonEntry entry = pythonEntry(config.runtimeArgs);
    if (entry.kind != PythonEntryKind::None && entry.index >= config.runtimeArgs.size())
        __builtin_trap();

    LaunchContent content;
    content.runtimeLibrary = config.runtimeLibrary;
    content.args.push_back("/opt/app/bin/app");
    content.args.insert(content.args.end(), config.runtimeArgs.begin(), config.runtimeArgs.end());
    content.args.push_back("user argument");
    content.env = config.env;
    const int size = launchBlockSize(content);
    if (size < 0)
        return 0;
    void* built = malloc(static_cast<size_t>(size));
    void* received = malloc(static_cast<size_t>(size));
    if (built == nullptr || received == nullptr) {
        free(built);
        free(received);
        return 0;
    }
    DorxlLauncherData* data = fillLaunchBlock(content, built, size);
    if (data == nullptr)
        __builtin_trap();  // the size came from launchBlockSize itself
    // As the parent receives it: a copy elsewhere, checked against the sender's address.
    memcpy(received, built, static_cast<size_t>(size));
    const uint64_t sender = reinterpret_cast<uintptr_t>(built);
    auto* copy = static_cast<DorxlLauncherData*>(received);
    if (!dorxfuzz::acceptAndReadAll(copy, size, sender))
        __builtin_trap();  // the launcher library built a block the launcher refuses
    free(built);
    free(received);
    return 0;
}
