// How perl reads its command line: the Perl runtime inserts the application's directories
// where perl puts PERL5LIB's, and its description looks at the script and modules a command line
// names. Pure functions of the words, so that a fuzzer can drive them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dorxperl {

// perl's reading of its leading switches: one letter and the argument it took, in order.
struct Switch {
    char letter;
    std::string argument;
};

struct Switches {
    size_t end = 0;  // index of the first word that is no switch of perl's ("--" included)
    std::vector<Switch> given;
};

// Reads `words` (a perl command line without the program name) as perl reads it: switches
// until the first word that does not start with "-", a lone "-" (the program on standard input),
// or "--". A word may hold several switches ("-lne"); -e, -E and -I take the next word when
// nothing follows them in theirs, and switches such as -M take the rest of their word. A switch
// that wants a next word where there is none ends the switches before its own word, so that
// nothing put after them is taken as its argument.
Switches readSwitches(const std::vector<std::string>& words);

// The command line `perl` is started with for `words`: -T first when `taint`, then the words
// with one -I<dir> per `path` entry after the words' own switches, where perl puts PERL5LIB's.
std::vector<std::string> perlCommandLine(const char* perl, const std::vector<std::string>& words,
                                         const std::vector<std::string>& path, bool taint);

// The module a -M or -m switch's argument loads: "Foo::Bar=x", "-Foo" and "Foo qw(x)" name Foo.
std::string moduleOf(const std::string& argument);

// The script perl would run for `words`: none ("") for -e, -E and -S (found on PATH), or a
// program on standard input.
std::string scriptOf(const std::vector<std::string>& words, const Switches& switches);

}  // namespace dorxperl
