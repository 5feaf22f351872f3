// The parent's whole receiving side: the pipe message read from a descriptor (a memfd holding
// the input), then, for a message that arrived whole, the check, the rebase and every string.
#include "LinuxLauncher.h"
#include "BlockStrings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    // One memfd for the whole run; each input replaces its contents.
    static const int fd = memfd_create("launch-message", MFD_CLOEXEC);
    if (fd < 0)
        __builtin_trap();
    // A size near 2 GiB costs a huge allocation per input and slows the search a thousandfold,
    // though it is handled like any size larger than the data: such sizes are folded below
    // 1 MiB, in the message written as well as in what is expected of it.
    std::vector<uint8_t> message(input, input + length);
    int32_t sentSize = 0;
    if (length >= sizeof sentSize) {
        memcpy(&sentSize, message.data(), sizeof sentSize);
        if (sentSize > (1 << 20)) {
            sentSize %= 1 << 20;
            memcpy(message.data(), &sentSize, sizeof sentSize);
        }
    }
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, message.data(), length, 0) != static_cast<ssize_t>(length) ||
        lseek(fd, 0, SEEK_SET) != 0)
        __builtin_trap();

    int32_t size = -1;
    uint64_t childAddress = 0;
    DorxlLauncherData* data = readLaunchMessage(fd, &size, &childAddress);
    if (data == nullptr)
        return 0;
    // A message is read whole or not at all: size and address come first, then size bytes.
    if (size <= 0 || length < sizeof size + sizeof childAddress + static_cast<size_t>(size))
        __builtin_trap();
    (void)dorxfuzz::acceptAndReadAll(data, size, childAddress);
    free(data);
    return 0;
}
