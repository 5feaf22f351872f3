// What the launcher's parent will load: a look at the runtime launch library's file, without
// loading it, so that a file the parent cannot use is reported while the configuration that
// names it is at hand.
#pragma once

#include <cstddef>
#include <string>

// The entry point that the launcher's parent calls in the runtime launch library.
inline constexpr char kRuntimeEntryPoint[] = "QEL_Launch";

// True when `path` is a readable ELF shared object for this machine whose dynamic symbols
// define kRuntimeEntryPoint. Otherwise false with what is wrong in *why ("does not export
// QEL_Launch, ..."). A library without section headers is taken as it is: its symbols cannot
// be read without its dynamic section's hash tables, and the loader will judge it.
bool isRuntimeLaunchLibrary(const std::string& path, std::string* why);

// The same verdict on the `size` bytes of a file at `bytes`, which may be anything.
bool isRuntimeLaunchLibraryBytes(const unsigned char* bytes, size_t size, std::string* why);
