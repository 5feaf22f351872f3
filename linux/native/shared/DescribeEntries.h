// The entries of a runtime's description (its QEL_Describe output, "name: value" lines) that
// the check tools read. Every runtime writes these names and both checks read them from here,
// so that no checker knows a runtime by hand; any other entry is only shown.
//
// A problem is something the launch would stop at before the application's first line. It is
// one "problem" entry, the runtime's own sentence naming what is wrong, followed by up to three
// entries that place it, each about the problem before it:
//
//   problem: the module mytool.admn that the application starts with -m is not found
//   problem kind: module
//   problem argument: 2
//
// "problem argument" is the index, in the argv the runtime was called with (argv[0] being the
// launcher's name, the configuration's runtime.args coming next), of the argument the problem
// is about; "problem setting" names the configuration key instead (runtime.home). A problem
// without either is placed at the configuration file as a whole.
#pragma once

#include <cstring>

namespace dorxdescribe {

constexpr char kProblem[] = "problem";
constexpr char kProblemKind[] = "problem kind";
constexpr char kProblemArgument[] = "problem argument";
constexpr char kProblemSetting[] = "problem setting";

// The values of "problem kind".
constexpr char kKindScript[] = "script";      // the application's script is not there
constexpr char kKindRelative[] = "relative";  // the script is a path relative to the user's
                                              // working directory
constexpr char kKindModule[] = "module";      // a module the application starts or loads is
                                              // found on no entry of the module search path
constexpr char kKindSetting[] = "setting";    // the runtime refuses a setting it was given
constexpr char kKindArgument[] = "argument";  // the interpreter refuses an argument (a switch)
constexpr char kKindInterpreter[] = "interpreter";  // the interpreter that a script's #! line
                                                    // names cannot be run
constexpr char kKindEntry[] = "entry";        // the module or function that runtime.entry names is
                                              // not found
constexpr char kKindIsolated[] = "isolated";  // an interpreter option shuts out the module
                                              // search path the launch needs

// What the packager changes for a problem of `kind` (any text, none included), in the words
// both checks end their message with.
inline const char* remedyFor(const char* kind) {
    if (kind != nullptr && strcmp(kind, kKindScript) == 0)
        return "ship it in lib/app/ (the packaging function's FILES and DIRECTORIES go there), "
               "or correct the path in runtime.args";
    if (kind != nullptr && strcmp(kind, kKindRelative) == 0)
        return "start the path with $APPDIR";
    if (kind != nullptr && strcmp(kind, kKindModule) == 0)
        return "ship it in lib/app/ (the packaging function's FILES and DIRECTORIES go there), "
               "name its directory in runtime.path, install the package that provides it, or "
               "correct runtime.args";
    if (kind != nullptr && strcmp(kind, kKindSetting) == 0)
        return "remove that setting or correct it";
    if (kind != nullptr && strcmp(kind, kKindArgument) == 0)
        return "correct that argument in runtime.args";
    if (kind != nullptr && strcmp(kind, kKindInterpreter) == 0)
        return "correct the script's #! line, or depend on the package that installs the "
               "interpreter it names";
    if (kind != nullptr && strcmp(kind, kKindEntry) == 0)
        return "correct runtime.entry, or ship its module in lib/app/ (the packaging function's "
               "FILES and DIRECTORIES go there), name its directory in runtime.path or install "
               "the package that provides it";
    if (kind != nullptr && strcmp(kind, kKindIsolated) == 0)
        return "leave that option out of runtime.args (the user's interpreter variables and "
               "site directories stay away without it), or runtime.path";
    return "ship it in lib/app/, name its directory in runtime.path, or correct runtime.args";
}

}  // namespace dorxdescribe
