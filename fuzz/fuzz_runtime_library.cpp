// The launcher library's look at a runtime launch library's file (RuntimeLibrary.cpp), which
// reads its ELF header, section table and dynamic symbols. Input: the whole file. The verdict
// may not depend on where the bytes lie, since a file's tables need not be aligned, so the
// reader also runs on a copy one byte off; a refusal always says why.
#include "RuntimeLibrary.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    auto* copy = static_cast<unsigned char*>(malloc(length + 1));
    if (copy == nullptr)
        return 0;
    memcpy(copy, input, length);
    std::string why, shiftedWhy;
    const bool aligned = isRuntimeLaunchLibraryBytes(copy, length, &why);
    memmove(copy + 1, copy, length);
    const bool shifted = isRuntimeLaunchLibraryBytes(copy + 1, length, &shiftedWhy);
    free(copy);
    if (aligned != shifted || why != shiftedWhy || (!aligned && why.empty()))
        __builtin_trap();
    return 0;
}
