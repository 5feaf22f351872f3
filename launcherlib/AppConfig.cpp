#include "AppConfig.h"

#include "DorxLauncherLib.h"
#include "DorxLogRecords.h"
#include "RuntimeLibrary.h"
#include "OwnedFd.h"
#include "TrustedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// toml++ checks its own invariants with TOML_ASSERT, and some malformed inputs break them: by
// default that is an abort where assertions are on and an assumption (undefined behaviour)
// where they are off. Here a broken invariant marks the parse as failed instead, in every
// build; the configuration fuzzer, under the sanitizers, shows that the parser's way on from
// there stays within bounds.
namespace dorxtoml {
inline bool invariantBroken = false;
}  // namespace dorxtoml
#define TOML_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : static_cast<void>(dorxtoml::invariantBroken = true))
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace {

const char* typeName(toml::node_type type) {
    switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

ConfigPlace placeOf(const toml::source_region& where) {
    return {static_cast<unsigned>(where.begin.line), static_cast<unsigned>(where.begin.column)};
}

// Every fault of one file is reported through this, as "file:line:column: what", and kept in
// the caller's fault when it asked for one.
class Reporter {
public:
    Reporter(const std::string& path, ConfigFault* fault) : path_(path), fault_(fault) {}

    bool fail(const toml::source_region& where, const std::string& what) const {
        return failAt(placeOf(where), what);
    }
    bool failAt(const ConfigPlace& place, const std::string& what) const {
        DORX_LOG(DORX_RECORD_CONFIG_PLACE, path_.c_str(), place.line, place.column, what.c_str());
        if (fault_ != nullptr)
            *fault_ = ConfigFault{path_, place, what};
        return false;
    }
    // A fault that another check has logged already: kept for the caller only.
    bool refused(const std::string& what) const {
        if (fault_ != nullptr)
            *fault_ = ConfigFault{path_, {}, what};
        return false;
    }
    // A fault of the file as a whole, without a place.
    bool failFile(const std::string& what) const {
        DORX_LOG(DORX_RECORD_CONFIG_FILE, path_.c_str(), what.c_str());
        if (fault_ != nullptr)
            *fault_ = ConfigFault{path_, {}, what};
        return false;
    }
    bool wrongType(const toml::node& node, const std::string& key, const char* expected) const {
        return fail(node.source(),
                    key + ": expected " + expected + ", found " + typeName(node.type()));
    }

private:
    const std::string& path_;
    ConfigFault* fault_;
};

// A configuration is a small file: more than this is refused before it is read.
constexpr off_t kMaxConfigBytes = 1 << 20;
// Key parts and nesting beyond these are refused before the TOML library sees them: it parses
// and frees nested tables by recursion, and a long enough dotted key overflows the stack.
constexpr int kMaxKeyParts = 32;
constexpr int kMaxNesting = 32;

// The whole file as text; false after logging why it could not be read. Only a regular file of
// at most kMaxConfigBytes is read: a FIFO would block the launch, a device never end. The open
// itself does not block (O_NONBLOCK), and the type is taken from the opened file, so a swap of
// the path between check and read changes nothing.
bool readText(const std::string& path, const Reporter& report, std::string* text) {
    const OwnedFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return report.failFile(strerror(errno));
    const int fd = file.get();
    struct stat info;
    if (fstat(fd, &info) != 0)
        return report.failFile(strerror(errno));
    if (!S_ISREG(info.st_mode))
        return report.failFile("not a regular file");
    // With privileges only a file that nobody but root and the launcher's owner can change.
    if (dorxLauncherSecureExecution() && !dorxLauncherTrustedOpenFile(fd, path.c_str()))
        return report.refused("may be changed by others than root and the launcher's owner");
    // Read to the end, but never past the bound: the file may grow after the fstat.
    if (info.st_size <= kMaxConfigBytes) {
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return report.failFile(strerror(errno));
            if (n == 0)
                return true;
            text->append(buffer, static_cast<size_t>(n));
            if (text->size() > static_cast<size_t>(kMaxConfigBytes))
                break;
        }
    }
    return report.failFile("larger than " + std::to_string(static_cast<long>(kMaxConfigBytes)) +
                           " bytes");
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A bare key's characters.
bool isKeyChar(char c) { return isNameChar(c) || c == '-'; }

// A cheap look at the text before it is parsed, for what the TOML library does not survive:
// outside strings and comments, no run of key parts joined by dots may be longer than
// kMaxKeyParts, brackets and braces may not nest deeper than kMaxNesting, and no byte may be
// non-ASCII (TOML allows none there; the library's Unicode whitespace test reaches undefined
// behaviour for most such characters, and it makes that test in a multi-line string on the
// character after a backslash and on those after the blanks that may follow it). A value that
// does not start with a quote, '[' or '{' is scanned to its end as the library scans it. On a
// violation returns false with the place (1-based line and byte column) and what is wrong. It
// only counts: the parser judges everything else.
bool withinBounds(const std::string& text, toml::source_position* where, std::string* what) {
    toml::source_position here{1, 1};
    size_t at = 0;
    int parts = 1, depth = 0;
    auto advance = [&](size_t count) {
        for (const size_t end = std::min(text.size(), at + count); at < end; at++) {
            if (text[at] == '\n') {
                here.line++;
                here.column = 1;
            } else {
                here.column++;
            }
        }
    };
    auto at3 = [&](char quote) {
        return at + 2 < text.size() && text[at] == quote && text[at + 1] == quote &&
               text[at + 2] == quote;
    };
    auto fail = [&](const std::string& why) {
        *where = here;
        *what = why;
        return false;
    };
    bool lineStart = true;  // only blanks since the last line break outside a string
    char previous = '\n';   // the last character outside strings and comments but blanks
    // A value that starts with anything but a quote, '[' or '{' is scanned by the library up to
    // a terminator, quotes and brackets included, and so it is here.
    bool inBare = false;
    while (at < text.size()) {
        const char c = text[at];
        const bool startOfLine = lineStart;
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
        const bool blank = c == ' ' || c == '\t';
        const bool terminator = blank || (c != '\0' && strchr("\r\n]},#", c) != nullptr);
        // In an array a value may also start a line.
        if (!inBare && !terminator && strchr("\"'[{", c) == nullptr &&
            (previous == '=' ||
             (depth > 0 && (previous == '[' || previous == ',' || previous == '\n'))))
            inBare = true;
        else if (terminator)
            inBare = false;
        // A quote opens a string only where a key part or a value may begin.
        const bool opensString = !inBare && (c == '"' || c == '\'') && previous != '\0' &&
                                 strchr("\n=[{,.", previous) != nullptr;
        if (!blank)
            previous = c;
        if (inBare) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return fail("a non-ASCII character outside a string or comment");
            if (c == '.' && ++parts > kMaxKeyParts)
                return fail("a key of more than " + std::to_string(kMaxKeyParts) + " parts");
            if (c != '.' && !isKeyChar(c))
                parts = 1;
            advance(1);
        } else if (c == '#') {
            while (at < text.size() && text[at] != '\n')
                advance(1);
        } else if (opensString) {
            // A string is a quoted key part or a value: either way the chain goes on.
            const bool multiLine = at3(c);
            advance(multiLine ? 3 : 1);
            while (at < text.size()) {
                if (c == '"' && multiLine && text[at] == '\\') {
                    // The library tests the character after the backslash, and after blanks
                    // there every one up to the next other character, for Unicode whitespace.
                    advance(1);
                    const bool blanks = at < text.size() && strchr(" \t\r\n", text[at]) != nullptr;
                    while (blanks && at < text.size() && strchr(" \t\r\n", text[at]) != nullptr)
                        advance(1);
                    if (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80)
                        return fail(
                            "a non-ASCII character after a backslash in a multi-line "
                            "string");
                    if (!blanks)
                        advance(1);
                } else if (c == '"' && text[at] == '\\') {
                    advance(2);
                } else if (multiLine ? at3(c) : text[at] == c) {
                    advance(multiLine ? 3 : 1);
                    break;
                } else if (!multiLine && text[at] == '\n') {
                    break;
                } else {
                    advance(1);
                }
            }
        } else if (c == '.') {
            if (++parts > kMaxKeyParts)
                return fail("a key of more than " + std::to_string(kMaxKeyParts) + " parts");
            advance(1);
        } else if (c == '[' || c == '{') {
            // The library asserts that a table header's key starts at once (in a build without
            // assertions it assumes it): a header without one is refused here.
            if (c == '[' && depth == 0 && startOfLine) {
                size_t key = at + 1 < text.size() && text[at + 1] == '[' ? at + 2 : at + 1;
                while (key < text.size() && (text[key] == ' ' || text[key] == '\t'))
                    key++;
                if (key < text.size() && !isKeyChar(text[key]) && text[key] != '"' &&
                    text[key] != '\'' && text[key] != ']')
                    return fail("a table header without a key");
            }
            if (++depth > kMaxNesting)
                return fail("nested more than " + std::to_string(kMaxNesting) + " levels deep");
            parts = 1;
            advance(1);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return fail("a non-ASCII character outside a string or comment");
        } else {
            if (c == ']' || c == '}')
                depth = depth > 0 ? depth - 1 : 0;
            // Key characters and blanks continue a chain; anything else ends it.
            if (!isKeyChar(c) && c != ' ' && c != '\t')
                parts = 1;
            advance(1);
        }
    }
    return true;
}

// Shows a key or string with its NUL bytes written as the TOML escape.
std::string shownWithNul(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
}

// The first key or string in `node` (reached by `path`) that holds a NUL byte: the launcher and
// the runtime read every one of them as a C string, which would end there. False with the place
// and what is wrong when there is one.
bool withoutNul(const toml::node& node, const std::string& path, toml::source_region* where,
                std::string* what) {
    if (const auto* table = node.as_table()) {
        for (const auto& [key, child] : *table) {
            const std::string childPath =
                (path.empty() ? "" : path + ".") + shownWithNul(key.str());
            if (key.str().find('\0') != std::string_view::npos) {
                *where = key.source();
                *what = "\"" + childPath + "\": a key holding a NUL character";
                return false;
            }
            if (!withoutNul(child, childPath, where, what))
                return false;
        }
    } else if (const auto* array = node.as_array()) {
        for (size_t i = 0; i < array->size(); i++)
            if (!withoutNul(*array->get(i), path + "[" + std::to_string(i) + "]", where, what))
                return false;
    } else if (const auto* text = node.as_string()) {
        if (text->get().find('\0') != std::string::npos) {
            *where = node.source();
            *what = path + ": a string holding a NUL character";
            return false;
        }
    }
    return true;
}

// The runtime gets the directories one per line, and they must not depend on its working
// directory.
bool readRuntimePath(const toml::node& node, const Reporter& report, const std::string& appDir,
                     AppConfig* out) {
    const auto* entries = node.as_array();
    if (entries == nullptr)
        return report.wrongType(node, "runtime.path", "an array of strings");
    for (size_t i = 0; i < entries->size(); i++) {
        const toml::node& entry = *entries->get(i);
        const std::string key = "runtime.path[" + std::to_string(i) + "]";
        const auto* text = entry.as_string();
        if (text == nullptr)
            return report.wrongType(entry, key, "a string");
        std::string dir = expandAppDir(text->get(), appDir);
        if (dir.empty() || dir[0] != '/')
            return report.fail(entry.source(), key + ": \"" + dir +
                                                   "\" is not an absolute path (start it with "
                                                   "$APPDIR)");
        if (dir.find('\n') != std::string::npos)
            return report.fail(entry.source(), key + ": holds a line break");
        out->runtimePath.push_back(std::move(dir));
    }
    out->runtimePathSet = true;
    return true;
}

// The runtime gets it in a variable; like the path, it must not depend on the working directory.
bool readRuntimeHome(const toml::node& node, const Reporter& report, const std::string& appDir,
                     AppConfig* out) {
    const auto* home = node.as_string();
    if (home == nullptr)
        return report.wrongType(node, "runtime.home", "a string");
    out->runtimeHome = expandAppDir(home->get(), appDir);
    out->runtimeHomePlace = placeOf(node.source());
    if (out->runtimeHome.empty() || out->runtimeHome[0] != '/')
        return report.fail(node.source(), "runtime.home: \"" + out->runtimeHome +
                                              "\" is not an absolute path (start it with $APPDIR)");
    if (out->runtimeHome.find('\n') != std::string::npos)
        return report.fail(node.source(), "runtime.home: holds a line break");
    out->runtimeHomeSet = true;
    return true;
}

bool readRuntime(const toml::table& runtime, const toml::source_region& where,
                 const Reporter& report, const std::string& appDir, AppConfig* out) {
    bool haveLibrary = false;
    for (const auto& [key, node] : runtime) {
        if (key.str() == "library") {
            const auto* library = node.as_string();
            if (library == nullptr)
                return report.wrongType(node, "runtime.library", "a string");
            out->runtimeLibrary = expandAppDir(library->get(), appDir);
            out->runtimeLibraryPlace = placeOf(node.source());
            // The parent loads it by this path: a bare name would be looked up in the system's
            // library directories, a relative path against whatever the working directory is.
            if (out->runtimeLibrary.empty() || out->runtimeLibrary[0] != '/')
                return report.fail(node.source(), "runtime.library: \"" + out->runtimeLibrary +
                                                      "\" is not an absolute path (start it with "
                                                      "$APPDIR)");
            struct stat info;
            if (stat(out->runtimeLibrary.c_str(), &info) != 0) {
                const int statErrno = errno;  // before the message's allocations
                return report.fail(node.source(), "runtime.library: " + out->runtimeLibrary + ": " +
                                                      strerror(statErrno));
            }
            if (!S_ISREG(info.st_mode))
                return report.fail(node.source(),
                                   "runtime.library: " + out->runtimeLibrary + " is not a file");
            haveLibrary = true;
        } else if (key.str() == "args") {
            const auto* args = node.as_array();
            if (args == nullptr)
                return report.wrongType(node, "runtime.args", "an array of strings");
            for (size_t i = 0; i < args->size(); i++) {
                const toml::node& arg = *args->get(i);
                const auto* text = arg.as_string();
                if (text == nullptr)
                    return report.wrongType(arg, "runtime.args[" + std::to_string(i) + "]",
                                            "a string");
                out->runtimeArgs.push_back(expandAppDir(text->get(), appDir));
                out->runtimeArgPlaces.push_back(placeOf(arg.source()));
            }
        } else if (key.str() == "path") {
            if (!readRuntimePath(node, report, appDir, out))
                return false;
        } else if (key.str() == "home") {
            if (!readRuntimeHome(node, report, appDir, out))
                return false;
        } else if (key.str() == "entry") {
            const auto* entry = node.as_string();
            if (entry == nullptr)
                return report.wrongType(node, "runtime.entry", "a string");
            out->runtimeEntry = entry->get();
            out->runtimeEntryPlace = placeOf(node.source());
            if (out->runtimeEntry.empty() || out->runtimeEntry.find('\n') != std::string::npos)
                return report.fail(node.source(), "runtime.entry: is empty or holds a line break");
            out->runtimeEntrySet = true;
        } else if (key.str() == "inherit-environment") {
            const auto* inherit = node.as_boolean();
            if (inherit == nullptr)
                return report.wrongType(node, "runtime.inherit-environment", "a boolean");
            out->inheritEnvironment = inherit->get();
            out->inheritEnvironmentSet = true;
        } else {
            return report.fail(key.source(), "unknown key runtime." + std::string(key.str()));
        }
    }
    if (!haveLibrary)
        return report.fail(where, "[runtime] has no key \"library\"");
    // The runtime's arguments and then the user's reach the runtime as one list: with an entry
    // point every argument is the user's.
    if (out->runtimeEntrySet && !out->runtimeArgs.empty())
        return report.failAt(out->runtimeEntryPlace,
                             "runtime.entry: cannot be combined with runtime.args, since every "
                             "argument after the entry point is the user's; remove runtime.args");
    return true;
}

bool readEnv(const toml::table& env, const Reporter& report, const std::string& appDir,
             AppConfig* out) {
    for (const auto& [key, node] : env) {
        const std::string name(key.str());
        // setenv refuses these; better to say so here, with the place, than to lose the variable.
        if (name.empty() || name.find('=') != std::string::npos)
            return report.fail(key.source(), "env: \"" + name + "\" is not a valid variable name");
        const auto* value = node.as_string();
        if (value == nullptr)
            return report.wrongType(node, "env." + name, "a string");
        out->env.emplace_back(name, expandAppDir(value->get(), appDir));
    }
    return true;
}

}  // namespace

std::string expandAppDir(const std::string& text, const std::string& appDir) {
    static const std::string braced = "${APPDIR}";
    static const std::string bare = "$APPDIR";
    std::string result;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, braced.size(), braced) == 0) {
            result += appDir;
            at += braced.size();
        } else if (text.compare(at, bare.size(), bare) == 0 &&
                   (at + bare.size() == text.size() || !isNameChar(text[at + bare.size()]))) {
            result += appDir;
            at += bare.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

bool readAppConfig(const std::string& path, const std::string& appDir, AppConfig* out,
                   ConfigFault* fault, const std::string& shownAs) {
    const std::string& shown = shownAs.empty() ? path : shownAs;
    const Reporter report(shown, fault);
    std::string text;
    if (!readText(path, report, &text) || !parseAppConfig(text, shown, appDir, out, fault))
        return false;
    // The parent loads the library by its path and calls its entry point: a file that is no
    // runtime launch library would end the launch there, without a word to the user.
    std::string why;
    if (!isRuntimeLaunchLibrary(out->runtimeLibrary, &why))
        return report.failAt(out->runtimeLibraryPlace,
                             "runtime.library: " + out->runtimeLibrary + ": " + why);
    return true;
}

bool parseAppConfig(const std::string& text, const std::string& path, const std::string& appDir,
                    AppConfig* out, ConfigFault* fault) {
    const Reporter report(path, fault);
    toml::source_region place{};
    std::string what;
    if (!withinBounds(text, &place.begin, &what))
        return report.fail(place, what);
    dorxtoml::invariantBroken = false;
    toml::parse_result parsed = toml::parse(text, path);
    if (dorxtoml::invariantBroken) {
        place.begin = parsed ? toml::source_position{1, 1} : parsed.error().source().begin;
        return report.fail(place, "malformed beyond what the TOML parser handles");
    }
    if (!parsed)
        return report.fail(parsed.error().source(), std::string(parsed.error().description()));
    if (!withoutNul(parsed.table(), "", &place, &what))
        return report.fail(place, what);

    const toml::table& root = parsed.table();
    bool haveRuntime = false;
    for (const auto& [key, node] : root) {
        if (key.str() == "runtime") {
            const auto* runtime = node.as_table();
            if (runtime == nullptr)
                return report.wrongType(node, "runtime", "a table");
            if (!readRuntime(*runtime, node.source(), report, appDir, out))
                return false;
            haveRuntime = true;
        } else if (key.str() == "env") {
            const auto* env = node.as_table();
            if (env == nullptr)
                return report.wrongType(node, "env", "a table");
            if (!readEnv(*env, report, appDir, out))
                return false;
        } else {
            return report.fail(key.source(), "unknown key " + std::string(key.str()));
        }
    }
    if (!haveRuntime) {
        toml::source_region start{};
        start.begin = {1, 1};
        return report.fail(start, "no [runtime] table");
    }
    return true;
}

std::string applicationDir(const std::string& appDir) { return appDir + "/lib/app"; }
