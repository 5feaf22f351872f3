// What a python3.11 command line starts: a script, a module, a command, standard input, or,
// when it ends before any of them, whatever the user's arguments that follow it name. The
// Python runtime reads its launch arguments with it; nothing outside the runtime knows this
// grammar.
#pragma once

#include <string>
#include <vector>

enum class PythonEntryKind { None, Script, Module, Command, Stdin, Information };

struct PythonEntry {
    PythonEntryKind kind = PythonEntryKind::None;
    size_t index = 0;   // the argument that names the script or module
    std::string name;   // the script's path or the module's full name
    std::string flags;  // the single-letter options before it, in order ("sBI" for -sB -I)
};

// Reads `args` as python3.11 reads its options: single-letter flags, which may be joined
// ("-sB"), the options that take a value in the same or the next argument (-c, -m, -W, -X,
// --check-hash-based-pycs), "--" and "-" as it takes them; --help and --version start nothing.
PythonEntry pythonEntry(const std::vector<std::string>& args);

// Reads a console script's entry point, "module:function" (the function may be an attribute
// path, "module:object.method"), each part a dotted name of ASCII identifiers; false when
// `text` is not one.
bool pythonEntryPoint(const std::string& text, std::string* module, std::string* function);

// Whether the options before the entry keep the environment's module search path from the
// interpreter: -E and -I make it ignore PYTHONPATH, -S skips the site import.
bool pythonIgnoresModulePath(const PythonEntry& entry);

// The module search path the runtime hands over: `configured` (runtime.path) when it has an
// entry; else, for a module started with -m, the image's application directory `appDir` when
// it is a directory, so that what the image ships there is found by name (a script's own
// directory already heads its search path; a command is left as python3.11 runs it).
std::vector<std::string> pythonModulePath(const std::vector<std::string>& configured,
                                          const PythonEntry& entry, const std::string& appDir);
