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
    std::string error;  // why the check itself could not probe (fork, pipe, memory file)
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

// Everything the records file holds.
std::string readAll(int fd);

// What `fd` gives from where it stands until its end of file or an error.
std::string readToEnd(int fd);

// The message part of each record line of `records` (a line of another shape as it is).
std::vector<std::string> recordMessages(const std::string& records);

// Probes `data` (a checked and rebased block) in a child process. When the check cannot set the
// child up, `error` says why and nothing else is filled in.
RuntimeProbe probeRuntime(const DorxlLauncherData* data);

// A describe entry point's output as entries: "name: value" per line, "\\" and "\n" in a value
// standing for a backslash and a line end. A line without ": " is an entry with an empty name.
std::vector<std::pair<std::string, std::string>> parseView(const std::string& text);

}  // namespace check
