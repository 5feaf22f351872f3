// What a python3.11 command line starts: a script, a module, a command, standard input, or,
// when it ends before any of them, whatever the user's arguments that follow it name.
#pragma once

#include <string>
#include <vector>

enum class PythonEntryKind { None, Script, Module, Command, Stdin, Information };

struct PythonEntry {
    PythonEntryKind kind = PythonEntryKind::None;
    size_t index = 0;  // the argument that names the script or module
    std::string name;  // the script's path or the module's full name
};

// Reads `args` as python3.11 reads its options: single-letter flags, which may be joined
// ("-sB"), the options that take a value in the same or the next argument (-c, -m, -W, -X,
// --check-hash-based-pycs), "--" and "-" as it takes them; --help and --version start nothing.
PythonEntry pythonEntry(const std::vector<std::string>& args);
