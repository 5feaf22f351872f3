// How perl reads its command line, for the Perl runtime: where the leading switches end, which
// were given, and the command line with the application's directories where PERL5LIB's go.
#include "PerlCommandLine.h"

#include <cctype>
#include <cstring>

namespace dorxperl {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

// Each pass of the outer loop handles one word, the inner loop the letters bundled in it. Given
// "-lne", "print" and "x", it records l, n and e with "print", and end becomes 2.
Switches readSwitches(const std::vector<std::string>& words) {
    Switches s;
    size_t i = 0;
    for (; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-' || word[1] == '-')
            break;
        bool missingArgument = false;
        bool tookNext = false;
        for (size_t j = 1; j < word.size();) {
            const char c = word[j++];
            const std::string rest = word.substr(j);
            // These letters use up the rest of the word, or the whole next word even if that
            // starts with "-".
            if (c == 'e' || c == 'E' || c == 'I') {
                if (!rest.empty()) {
                    s.given.push_back({c, rest});
                } else if (i + 1 < words.size()) {
                    s.given.push_back({c, words[i + 1]});
                    tookNext = true;
                } else {
                    missingArgument = true;
                }
                break;
            }
            // -d:Foo, -d=Foo and -dt:Foo take the rest of the word; a plain -d takes nothing and
            // the letters after it are read as switches.
            const bool debuggerModule =
                c == 'd' &&
                (rest.rfind(':', 0) == 0 || rest.rfind('=', 0) == 0 || rest.rfind("t:", 0) == 0);
            // What follows belongs to the switch, so "-pie" is p, then i with the argument "e",
            // and no -e at all.
            if (strchr("CMmxiV", c) != nullptr || debuggerModule) {
                s.given.push_back({c, rest});
                break;
            }
            // Only digits or word characters that fit the switch are taken, and reading resumes
            // behind them: "-0777ne" gives 0 with "777", then n, then e.
            size_t k = j;
            if (c == '0' && k < word.size() && (word[k] == 'x' || word[k] == 'X')) {
                for (k++; k < word.size() && isHex(word[k]); k++) {
                }
            } else if (c == '0' || c == 'l') {
                for (; k < word.size() && isOctal(word[k]); k++) {
                }
            } else if (c == 'D') {
                for (; k < word.size() && isWordChar(word[k]); k++) {
                }
            }
            s.given.push_back({c, word.substr(j, k - j)});
            j = k;
        }
        // Leaves before i moves on, so end points at the incomplete word itself.
        if (missingArgument)
            break;
        if (tookNext)
            i++;
    }
    s.end = i;
    return s;
}

std::vector<std::string> perlCommandLine(const char* perl, const std::vector<std::string>& words,
                                         const std::vector<std::string>& path, bool taint) {
    std::vector<std::string> line{perl};
    if (taint)
        line.emplace_back("-T");
    // The index counts in words, not in line, which already holds perl and perhaps -T. For "-w",
    // "app.pl" and the path /opt/lib the result is perl -w -I/opt/lib app.pl.
    const size_t end = readSwitches(words).end;
    line.insert(line.end(), words.begin(), words.begin() + static_cast<ptrdiff_t>(end));
    for (const std::string& dir : path)
        line.push_back("-I" + dir);
    line.insert(line.end(), words.begin() + static_cast<ptrdiff_t>(end), words.end());
    return line;
}

std::string moduleOf(const std::string& argument) {
    // Skips the minus of the "-Foo" form, so "-Foo=x" is cut from index 1 to 4 and gives "Foo".
    const size_t from = argument.rfind('-', 0) == 0 ? 1 : 0;
    const size_t end = argument.find_first_of("= ", from);
    return argument.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string scriptOf(const std::vector<std::string>& words, const Switches& switches) {
    for (const Switch& s : switches.given)
        if (s.letter == 'e' || s.letter == 'E' || s.letter == 'S')
            return "";
    // The switches must have been read from these same words, as end indexes them. "--" is where
    // switch reading stops, so it is stepped over here to reach the script.
    size_t at = switches.end;
    if (at < words.size() && words[at] == "--")
        at++;
    return at < words.size() && words[at] != "-" ? words[at] : "";
}

}  // namespace dorxperl
