// The runtime launch library, loaded as the launcher's parent would load it, in a child process
// of the check so that nothing of it stays in the check: whether it loads, whether it exports
// "QEL_Launch", and, when it exports "QEL_Describe", what it says the application would see.
// The child is thrown away: it calls the describe entry point with the launch data, through the
// launcher's own start function, and never "QEL_Launch".
#pragma once

#include "DorxLauncherLib.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

// The runtime's own description of the application's view: its "name: value" lines.
struct RuntimeView {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<int> status;  // the describe call's result; none when it did not end normally
    std::string note;           // why the description is missing or incomplete
};

struct RuntimeProbe {
    bool loaded = false;
    bool exportsEntry = false;
    bool describes = false;           // exports "QEL_Describe"
    std::optional<RuntimeView> view;  // present when it was asked
    std::string records;              // the child's standard error: the records of the step
};

// A problem of the description (DescribeEntries.h): the runtime's sentence, its kind, and the
// argv index (-1 for none) or setting it is about.
struct DescribedProblem {
    std::string sentence;
    std::string kind;
    int argument = -1;
    std::string setting;
};

// The description's problems, in its order.
std::vector<DescribedProblem> problemsOf(const RuntimeView& view);

// "<sentence>; <what to change>", the message both checks give for a problem.
std::string problemMessage(const DescribedProblem& problem);

// Probes `data` (a checked and rebased block) in a child process.
RuntimeProbe probeRuntime(const DorxlLauncherData* data);

// A describe entry point's output as entries: "name: value" per line, "\\" and "\n" in a value
// standing for a backslash and a line end. A line without ": " is an entry with an empty name.
std::vector<std::pair<std::string, std::string>> parseView(const std::string& text);

// Whether the ELF shared object at `path` takes `name` from another object (an undefined
// dynamic symbol).
bool importsSymbol(const char* path, const char* name);
// The same for the `size` bytes of such a file at `bytes`, which may be anything: a file that is
// no 64-bit ELF object, or whose tables reach past its end, imports nothing.
bool elfImportsSymbol(const unsigned char* bytes, size_t size, const char* name);

}  // namespace check
