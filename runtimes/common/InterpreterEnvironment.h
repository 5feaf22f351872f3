// The environment an interpreter starts with, the same rule for every runtime:
// - the launch's own variables (the configuration's [env], the package the launcher found, the
//   runtime's settings) are the packager's and always reach the interpreter;
// - without privileges the caller's variables pass, except those the interpreter and the tools
//   shipped with it read as their own settings (PYTHONPATH, _PYTHON_*, PERL5OPT,
//   HARNESS_PERL_SWITCHES, ...); an application's own settings (PERL_JSON_BACKEND) stay. With
//   runtime.inherit-environment the interpreter's pass too;
// - with privileges (secure-execution mode) only a short list of the caller's is kept, as sudo
//   keeps it, with the launcher's log switch, and PATH is a fixed one unless the launch sets it.
#pragma once

#include <string>
#include <vector>

namespace dorxruntime {

// What an interpreter and its tools read from the environment for themselves: names matched
// whole and name prefixes, each list ending with a null.
struct InterpreterVariables {
    const char* const* names;
    const char* const* prefixes;
};

// python3.11 (its options, those of its standard library and the _PYTHON_* of its build).
extern const InterpreterVariables kPythonVariables;
// perl 5.36 (perlrun's environment, its locale, debugger and regex debugging variables) and the
// switches and interpreter that its test harness and module builders take from the environment.
extern const InterpreterVariables kPerlVariables;

// The PATH of an interpreter started with privileges when the launch sets none: the system's
// directories alone, as the launcher's own queries have it.
inline constexpr char kSecurePath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// Whether `name` is one of `own`'s.
bool isInterpreterVariable(const InterpreterVariables& own, const std::string& name);

enum class EnvironmentMode {
    Plain,      // without privileges: the caller's interpreter variables are removed
    Inherited,  // without privileges, runtime.inherit-environment: nothing is removed
    Secure,     // with privileges: the launch's variables stay, and TERM, LANG, LC_* (unless
                // they name a path), TZ, USER, LOGNAME, HOME and QUARNEL_DEBUG of the caller's
};

// Applies the rule to this process's environment, which the interpreter inherits at its exec:
// removes what the mode refuses and, in secure mode, sets PATH to kSecurePath unless the launch
// set it. Logs a failed setenv; the caller's PATH is then removed all the same.
void filterEnvironment(EnvironmentMode mode, const InterpreterVariables& own,
                       const std::vector<std::string>& launchVariables);

}  // namespace dorxruntime
