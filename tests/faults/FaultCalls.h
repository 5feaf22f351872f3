/* The calls the fault shim can fail, in its numbering, and the errno each failure leaves, so
 * that a test knows the message text to look for. Shared by the shim (C) and the tests (C++). */
#pragma once

#include <errno.h>

enum Call {
    CallMalloc,
    CallCalloc,
    CallStrdup,
    CallRealloc,
    CallPipe,
    CallFork,
    CallDup,
    CallDup2,
    CallOpen,
    CallFdopen,
    CallRead,
    CallWrite,
    CallCount
};

struct FaultCall {
    const char* name;
    int error;
};

static const struct FaultCall kFaultCalls[CallCount] = {
    {"malloc", ENOMEM}, {"calloc", ENOMEM}, {"strdup", ENOMEM}, {"realloc", ENOMEM},
    {"pipe", EMFILE},   {"fork", EAGAIN},   {"dup", EMFILE},    {"dup2", EBUSY},
    {"open", EACCES},   {"fdopen", EINVAL}, {"read", EIO},      {"write", ENOSPC},
};
