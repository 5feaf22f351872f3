#include "CheckReport.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace check {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text between `prefix` and a closing `suffix`, when `text` has that shape.
std::optional<std::string> between(const std::string& text, const std::string& prefix,
                                   const std::string& suffix) {
    if (!startsWith(text, prefix) || text.size() < prefix.size() + suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The launcher's own source files; every other file name in a record is the launcher
// library's (or something it loaded).
bool isLauncherFile(const std::string& file) {
    return file == "LinuxLauncher.cpp" || file == "LinuxPackage.cpp" || file == "ExecCommand.cpp" ||
           file == "DorxLauncherLib.cpp";
}

// The descriptor record "DorxLauncherDesc(name|type|path)".
struct Desc {
    std::string name, path;
    int type = 0;
};

std::optional<Desc> parseDesc(const std::string& message) {
    std::optional<std::string> inner = between(message, "DorxLauncherDesc(", ")");
    if (!inner)
        return std::nullopt;
    const size_t first = inner->find('|');
    const size_t second = first == std::string::npos ? first : inner->find('|', first + 1);
    if (second == std::string::npos || !isDigits(inner->substr(first + 1, second - first - 1)))
        return std::nullopt;
    Desc d;
    d.name = inner->substr(0, first);
    d.type = atoi(inner->substr(first + 1, second - first - 1).c_str());
    d.path = inner->substr(second + 1);
    if (d.type == 0)
        d.name.clear();
    return d;
}

// "owner pkg: (name|type)".
std::optional<std::pair<std::string, int>> parseOwner(const std::string& message) {
    std::optional<std::string> inner = between(message, "owner pkg: (", ")");
    if (!inner)
        return std::nullopt;
    const size_t bar = inner->rfind('|');
    if (bar == std::string::npos || !isDigits(inner->substr(bar + 1)))
        return std::nullopt;
    return std::make_pair(inner->substr(0, bar), atoi(inner->substr(bar + 1).c_str()));
}

std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// What followed a query, in words: the next step the launcher took.
std::string decisionAfter(const std::vector<Record>& records, size_t next) {
    for (size_t i = next; i < records.size(); i++) {
        const Record& r = records[i];
        if (r.file == "ExecCommand.cpp" && startsWith(r.message, "execCommand: cmdline=["))
            return "not taken: the launcher runs the next query";
        if (r.file != "LinuxPackage.cpp")
            continue;
        if (auto owner = parseOwner(r.message))
            return "owner: package " + owner->first + " (" + typeName(owner->second) +
                   "); its file list alone decides the launcher library";
        if (auto desc = parseDesc(r.message)) {
            if (desc->name.empty())
                return "no package owns the launcher: the default location decides";
            return "the launcher library is " + desc->path;
        }
        return "then the launcher logged: " + r.message;
    }
    return "the launcher went no further";
}

// The failure of the location step: no descriptor came.
Failure locationFailure(const Findings& f, const std::vector<Record>& child) {
    Failure fail;
    fail.step = "location";
    fail.records = child;
    std::optional<std::pair<std::string, int>> owner;
    for (const Record& r : child)
        if (r.file == "LinuxPackage.cpp")
            if (auto o = parseOwner(r.message))
                owner = o;
    if (owner && !f.queries.empty()) {
        const Query& list = f.queries.back();
        if (list.exit && *list.exit != 0)
            fail.sentence = "`" + list.commandLine + "` ended with status " +
                            std::to_string(*list.exit) + ", so the file list of package " +
                            owner->first + " cannot be read: repair or reinstall " + owner->first;
        else
            fail.sentence = "package " + owner->first + " (" + typeName(owner->second) + ") owns " +
                            f.realPath + ", but its file list (`" + list.commandLine +
                            "`) names no file ending in /libapplauncher.so: add the launcher "
                            "library to package " +
                            owner->first;
        return fail;
    }
    fail.sentence = "the launcher " + f.realPath +
                    " found no launcher library; its records "
                    "below give the cause";
    return fail;
}

// A record of the launcher library in the form "file:line:column: what" or "file: what".
std::optional<std::string> placeSentence(const std::string& message, const std::string& root) {
    const size_t colon = message.find(':');
    if (colon == std::string::npos || colon == 0 || message[0] != '/')
        return std::nullopt;
    const std::string file = relativeTo(message.substr(0, colon), root);
    std::string rest = message.substr(colon + 1);
    const size_t lineEnd = rest.find(':');
    const size_t columnEnd = lineEnd == std::string::npos ? lineEnd : rest.find(':', lineEnd + 1);
    if (columnEnd != std::string::npos && isDigits(rest.substr(0, lineEnd)) &&
        isDigits(rest.substr(lineEnd + 1, columnEnd - lineEnd - 1)) &&
        startsWith(rest.substr(columnEnd + 1), " "))
        return file + " line " + rest.substr(0, lineEnd) + ", column " +
               rest.substr(lineEnd + 1, columnEnd - lineEnd - 1) + ": " +
               rest.substr(columnEnd + 2) + "; correct that entry";
    if (startsWith(rest, " "))
        return file + ": " + rest.substr(1) + "; the launcher library needs that file";
    return std::nullopt;
}

// The failure of the launcher library's step: a descriptor came, the launch data did not.
Failure libraryFailure(const Findings& f) {
    Failure fail;
    fail.step = "launcher-library";
    fail.records = f.libraryRecords;
    const std::string& lib = f.libraryPath;
    if (!exists(lib)) {
        fail.sentence =
            f.packageName.empty()
                ? lib +
                      " does not exist: put the launcher library (libapplauncher.so) there, in "
                      "lib/ "
                      "two directory levels above the launcher"
                : "package " + f.packageName + " lists " + lib +
                      " as its launcher library, but that file does not exist: reinstall " +
                      f.packageName;
        return fail;
    }
    const Record* loaderText = nullptr;
    const Record* ownText = nullptr;
    for (const Record& r : f.libraryRecords) {
        if (r.file == "LinuxLauncher.cpp" && loaderText == nullptr)
            loaderText = &r;
        else if (!r.file.empty() && !isLauncherFile(r.file))
            ownText = &r;
    }
    if (loaderText != nullptr) {
        const std::string& text = loaderText->message;
        for (const char* entry : {"dorxLauncherGetAPI", "dorxLauncherCreate"})
            if (text.find(std::string("undefined symbol: ") + entry) != std::string::npos) {
                fail.sentence = lib + " does not export " + entry +
                                ", so it is no launcher library: replace it with libapplauncher.so";
                return fail;
            }
        if (text == "Failed to get DorxlLauncherAPI instance")
            fail.sentence = lib +
                            ": dorxLauncherGetAPI returned no table of operations: fix or "
                            "replace the launcher library";
        else
            fail.sentence = lib + " cannot be loaded (" + text + "): fix or replace it";
        return fail;
    }
    if (ownText != nullptr) {
        const std::string root = dirName(dirName(lib));
        if (auto sentence = placeSentence(ownText->message, root))
            fail.sentence = *sentence;
        else
            fail.sentence = lib + " built no launch data: " + ownText->message;
        return fail;
    }
    fail.sentence = lib +
                    " built no launch data and logged no cause (its dorxLauncherCreate "
                    "gave no handle, or its data were empty): fix the launcher library";
    return fail;
}

}  // namespace

const char* typeName(int type) {
    switch (type) {
    case 1: return "rpm";
    case 2: return "deb";
    default: return "none";
    }
}

bool isRunnerRecord(const Record& r) {
    return r.file == "ExecCommand.cpp" &&
           (startsWith(r.message, "execCommand: cmdline=[") ||
            startsWith(r.message, "execCommand: [") || startsWith(r.message, "execCommand: exit="));
}

Failure receiveFailure(const Findings& f) {
    Failure fail;
    fail.step = "receive";
    fail.records = f.receiveRecords;
    std::string why;
    for (const Record& r : f.receiveRecords)
        if (r.file == "DorxLauncherLib.cpp")
            why = r.message;
    fail.sentence = "the launch data that " + f.libraryPath + " built break the block's rules" +
                    (why.empty() ? "" : " (" + why + ")") +
                    ": the launcher library is faulty; fix or replace it";
    return fail;
}

std::optional<Failure> runtimeFailure(const Findings& f) {
    if (!f.runtime || !f.data || (f.runtime->loaded && f.runtime->exportsEntry))
        return std::nullopt;
    Failure fail;
    fail.step = "runtime";
    fail.records = f.runtimeRecords;
    const std::string& lib = f.data->runtimeLibrary;
    if (f.runtime->loaded)
        fail.sentence = "the runtime library " + lib +
                        " does not export QEL_Launch, so it is no "
                        "runtime launch library: name the right one in the configuration";
    else if (!exists(lib))
        fail.sentence = "the runtime library " + lib +
                        " named in the launch data does not exist: "
                        "correct the runtime library in the launcher library's configuration, or "
                        "install it";
    else
        fail.sentence =
            "the runtime library " + lib + " cannot be loaded" +
            (f.runtimeRecords.empty() ? "" : " (" + f.runtimeRecords.front().message + ")") +
            ": fix or replace it";
    return fail;
}

std::vector<Record> parseRecords(const std::string& text) {
    std::vector<Record> records;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        Record r;
        r.text = text.substr(at, end - at);
        r.message = r.text;
        at = end + 1;
        // "[pid]: file:line: message"
        const size_t close = r.text.find("]: ");
        if (startsWith(r.text, "[") && close != std::string::npos &&
            isDigits(r.text.substr(1, close - 1))) {
            const std::string rest = r.text.substr(close + 3);
            const size_t fileEnd = rest.find(':');
            const size_t lineEnd =
                fileEnd == std::string::npos ? fileEnd : rest.find(": ", fileEnd + 1);
            if (lineEnd != std::string::npos &&
                isDigits(rest.substr(fileEnd + 1, lineEnd - fileEnd - 1))) {
                r.pid = atoi(r.text.substr(1, close - 1).c_str());
                r.file = rest.substr(0, fileEnd);
                r.line = atoi(rest.substr(fileEnd + 1, lineEnd - fileEnd - 1).c_str());
                r.message = rest.substr(lineEnd + 2);
            }
        }
        if (!r.text.empty())
            records.push_back(std::move(r));
    }
    return records;
}

std::string relativeTo(const std::string& path, const std::string& root) {
    if (root.size() > 1 && startsWith(path, root + "/"))
        return path.substr(root.size() + 1);
    return path;
}

void readLocationAndLibrary(const std::vector<Record>& records, int parentPid, bool received,
                            Findings* f) {
    std::vector<Record> child;
    for (const Record& r : records)
        if (r.pid != parentPid)
            child.push_back(r);

    // The location step ends with the descriptor record; the launcher library's follows it.
    size_t descAt = child.size();
    for (size_t i = 0; i < child.size(); i++)
        if (child[i].file == "LinuxPackage.cpp")
            if (auto desc = parseDesc(child[i].message)) {
                descAt = i;
                f->libraryPath = desc->path;
                f->packageName = desc->name;
                f->packageType = desc->type;
                f->libraryReason = desc->name.empty()
                                       ? "no package owns the launcher: the default location, "
                                         "lib/libapplauncher.so "
                                         "two directory levels above the launcher"
                                       : std::string("the file list of the ") +
                                             typeName(desc->type) + " package " + desc->name +
                                             ", which owns the launcher, names it";
                break;
            }

    Query* open = nullptr;
    for (size_t i = 0; i < descAt; i++) {
        const Record& r = child[i];
        if (r.file == "ExecCommand.cpp") {
            if (auto cmd = between(r.message, "execCommand: cmdline=[", "]")) {
                f->queries.push_back(Query{});
                open = &f->queries.back();
                open->commandLine = *cmd;
            } else if (open != nullptr && startsWith(r.message, "execCommand: exit=")) {
                open->exit = atoi(r.message.c_str() + strlen("execCommand: exit="));
                open->records.push_back(r);
                open->decision = decisionAfter(child, i + 1);
                open = nullptr;
                continue;
            } else if (open != nullptr) {
                if (auto line = between(r.message, "execCommand: [", "]"))
                    open->answer.push_back(*line);
            }
        }
        if (open != nullptr)
            open->records.push_back(r);
    }
    if (open != nullptr)
        open->decision = "the launcher went no further";

    for (size_t i = descAt + 1; i < child.size(); i++)
        f->libraryRecords.push_back(child[i]);
    if (received)
        return;
    if (descAt == child.size())
        f->failure = locationFailure(*f, child);
    else
        f->failure = libraryFailure(*f);
}

}  // namespace check
