// The runtime launch library, loaded as the launcher's parent would load it, in a child process
// of the check so that nothing of it stays in the check: whether it loads, whether it exports
// "QEL_Launch", and for a Python runtime what the interpreter would show the application. The
// child is thrown away: for a Python runtime it calls the entry point, which the check's held
// launcher never does, and ends before the application's first line (see PythonQuery.cpp).
#pragma once

#include "DorxLauncherLib.h"

#include <string>
#include <vector>

namespace check {

struct PythonView {
    bool queried = false;  // false: the interpreter could not be asked (see note)
    std::string version, prefix, executable;
    std::vector<std::string> path;
    std::string note;  // why something is missing
};

struct RuntimeProbe {
    bool loaded = false;
    bool exportsEntry = false;
    bool python = false;
    PythonView pythonView;
    std::string records;  // the child's standard error: the records of the step
};

// Probes `data` (a checked and rebased block) in a child process.
RuntimeProbe probeRuntime(const DorxlLauncherData* data);

// In the probe's child: one answer for the check, key and value each closed by a NUL.
void putAnswer(int fd, const std::string& key, const std::string& value);

// Whether the ELF shared object at `path` takes `name` from another object (an undefined
// dynamic symbol): the runtime's own call of the interpreter's entry, not one of a dependency.
bool importsSymbol(const char* path, const char* name);
// The same for the `size` bytes of such a file at `bytes`, which may be anything: a file that is
// no 64-bit ELF object, or whose tables reach past its end, imports nothing.
bool elfImportsSymbol(const unsigned char* bytes, size_t size, const char* name);

// In the probe's child: sets the hook that answers for the Python runtime just loaded, on `fd`,
// and ends the process before the application's own code would run. False when it cannot be
// set; the runtime's entry point must then not be called.
bool armPythonQuery(void* runtime, int fd);

}  // namespace check
