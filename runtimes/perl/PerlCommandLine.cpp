// How perl reads its command line, for the Perl runtime: where the leading switches end, which
// were given, and the command line with the application's directories where PERL5LIB's go. The
// reading follows perl 5.36 letter by letter, its complaints included, because a switch read
// differently would move the inserted -I into another switch's argument.
#include "PerlCommandLine.h"

#include <cstdint>
#include <cstring>

namespace dorxperl {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// perl's own classes: ASCII only, whatever the locale.
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char kUnrecognized[] = "  (-h will show valid options)";

// One word of switches being read: the word, where the reading stands, and what it found.
class Cluster {
public:
    Cluster(const std::string& word, size_t index, Switches* s)
        : word_(word), index_(index), s_(s) {}

    // Outcome of reading one switch of the word.
    enum class Next { Switch, WordEnds, TakesNextWord, OptionsEnd, Stop };

    // Reads the switch at the current place.
    Next step() {
        const char c = at(pos_);
        switch (c) {
        case '\0': return Next::WordEnds;
        case '\r': return Next::WordEnds;  // perl ignores the rest of such a word
        case ' ':
            while (at(pos_) == ' ')
                pos_++;
            if (at(pos_) != '-')
                return Next::WordEnds;
            pos_++;
            return Next::Switch;
        case '-': return dash();
        case 'e':
        case 'E':
        case 'I': return takesArgument(c);
        case 'x': return restOfWord(c, pos_ + 1);
        case 'V':
            if (at(pos_ + 1) == ':')
                return restOfWord(c, pos_ + 2);
            return flag(c);
        case 't':
        case 'T':
        case 'f':
        case 'S':
        case 'a':
        case 'c':
        case 'n':
        case 'p':
        case 's':
        case 'u':
        case 'U':
        case 'W':
        case 'X':
        case 'w':
        case 'g': return flag(c);
        case 'h':
        case '?':
        case 'v': return exits(c);
        case '0': return recordSeparator();
        case 'C': return unicode();
        case 'd': return debugger();
        case 'D': return upTo(c, pos_ + 1, [](char d) { return isWordChar(d); });
        case 'F':
        case 'i': return upTo(c, pos_ + 1, [](char d) { return !isSpace(d); });
        case 'l': return lineEnds();
        case 'M':
        case 'm': return module(c);
        default: return stop("Unrecognized switch: -" + word_.substr(pos_) + kUnrecognized);
        }
    }

    char pending() const { return pending_; }

private:
    char at(size_t i) const { return i < word_.size() ? word_[i] : '\0'; }

    Next flag(char c) {
        s_->given.push_back({c, "", index_});
        pos_++;
        return Next::Switch;
    }

    Next stop(std::string error) {
        s_->error = std::move(error);
        return Next::Stop;
    }

    Next exits(char c) {
        s_->given.push_back({c, "", index_});
        s_->exits = true;
        return Next::Stop;
    }

    // The switch `c` takes what follows from `from` on as long as `keep` holds.
    template <typename Keep>
    Next upTo(char c, size_t from, Keep keep) {
        size_t end = from;
        while (end < word_.size() && keep(word_[end]))
            end++;
        s_->given.push_back({c, word_.substr(from, end - from), index_});
        pos_ = end;
        return Next::Switch;
    }

    Next restOfWord(char c, size_t from) {
        s_->given.push_back({c, from < word_.size() ? word_.substr(from) : "", index_});
        return Next::WordEnds;
    }

    // -e, -E and -I: the rest of the word, or else the next word.
    Next takesArgument(char c) {
        if (pos_ + 1 < word_.size())
            return restOfWord(c, pos_ + 1);
        pending_ = c;
        return Next::TakesNextWord;
    }

    // "-" where a switch letter stands: alone, or before a space, it ends the switches; "--help"
    // and "--version" print and end perl.
    Next dash() {
        const std::string rest = word_.substr(pos_ + 1);
        if (rest.empty() || isSpace(rest[0]))
            return Next::OptionsEnd;
        if (rest == "version" || rest == "help")
            return exits(rest[0]);
        return stop("Unrecognized switch: -" + word_.substr(pos_) + kUnrecognized);
    }

    // -0: a hexadecimal number after "x" when all the rest of the word is one (else -0 alone,
    // the x then starting -x), or up to four octal digits, the 0 included.
    Next recordSeparator() {
        if (at(pos_ + 1) == 'x' && at(pos_ + 2) != '\0') {
            size_t end = pos_ + 2;
            while (end < word_.size() && isHex(word_[end]))
                end++;
            if (end == word_.size())
                return upTo('0', pos_ + 1, [](char) { return true; });
            s_->given.push_back({'0', "", index_});
            pos_++;
            return Next::Switch;
        }
        size_t end = pos_;
        while (end < word_.size() && end < pos_ + 4 && isOctal(word_[end]))
            end++;
        s_->given.push_back({'0', word_.substr(pos_ + 1, end - pos_ - 1), index_});
        pos_ = end;
        return Next::Switch;
    }

    // -l: octal digits (up to three, four with a leading 0) when a digit follows.
    Next lineEnds() {
        const size_t from = pos_ + 1;
        size_t end = from;
        if (isDigit(at(from))) {
            const size_t most = 3 + (at(from) == '0' ? 1 : 0);
            while (end < word_.size() && end < from + most && isOctal(word_[end]))
                end++;
        }
        s_->given.push_back({'l', word_.substr(from, end - from), index_});
        pos_ = end;
        return Next::Switch;
    }

    // -C: a decimal number or option letters, up to a space.
    Next unicode() {
        const size_t from = pos_ + 1;
        size_t end = from;
        if (isDigit(at(from))) {
            uint64_t value = 0;
            bool valid = true;
            while (end < word_.size() && isDigit(word_[end])) {
                value = value * 10 + static_cast<uint64_t>(word_[end] - '0');
                valid = valid && value <= UINT32_MAX;
                end++;
            }
            const std::string number = word_.substr(from);
            if (!valid || (at(from) == '0' && end - from > 1))
                return stop("Invalid number '" + number + "' for -C option");
            const char after = at(end);
            if (after != '\0' && after != '\n' && after != '\r' && !isSpace(after))
                return stop(std::string("Unknown Unicode option letter '") + after + "'");
            if ((value & ~uint64_t{0x1ff}) != 0)
                return stop("Unknown Unicode option value " +
                            std::to_string(value & ~uint64_t{0x1ff}));
        } else {
            for (; end < word_.size(); end++) {
                const char c = word_[end];
                if (strchr("IOESiodDALa\n\r", c) != nullptr)
                    continue;
                if (isSpace(c))
                    break;
                return stop(std::string("Unknown Unicode option letter '") + c + "'");
            }
        }
        s_->given.push_back({'C', word_.substr(from, end - from), index_});
        pos_ = end;
        return Next::Switch;
    }

    // -d, -dt (threads, when no word character follows the t), and -d:Module or -d=Module with
    // the rest of the word.
    Next debugger() {
        size_t end = pos_ + 1;
        if (at(end) == 't' && !isWordChar(at(end + 1)))
            end++;
        if (at(end) == ':' || at(end) == '=')
            return restOfWord('d', pos_ + 1);
        s_->given.push_back({'d', word_.substr(pos_ + 1, end - pos_ - 1), index_});
        pos_ = end;
        return Next::Switch;
    }

    // -M and -m: the rest of the word, which must start with a module name.
    Next module(char c) {
        const size_t from = pos_ + 1;
        if (from >= word_.size())
            return stop(std::string("Missing argument to -") + c);
        size_t name = from + (word_[from] == '-' ? 1 : 0);
        size_t end = name;
        bool singleColon = false;
        while (end < word_.size() && (isWordChar(word_[end]) || word_[end] == ':')) {
            if (word_[end++] == ':') {
                if (at(end) == ':')
                    end++;
                else
                    singleColon = true;
            }
        }
        if (end == name)
            return stop(std::string("Module name required with -") + c + " option");
        if (singleColon)
            return stop("Invalid module name " + word_.substr(name, end - name) + " with -" + c +
                        " option: contains single ':'");
        if (c == 'm' && end < word_.size() && word_[end] != '=')
            return stop(std::string("Can't use '") + word_[end] + "' after -mname");
        return restOfWord(c, from);
    }

    const std::string& word_;
    size_t index_;
    Switches* s_;
    size_t pos_ = 1;
    char pending_ = 0;
};

}  // namespace

Switches readSwitches(const std::vector<std::string>& words) {
    Switches s;
    size_t i = 0;
    for (; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-')
            break;
        Cluster cluster(word, i, &s);
        Cluster::Next next = Cluster::Next::Switch;
        while (next == Cluster::Next::Switch)
            next = cluster.step();
        if (next == Cluster::Next::Stop) {
            s.end = s.program = i;
            return s;
        }
        if (next == Cluster::Next::OptionsEnd) {
            s.end = i;
            s.program = i + 1;
            return s;
        }
        if (next == Cluster::Next::TakesNextWord) {
            const char c = cluster.pending();
            if (i + 1 >= words.size() || (c == 'I' && words[i + 1].empty())) {
                s.error = c == 'I' ? "No directory specified for -I"
                                   : std::string("No code specified for -") + c;
                s.end = s.program = i;
                return s;
            }
            s.given.push_back({c, words[i + 1], i});
            i++;
        }
    }
    s.end = s.program = i;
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
    const size_t from = argument.rfind('-', 0) == 0 ? 1 : 0;
    size_t end = from;
    while (end < argument.size() && (isWordChar(argument[end]) || argument[end] == ':'))
        end++;
    return argument.substr(from, end - from);
}

std::string scriptOf(const std::vector<std::string>& words, const Switches& switches) {
    if (!switches.error.empty() || switches.exits)
        return "";
    for (const Switch& s : switches.given)
        if (s.letter == 'e' || s.letter == 'E' || s.letter == 'S' || s.letter == 'V')
            return "";
    const size_t at = switches.program;
    return at < words.size() && words[at] != "-" ? words[at] : "";
}

std::vector<std::string> foreignInterpreterLine(const std::string& line, const char* perl,
                                                const std::vector<std::string>& words,
                                                const Switches& switches) {
    for (const Switch& s : switches.given)
        if (s.letter == 'c' || s.letter == 'x')
            return {};
    if (strstr(perl, "perl") == nullptr)
        return {};
    // The line as perl looks at it: after leading white space and one ':' (for csh), up to a
    // NUL where it searches for words.
    size_t at = 0;
    while (at < line.size() && isSpace(line[at]))
        at++;
    if (at + 1 < line.size() && line[at] == ':' && line[at + 1] != ':')
        at++;
    if (line.compare(at, 2, "#!") != 0)
        return {};
    const std::string searched = line.substr(at, line.find('\0', at) - at);
    if (searched.find("perl") != std::string::npos || searched.find("indir") != std::string::npos)
        return {};
    size_t from = at + 2;
    while (from < line.size() && isSpace(line[from]))
        from++;
    size_t end = from;
    while (end < line.size() && line[end] != '\0' && !isSpace(line[end]))
        end++;
    if (end == from)
        return {};
    std::vector<std::string> exec{line.substr(from, end - from)};
    size_t arg = end + 1;
    while (arg < line.size() && isSpace(line[arg]))
        arg++;
    if (arg < line.size()) {
        size_t argEnd = arg;
        while (argEnd < line.size() && !isSpace(line[argEnd]))
            argEnd++;
        const std::string word = line.substr(arg, argEnd - arg);
        exec.push_back(word.substr(0, word.find('\0')));
    }
    exec.insert(exec.end(), words.begin(), words.end());
    return exec;
}

}  // namespace dorxperl
