// Helpers for the trust-boundary tests: launches started by hand (own process group, chosen
// descriptors, another user), the descriptors of a running process, and a wait for a whole
// process group to end.
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace trusttest {

struct SpawnOptions {
    std::string program;  // the file to exec; argv[0] when empty
    std::vector<std::string> env;
    std::map<int, int> fds;  // descriptor in the child -> descriptor here (dup2'd, then kept)
    bool newGroup = false;   // the child leads a process group of its own
    uid_t uid = 0;           // with gid, the user the child becomes; 0: stays as it is
    // The program's file is unlinked just before it is exec'd (from a descriptor), and, when
    // `replaceWith` is given, a copy of that file takes its place: a launcher upgraded while it
    // starts.
    bool unlinkBeforeExec = false;
    std::string replaceWith;
    gid_t gid = 0;
    // Directories bound over others (source, target) in a mount namespace of the child's own,
    // before it changes user: the system's paths change for it alone.
    std::vector<std::pair<std::string, std::string>> bindMounts;
};

// Whether this process may make a mount namespace with a bind mount in it (root, and not
// refused by the container); the reason when it may not.
std::string bindMountsRefused();

// Forks and execs `argv` (argv[0] a path). Every descriptor above 2 that is not in `fds` is
// closed in the child. Returns the child's pid; the caller reaps it.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// The exit status of `pid` (reaped here), or -signal when a signal ended it.
int reap(pid_t pid);

// Waits until `path` holds a complete line and returns it without its newline; "" when the
// deadline passes first.
std::string awaitLine(const std::string& path, std::chrono::milliseconds deadline);

// The open descriptors of process `pid` and what each refers to ("pipe:[123]", a path, ...).
std::map<int, std::string> descriptorsOf(pid_t pid);

// The parent of process `pid`, from /proc; 0 when it is gone.
pid_t parentOf(pid_t pid);

// Reaps every child of this process in group `pgid` (orphans come here while this process is a
// subreaper) until no process of the group is left or the deadline passes. Returns how long
// that took, or a negative duration when the deadline passed.
std::chrono::microseconds awaitGroupGone(pid_t pgid, std::chrono::milliseconds deadline);

// While it lives, this process is a child subreaper: orphans of its descendants are its own.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

}  // namespace trusttest
