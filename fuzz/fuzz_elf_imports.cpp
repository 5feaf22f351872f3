// The check command's ELF reader, which decides from a runtime library's dynamic symbols whether
// it starts its interpreter itself. Input: the whole file. The answer may not depend on where the
// bytes lie: the reader is also run on a copy one byte off, since a file's tables need not be
// aligned.
#include "RuntimeProbe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    auto* copy = static_cast<unsigned char*>(malloc(length + 1));
    if (copy == nullptr)
        return 0;
    memcpy(copy, input, length);
    const bool aligned = check::elfImportsSymbol(copy, length, "Py_RunMain");
    memmove(copy + 1, copy, length);
    const bool shifted = check::elfImportsSymbol(copy + 1, length, "Py_RunMain");
    free(copy);
    if (aligned != shifted)
        __builtin_trap();
    return 0;
}
