// The parent's check and rebase of a received block. Input: the block's address in the sender
// (8 bytes, native order), then the block itself, which is copied into an allocation of exactly
// its size, as the parent receives it.
#include "BlockStrings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    uint64_t childAddress = 0;
    if (length < sizeof childAddress || length - sizeof childAddress > INT32_MAX)
        return 0;
    memcpy(&childAddress, input, sizeof childAddress);
    const auto size = static_cast<int32_t>(length - sizeof childAddress);

    auto* data = static_cast<DorxlLauncherData*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (data == nullptr)
        return 0;
    if (size > 0)
        memcpy(data, input + sizeof childAddress, static_cast<size_t>(size));
    (void)dorxfuzz::acceptAndReadAll(data, size, childAddress);
    free(data);
    return 0;
}
