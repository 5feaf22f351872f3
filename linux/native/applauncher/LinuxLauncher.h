// Launch driver: the two processes, the pipe between them and the message it carries.
#pragma once

#include "DorxLauncherLib.h"

#include <cstddef>
#include <cstdint>

// The process entry: the launcher's whole run, from the command line to the exit status.
int runLauncher(int argc, char** argv);

// Closes pipeFds[index] unless it is negative, then marks it -1; keeps errno.
void closePipeEnd(int pipeFds[2], int index);

// Writes all of `size` bytes, retrying interrupted writes; false on an error that the system
// reports.
bool writeFull(int fd, const void* buffer, size_t size);

// The child's half of the pipe message: the size (4 bytes), and unless it is 0 the block's
// address in this process (8 bytes) and the block itself, in native byte order. Returns the
// child's status: 0, or 1 after logging a failed write.
int writeLaunchMessage(int fd, const DorxlLauncherData* block, int32_t size);

// The parent's half: reads the whole message. Returns the received block (a malloc copy that
// the caller frees, not yet rebased) with its size and the sender's block address, or null
// after logging the cause.
DorxlLauncherData* readLaunchMessage(int fd, int32_t* sizeOut, uint64_t* childAddressOut);
