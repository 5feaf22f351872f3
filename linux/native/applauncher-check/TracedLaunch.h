// Runs a launcher for real, under ptrace, until its parent process is about to read the launch
// data from its child: the launcher's own code does every step up to there, in processes whose
// /proc/self/exe is the launcher, and nothing of the launcher is changed or told to behave
// differently. The parent is then held, and killed once the data have been taken.
#pragma once

#include "OwnedFd.h"
#include "RuntimeProbe.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace check {

// Owns its descriptors: moved, never copied.
struct TracedLaunch {
    enum class End {
        AboutToReceive,  // the parent is held at its first read of the launch data's pipe
        Ended,           // the launcher ended before it read from the pipe (status, signal)
        NotStarted,      // exec failed (startErrno)
        TraceFailed,     // ptrace or a process service failed (startErrno, what)
    };
    End end = End::TraceFailed;
    pid_t pid = -1;       // the launcher's parent process while it is held
    pid_t childPid = -1;  // the child the parent forked last before it came to the read
    OwnedFd messageFd;    // our own descriptor of the pipe's read end (AboutToReceive only)
    OwnedFd recordsFd;    // memory file holding the launcher's standard output and error
    int status = -1;
    int signal = 0;
    int startErrno = 0;
    std::string what;  // the failed call, for TraceFailed
};

// Starts `launcher` with `argv` (argv[0] included) and `env` (NAME=VALUE entries), standard
// input /dev/null, standard output and error into the records file. Never returns with the
// launcher running on: it is either held (AboutToReceive) or has ended.
TracedLaunch traceLaunch(const std::string& launcher, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env);

// Waits until the held launcher's child has ended, so that its records are complete. The held
// parent does not reap it, so its pid stays its own until then.
void awaitLauncherChild(const TracedLaunch& launch);

// Kills and reaps a held launcher and closes the launch's descriptors.
void endTracedLaunch(TracedLaunch* launch);

}  // namespace check
