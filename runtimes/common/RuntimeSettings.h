// What every runtime launch library takes from the launcher library before it starts its
// interpreter: the settings handed over in DORX_RUNTIME_* variables, read and removed, the
// secure-execution rule, and the removal of the interpreter's own variables from the
// environment. Also the one line a runtime writes when it cannot start the application.
#pragma once

#include <string>
#include <vector>

namespace dorxruntime {

struct Settings {
    bool secure = false;   // setuid, setgid or file capabilities: nothing of the user's is used
    bool inherit = false;  // the packager let the user's interpreter variables in
    std::vector<std::string> path;  // runtime.path; in secure mode only entries inside the image
    std::string home;               // runtime.home; empty when not configured
    bool homeRefused = false;       // a privileged launcher was given a home outside its image
    std::string entry;              // runtime.entry; empty when not configured
};

// Reads and removes DORX_RUNTIME_INHERIT_ENVIRONMENT, DORX_RUNTIME_PATH, DORX_RUNTIME_HOME and
// DORX_RUNTIME_ENTRY, then, unless the environment is inherited, removes every variable whose
// name starts with `interpreterPrefix` ("PERL", "PYTHON"), so that neither the interpreter nor
// a child of it sees one. `self` is an address inside the calling runtime library: its image, two levels
// above the library's real file, bounds runtime.path in secure mode.
Settings takeSettings(const char* interpreterPrefix, const void* self);

// The image of the runtime library that `self` lies in: the directory two levels above the
// library's real file, as for the launcher. Empty after logging when the library cannot be named.
std::string imageRootOf(const void* self);

// `text` with the bytes `escape` picks written as \xNN.
std::string hexEscaped(const std::string& text, bool (*escape)(unsigned char));

// `text` split at line ends, empty lines left out.
std::vector<std::string> splitLines(const char* text);

// Writes, whatever QUARNEL_DEBUG says, the one line on standard error that tells the user that
// the application cannot start and where to look:
//   <launcher name>: <where>: <what>; run applauncher-check <launcher path> for details
// The launcher's name is argv[0]'s last component, its path the running executable's; control
// characters in them are written as \xNN, so that no name forges a line.
void reportCannotStart(const char* argv0, const std::string& where, const std::string& what);

}  // namespace dorxruntime
