// The runtime launch library, loaded as the launcher's parent would load it, in a child process
// of the check so that nothing of it stays in the check: whether it loads, whether it exports
// "QEL_Launch", and for a Python runtime what the interpreter would show the application.
#pragma once

#include "DorxLauncherLib.h"

#include <string>
#include <vector>

namespace check {

struct PythonView {
    bool queried = false;          // false: the interpreter could not be asked (see note)
    std::string version, prefix, executable;
    std::vector<std::string> path;
    std::string note;              // why something is missing, or what the view leaves out
};

struct RuntimeProbe {
    bool ran = false;              // the child reported back
    bool loaded = false;
    bool exportsEntry = false;
    bool python = false;
    PythonView pythonView;
    std::string records;           // the child's standard error: the records of the step
};

// Probes `data` (a checked and rebased block) in a child process.
RuntimeProbe probeRuntime(const DorxlLauncherData* data);

// In the probe's child: one answer for the check, key and value each closed by a NUL.
void putAnswer(int fd, const std::string& key, const std::string& value);

// In the probe's child: asks the interpreter of the Python runtime just loaded, configured from
// the launch arguments as the runtime configures it, and writes the answer to `fd`. Returns
// false (with the reason written) when it cannot be asked.
bool queryPython(void* runtime, int argc, char** argv, int fd);

}  // namespace check
