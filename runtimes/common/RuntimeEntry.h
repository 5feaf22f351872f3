// What the runtime launch libraries' entry points share: the guard that keeps exceptions from
// crossing into the launcher, the one form of a description's entry, and the run of the
// interpreter that a description asks what the application would see.
#pragma once

#include <functional>
#include <string>

namespace dorxruntime {

// body(argc, argv), or 1 after logging an exception it let out: no exception may cross into the
// launcher.
int guarded(int (*body)(int, char**), int argc, char** argv);

// One "name: value" line of a description on standard output, the value's backslashes and line
// ends escaped as the check reads them.
void printEntry(const char* name, const std::string& value);

// Runs `execChild` in a child process, which execs `program` and ends with 127 if that returns,
// and waits for it: the child's exit status, or 1 after logging why there is none.
int runToExit(const std::string& program, const std::function<void()>& execChild);

}  // namespace dorxruntime
