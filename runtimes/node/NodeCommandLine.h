// How node reads its command line: where its own options end and which script it runs, for the
// Node.js runtime's secure-execution rules and its description. Pure functions of the words, so
// that a fuzzer can drive them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace dorxnode {

// One of node's options as given: its name ("--require", "-r") and its value, taken from the
// same word after "=" or from the next word.
struct Option {
    std::string name;
    std::string value;
    bool hasValue = false;
    size_t word = 0;  // index of the word that holds the value (or the option alone)
};

struct CommandLine {
    std::vector<Option> options;  // node's own options, in order
    size_t script = 0;            // index of the script's word; words.size() when there is none
    bool stdinScript = false;     // "-": the program comes on standard input
    bool missingValue = false;    // an option that takes a value ended the words without one
};

// Reads `words` (a node command line without the program name) as node does: options until the
// first word that does not start with "-", a lone "-" or "--" (the script follows it). Options
// that take a value take the next word when their own has no "=" and it does not start with
// "-"; otherwise node stops with an error (missingValue).
CommandLine readCommandLine(const std::vector<std::string>& words);

// The code-running or script-less ways of starting node that a privileged launch refuses, and the
// options through which a user could make node load, open or write a file of their choosing or
// listen for a debugger: the first such option's name, or "" when there is none.
std::string refusedWhenPrivileged(const CommandLine& line);

// The modules that -r/--require and --import preload, as given, each with the index of the word
// that names it.
std::vector<std::pair<size_t, std::string>> preloadedModules(const CommandLine& line);

// A bare module name ("pkg", "@scope/pkg/sub"), looked up in node_modules directories and
// runtime.path, as opposed to a relative or absolute path or a node: built-in.
bool isBareName(const std::string& request);

}  // namespace dorxnode
