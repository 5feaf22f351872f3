// Command runner: runs an outside program and hands each line of its output to a callback.
#pragma once

#include <cstddef>
#include <cstdio>

enum LineCallbackResult : int {
    LineCallbackDone = 0,      // stop delivering; the output handling succeeded
    LineCallbackContinue = 1,  // deliver the next line
    LineCallbackFailed = 2,    // stop delivering; the output handling failed
};

// Gets one non-empty line without its newline. `line` lies in the runner's buffer and is valid
// only during the call: the callback may change it in place and copies what it keeps.
typedef int (*LineCallback)(void* ctx, char* line);

// Runs argv[0] (found through PATH) with `argv`, its standard error on /dev/null, and feeds
// each non-empty line of its standard output to `callback`. Returns the program's non-zero exit
// status; or 0 when it exited with 0 and the output was handled, 1 when it exited with 0 but
// the output was not; -1 when it could not run or was ended by a signal.
int execCommand(char* const* argv, LineCallback callback, void* ctx);

// execCommand with a chosen program file and environment: `program` (a path, not looked up) runs
// with `argv` and `envp`. A null `program` looks argv[0] up through the caller's PATH, a null
// `envp` passes the caller's environment. The log shows `argv`, as for execCommand.
int execCommandWith(const char* program, char* const* argv, char* const* envp,
                    LineCallback callback, void* ctx);

// The reading half of execCommand: splits `out` into lines for `callback` until the end of the
// data, a stopping verdict (the rest is drained and counted) or a failed buffer growth. Returns
// false when the output handling failed, after logging "Callback failed". `capacityOut`, when
// given, receives the line buffer's final capacity.
bool execCommandReadLines(FILE* out, LineCallback callback, void* ctx, size_t* capacityOut);
