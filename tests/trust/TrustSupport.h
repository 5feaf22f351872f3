// Helpers for the trust-boundary tests: the descriptors and parent of a running process, a wait
// for a whole process group to end, and whether bind mounts are allowed here. Launches start
// through the harness's runner.
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace trusttest {

// Whether this process may make a mount namespace with a bind mount in it (root, and not
// refused by the container); the reason when it may not.
std::string bindMountsRefused();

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
