// The Perl runtime's reading of a perl command line, on arbitrary words: the launch arguments
// come from the configuration and from whoever starts the launcher. The runtime's directories
// are inserted once, after the words' own switches, and the words themselves pass unchanged.
#include "FuzzWords.h"
#include "PerlCommandLine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words separated by NUL bytes; the first byte chooses taint mode.
    if (size == 0)
        return 0;
    const bool taint = (data[0] & 1) != 0;
    const std::vector<std::string> words = dorxfuzz::nulSeparatedWords(data + 1, size - 1);

    const dorxperl::Switches switches = dorxperl::readSwitches(words);
    if (switches.end > words.size())
        abort();
    const std::vector<std::string> path = {"/image/lib", "/image/vendor"};
    const std::vector<std::string> line =
        dorxperl::perlCommandLine("/usr/bin/perl", words, path, taint);
    const size_t at = 1 + (taint ? 1 : 0) + switches.end;
    if (line.size() != 1 + (taint ? 1 : 0) + words.size() + path.size() ||
        line[0] != "/usr/bin/perl" || (taint && line[1] != "-T") || line[at] != "-I/image/lib" ||
        line[at + 1] != "-I/image/vendor")
        abort();
    std::vector<std::string> back(line.begin() + 1 + (taint ? 1 : 0), line.end());
    back.erase(back.begin() + static_cast<ptrdiff_t>(switches.end),
               back.begin() + static_cast<ptrdiff_t>(switches.end + path.size()));
    if (back != words)
        abort();
    // The word the switches end at is the program, the word that ends the switches ("--",
    // "-w-"), or one perl stops at.
    if (switches.program < switches.end || switches.program > switches.end + 1 ||
        switches.program > words.size())
        abort();
    if (switches.error.empty() && !switches.exits && switches.end < words.size()) {
        const std::string& next = words[switches.end];
        const bool switchWord = next.size() >= 2 && next[0] == '-';
        if (switchWord != (switches.program == switches.end + 1))
            abort();
    }
    for (const dorxperl::Switch& s : switches.given)
        if (s.letter == 'M' || s.letter == 'm')
            (void)dorxperl::moduleOf(s.argument);
    (void)dorxperl::scriptOf(words, switches);
    // The first word read as a program's first line: perl's #! rule gives an interpreter and
    // its argument ahead of the words, unchanged, or nothing.
    const std::vector<std::string> foreign =
        dorxperl::foreignInterpreterLine(words[0], "/usr/bin/perl", words, switches);
    if (!foreign.empty() && (foreign[0].empty() || foreign.size() < words.size() + 1 ||
                             foreign.size() > words.size() + 2 ||
                             !std::equal(words.begin(), words.end(), foreign.end() - words.size())))
        abort();
    return 0;
}
