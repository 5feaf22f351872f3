// What every runtime launch library takes from the launcher library before it starts its
// interpreter: the settings handed over in DORX_RUNTIME_* variables, read and removed, the
// secure-execution rule, and the environment the interpreter starts with
// (InterpreterEnvironment.h). Also the one line a runtime writes when it cannot start the
// application.
#pragma once

#include "InterpreterEnvironment.h"

#include <string>
#include <vector>

namespace dorxruntime {

struct Settings {
    bool secure = false;   // setuid, setgid or file capabilities: nothing of the user's is used
    bool inherit = false;  // the packager let the user's interpreter variables in
    std::vector<std::string> path;  // runtime.path; in secure mode only entries inside the image
    std::string home;               // runtime.home; empty when not configured
    bool homeRefused = false;       // a privileged launcher was given a home outside its image
    std::vector<std::string> launchVariables;  // the names the launch data set ([env], ...)
    bool interpreterVariablesSet = false;      // one of them is the interpreter's own (PYTHONUTF8)
    std::string entry;                         // runtime.entry; empty when not configured
    long configuredArgs = -1;  // in secure mode, the launch arguments runtime.args gave; -1: none
};

// Reads and removes DORX_RUNTIME_INHERIT_ENVIRONMENT, DORX_RUNTIME_PATH, DORX_RUNTIME_HOME,
// DORX_RUNTIME_ENTRY and the launcher's list of the launch's variables, then leaves in the environment what
// filterEnvironment keeps for `own`, the interpreter's variables, so that neither the
// interpreter nor a child of it sees the rest. `self` is an address inside the calling runtime
// library: its image, two levels above the library's real file, bounds runtime.path in secure
// mode.
Settings takeSettings(const InterpreterVariables& own, const void* self);

// The same with secure mode decided by the caller: a description, made without the privileges
// a launch would gain, reads the settings as that launch would.
Settings takeSettings(const InterpreterVariables& own, const void* self, bool secure);

// The image of the runtime library that `self` lies in (ImageRoot.h). Empty after logging when
// the library cannot be named.
std::string imageRootOf(const void* self);

// The launch arguments after the program name that the configuration gave (runtime.args), as
// the launcher library counts them for a privileged launch; none when it did not count them.
// A privileged launch looks for its entry point here alone, so that no argument of the user's
// becomes an interpreter option or the program.
std::vector<std::string> configuredArgs(const Settings& settings, int argc, char** argv);

// Ends a privileged launch that may not go on: a record that secure-execution mode shows,
// "<where>: refused in secure-execution mode: <what>", and the user's line. Returns false.
bool refusePrivileged(const char* argv0, const std::string& where, const std::string& what);

// Whether the directory of `script` (of the file it names, links followed) is one whose entries
// only root and the launcher's owner can add or change; false after the refusal's record (from
// TrustedFile.cpp) and the user's line.
bool trustedScriptDirectory(const char* argv0, const std::string& script);

// `text` with the bytes `escape` picks written as \xNN.
std::string hexEscaped(const std::string& text, bool (*escape)(unsigned char));

// `text` split at line ends, empty lines left out.
std::vector<std::string> splitLines(const char* text);

// Writes the user's line for a failed start (UserLine.h) without a place: the launcher's name
// is argv[0]'s last component, its path the running executable's.
void reportCannotStart(const char* argv0, const std::string& where, const std::string& what);

}  // namespace dorxruntime
