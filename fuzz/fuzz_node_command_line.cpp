// The Node.js runtime's reading of a node command line, on arbitrary words: the launch arguments
// come from the configuration and from whoever starts the launcher. Every option read names the
// word it came from, the options and the "--" that ends them account for every word before the
// script, and what a privileged launch refuses and the modules it preloads come from those
// options.
#include "FuzzWords.h"
#include "NodeCommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> words = dorxfuzz::nulSeparatedWords(data, size);

    const dorxnode::CommandLine line = dorxnode::readCommandLine(words);
    if (line.script > words.size() || (line.stdinScript && line.script != words.size()))
        abort();
    // Each option is its word as given ("--name", "--name=value") or a name and the next word.
    size_t next = 0;
    for (const dorxnode::Option& option : line.options) {
        if (option.word < next || option.word >= words.size())
            abort();
        const std::string& own = words[option.word];
        const bool apart = option.hasValue && own == option.value && option.word > next &&
                           words[option.word - 1] == option.name && option.value.rfind('-', 0) != 0;
        const bool joined =
            option.hasValue ? own == option.name + "=" + option.value : own == option.name;
        if ((!apart && !joined) || option.name.empty() || option.name[0] != '-' ||
            option.word != next + (apart && !joined ? 1 : 0))
            abort();
        next = option.word + 1;
    }
    // The options end at the script, or at the "--" or "-" before it.
    const size_t end = line.stdinScript ? next : line.script;
    if (line.stdinScript && (next >= words.size() || words[next] != "-"))
        abort();
    if (!line.stdinScript && next != end && !(next + 1 == end && words[next] == "--"))
        abort();
    if (!line.stdinScript && next == end && end < words.size()) {
        const std::string& script = words[end];
        if (script == "--" || script == "-" || (script.size() >= 2 && script[0] == '-'))
            abort();
    }

    const std::string refused = dorxnode::refusedWhenPrivileged(line);
    bool named = refused.empty();
    for (const dorxnode::Option& option : line.options)
        named = named || option.name == refused;
    if (!named)
        abort();
    for (const auto& [at, module] : dorxnode::preloadedModules(line)) {
        if (at >= end || words[at].size() < module.size() ||
            words[at].compare(words[at].size() - module.size(), module.size(), module) != 0)
            abort();
        // Paths and built-ins are never looked up as names.
        if (dorxnode::isBareName("/" + module) || dorxnode::isBareName("./" + module) ||
            dorxnode::isBareName("node:" + module))
            abort();
        (void)dorxnode::isBareName(module);
    }
    return 0;
}
