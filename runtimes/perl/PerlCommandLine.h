// How perl reads its command line: the Perl runtime inserts the application's directories
// where perl puts PERL5LIB's, and its description looks at the script and modules a command line
// names. Pure functions of the words, so that a fuzzer can drive them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dorxperl {

// perl's reading of its leading switches: one letter and the argument it took, in order. The
// argument is the text the switch consumed after its letter: "e" for -Fe, ":Mod=a" for -d:Mod=a,
// "t" for -dt, the next word for -e, -E and -I when nothing follows them in theirs.
struct Switch {
    char letter;
    std::string argument;
    size_t word = 0;  // index of the word that holds the letter
};

struct Switches {
    // Index of the first word that perl does not read as switches: the program (script, "-" or
    // an argument after -e), the word that ends the switches ("--", or a cluster ending in "-"
    // such as "-w-"), or the word perl stops at with `error`.
    size_t end = 0;
    // Index of the first word after the switches and their end: the program's, when there is one.
    size_t program = 0;
    std::vector<Switch> given;
    // What perl says when it stops at its switches ("Unrecognized switch: -Z  (-h will show
    // valid options)"); empty when it goes on.
    std::string error;
    // A switch that prints and ends perl right away (-h, -v, --help, --version) was given.
    bool exits = false;
};

// Reads `words` (a perl command line without the program name) as perl 5.36 reads it: words
// that start with "-" until the first that does not, a lone "-" (the program on standard input),
// or the end of the switches. A word may hold several switches ("-lne"), separated by spaces
// too ("-w -l"); -e, -E and -I take the rest of their word or else the next word; -x, -M, -m,
// -d:, -V: take the rest of their word; -F and -i take it up to a space; -0, -l, -C and -D take
// the digits or letters they understand, and the next switch follows in the same word.
Switches readSwitches(const std::vector<std::string>& words);

// The command line `perl` is started with for `words`: -T first when `taint`, then the words
// with one -I<dir> per `path` entry after the words' own switches, where perl puts PERL5LIB's.
// Where perl stops at a switch, the directories come before that switch's word, so that none is
// taken as its argument.
std::vector<std::string> perlCommandLine(const char* perl, const std::vector<std::string>& words,
                                         const std::vector<std::string>& path, bool taint);

// The module a -M or -m switch's argument loads, as perl reads it: the word characters and
// "::" after an optional "-" ("Foo::Bar=x", "-Foo" and "Foo qw(x)" name Foo).
std::string moduleOf(const std::string& argument);

// The script perl would read for `words`: none ("") for -e, -E, -S (found on PATH), -V, a
// switch that ends perl, switches perl stops at, or a program on standard input.
std::string scriptOf(const std::vector<std::string>& words, const Switches& switches);

// What perl does with a program whose first line is `line` when it is started as `perl` with
// `words`: if the line is a #! line that names neither "perl" nor "indir", perl executes that
// interpreter in its own place, with the line's first argument and perl's own arguments. The
// command line it executes ([interpreter, argument, words...]); empty when perl runs the program
// itself.
std::vector<std::string> foreignInterpreterLine(const std::string& line, const char* perl,
                                                const std::vector<std::string>& words,
                                                const Switches& switches);

}  // namespace dorxperl
