#include "CheckReport.h"

#include "DorxLogRecords.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace check {

namespace {

// A text shorter than the prefix gives false, since compare then sees fewer characters and finds
// them unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The launcher's own source files; every other file name in a record is the launcher
// library's (or something it loaded).
bool isLauncherFile(const std::string& file) {
    return file == DORX_SOURCE_LINUX_LAUNCHER || file == DORX_SOURCE_LINUX_PACKAGE ||
           file == DORX_SOURCE_EXEC_COMMAND || file == DORX_SOURCE_DORX_LAUNCHER_LIB;
}

// The one text field of a record of `format` from `file`, when `r` is one.
std::optional<std::string> fieldOf(const Record& r, const char* file, const char* format) {
    std::string_view field;
    // Both must fit: a message of the right shape from another source file is not this record.
    if (r.file != file || !dorxRecordMatch(format, r.message, &field, 1))
        return std::nullopt;
    return std::string(field);
}

// The descriptor record "DorxLauncherDesc(name|type|path)".
struct Desc {
    std::string name, path;
    int type = 0;
};

std::optional<Desc> parseDesc(const Record& r) {
    std::string_view fields[3];
    if (r.file != DORX_SOURCE_LINUX_PACKAGE ||
        !dorxRecordMatch(DORX_RECORD_DESC, r.message, fields, 3))
        return std::nullopt;
    Desc d;
    d.name = fields[0];
    // The view need not end in a NUL, so it is copied to a string for atoi, which gives 0 for a
    // text that is no number.
    d.type = atoi(std::string(fields[1]).c_str());
    d.path = fields[2];
    // Type 0 means no owning package. Clearing the name here lets later code test the name alone.
    if (d.type == 0)
        d.name.clear();
    return d;
}

// The owner query's verdict: package name and type.
std::optional<std::pair<std::string, int>> parseOwner(const Record& r) {
    std::string_view fields[2];
    if (r.file != DORX_SOURCE_LINUX_PACKAGE ||
        !dorxRecordMatch(DORX_RECORD_OWNER, r.message, fields, 2))
        return std::nullopt;
    return std::make_pair(std::string(fields[0]), atoi(std::string(fields[1]).c_str()));
}

// A binding record "binding: (name|type)" or "binding confirmed: (name|type)".
std::optional<std::pair<std::string, int>> parseBinding(const Record& r, const char* format) {
    std::string_view fields[2];
    if (r.file != DORX_SOURCE_LINUX_PACKAGE || !dorxRecordMatch(format, r.message, fields, 2))
        return std::nullopt;
    return std::make_pair(std::string(fields[0]), atoi(std::string(fields[1]).c_str()));
}

// "/opt/x/lib/a.so" gives "/opt/x/lib", "/a.so" gives "/", and a name without a slash gives ".".
std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link whose target is gone counts as missing, as does a path
// whose directories may not be searched.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// What followed a query, in words: the next step the launcher took.
std::string decisionAfter(const std::vector<Record>& records, size_t next) {
    for (size_t i = next; i < records.size(); i++) {
        const Record& r = records[i];
        if (fieldOf(r, DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_COMMAND_LINE))
            return "not taken: the launcher runs the next query";
        if (r.file != DORX_SOURCE_LINUX_PACKAGE)
            continue;
        if (auto owner = parseOwner(r))
            return "owner: package " + owner->first + " (" + typeName(owner->second) +
                   "); its file list alone decides the launcher library";
        if (auto bound = parseBinding(r, DORX_RECORD_BINDING_CONFIRMED))
            return "binding confirmed: package " + bound->first + " (" + typeName(bound->second) +
                   ") holds the launcher; its file list decides the launcher library";
        if (auto why = fieldOf(r, DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_BINDING_NOT_CONFIRMED))
            return "binding not confirmed (" + *why + "): the launcher searches as an unbound one";
        if (auto desc = parseDesc(r)) {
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
    // The last owner verdict wins if there are several.
    for (const Record& r : child)
        if (auto o = parseOwner(r))
            owner = o;
    if (owner && !f.queries.empty()) {
        // With an owner known, the last query run is taken to be the one that listed the package's
        // files. A non-zero exit means the list could not be read; status 0, or no exit record,
        // leads to the sentence that the list names no launcher library.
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
    std::string_view f[4];
    if (message.empty() || message[0] != '/')
        return std::nullopt;
    if (dorxRecordMatch(DORX_RECORD_CONFIG_PLACE, message, f, 4) && f[0].find(':') == f[0].npos)
        return relativeTo(std::string(f[0]), root) + " line " + std::string(f[1]) + ", column " +
               std::string(f[2]) + ": " + std::string(f[3]) + "; correct that entry";
    if (dorxRecordMatch(DORX_RECORD_CONFIG_FILE, message, f, 2) && f[0].find(':') == f[0].npos)
        return relativeTo(std::string(f[0]), root) + ": " + std::string(f[1]) +
               "; the launcher library needs that file";
    return std::nullopt;
}

// The failure of the launcher library's step: a descriptor came, the launch data did not.
Failure libraryFailure(const Findings& f) {
    Failure fail;
    fail.step = "launcher-library";
    fail.records = f.libraryRecords;
    const std::string& lib = f.libraryPath;
    // The causes are tried from the most basic to the least: no file, then a load error, then the
    // library's own last message, then silence. Each returns at once, so a later one is reported
    // only when the earlier ones do not apply.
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
    // The first record of the launcher's own source is kept, but the last one of the library,
    // because ownText is overwritten each time. Lines without the record shape have an empty file
    // name and are passed over.
    for (const Record& r : f.libraryRecords) {
        if (r.file == DORX_SOURCE_LINUX_LAUNCHER && loaderText == nullptr)
            loaderText = &r;
        else if (!r.file.empty() && !isLauncherFile(r.file))
            ownText = &r;
    }
    if (loaderText != nullptr) {
        const std::string& text = loaderText->message;
        // The dynamic loader's error text names the symbol it missed. A missing entry point means
        // the wrong library was put there, which needs other advice than a library that fails to
        // load.
        for (const char* entry : {"dorxLauncherGetAPI", "dorxLauncherCreate"})
            if (text.find(std::string("undefined symbol: ") + entry) != std::string::npos) {
                fail.sentence = lib + " does not export " + entry +
                                ", so it is no launcher library: replace it with libapplauncher.so";
                return fail;
            }
        if (text == DORX_RECORD_NO_TABLE)
            fail.sentence = lib +
                            ": dorxLauncherGetAPI returned no table of operations: fix or "
                            "replace the launcher library";
        else
            fail.sentence = lib + " cannot be loaded (" + text + "): fix or replace it";
        return fail;
    }
    if (ownText != nullptr) {
        // Two levels up from "/opt/x/lib/libapplauncher.so" is "/opt/x", and paths in the
        // library's message are shown relative to it.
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

// Any number other than 1 and 2 also gives "none", so the result is never null.
const char* typeName(int type) {
    switch (type) {
    case 1: return "rpm";
    case 2: return "deb";
    default: return "none";
    }
}

// printText uses this to leave out records whose content it has already printed as command line,
// answer or exit status.
bool isRunnerRecord(const Record& r) {
    return r.file == DORX_SOURCE_EXEC_COMMAND &&
           (dorxRecordMatch(DORX_RECORD_COMMAND_LINE, r.message) ||
            dorxRecordMatch(DORX_RECORD_ANSWER, r.message) ||
            dorxRecordMatch(DORX_RECORD_EXIT, r.message));
}

Failure receiveFailure(const Findings& f) {
    Failure fail;
    fail.step = "receive";
    fail.records = f.receiveRecords;
    std::string why;
    // The last matching record gives the reason; without one the sentence leaves out the brackets.
    for (const Record& r : f.receiveRecords)
        if (r.file == DORX_SOURCE_DORX_LAUNCHER_LIB)
            why = r.message;
    fail.sentence = "the launch data that " + f.libraryPath + " built break the block's rules" +
                    (why.empty() ? "" : " (" + why + ")") +
                    ": the launcher library is faulty; fix or replace it";
    return fail;
}

std::optional<Failure> runtimeFailure(const Findings& f) {
    if (f.runtime && !f.runtime->error.empty()) {
        Failure fail;
        fail.step = "check";
        fail.sentence = f.runtime->error +
                        ": the check itself failed, so nothing is known of the runtime; run it "
                        "again once the system has the resources";
        return fail;
    }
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

std::optional<Failure> describedFailure(const Findings& f) {
    if (!f.runtime || !f.runtime->view)
        return std::nullopt;
    const std::vector<DescribedProblem> problems = problemsOf(*f.runtime->view);
    if (problems.empty())
        return std::nullopt;
    Failure fail;
    fail.step = "application";
    fail.sentence = problemMessage(problems.front());
    fail.records = f.runtimeRecords;
    return fail;
}

// Records keep the order of the lines. Empty lines are dropped, and a last line without a newline
// still counts: "a\n\nb" gives two records.
std::vector<Record> parseRecords(const std::string& text) {
    std::vector<Record> records;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        Record r;
        r.text = text.substr(at, end - at);
        // The whole line stands as the message until the split succeeds, so a line of another
        // shape, such as a loader's or a shell's, is not lost.
        r.message = r.text;
        at = end + 1;
        DorxRecordLine line;
        if (dorxRecordSplit(r.text, &line)) {
            r.pid = line.pid;
            r.file = line.file;
            r.line = line.line;
            r.message = line.message;
        }
        if (!r.text.empty())
            records.push_back(std::move(r));
    }
    return records;
}

std::string relativeTo(const std::string& path, const std::string& root) {
    // The added slash keeps a sibling directory out: with root "/opt/x", "/opt/x/etc/a" becomes
    // "etc/a" while "/opt/xy/a" stays whole. A root of one character, "/" or ".", changes nothing.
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
        if (auto desc = parseDesc(child[i])) {
            descAt = i;
            f->libraryPath = desc->path;
            f->packageName = desc->name;
            f->packageType = desc->type;
            f->libraryReason = desc->name.empty()
                                   ? "no package owns the launcher: the default location, "
                                     "lib/libapplauncher.so "
                                     "two directory levels above the launcher"
                                   : std::string("the file list of the ") + typeName(desc->type) +
                                         " package " + desc->name +
                                         ", which owns the launcher, names it";
            break;
        }

    for (size_t i = 0; i < descAt; i++) {
        const Record& r = child[i];
        if (auto bound = parseBinding(r, DORX_RECORD_BINDING)) {
            f->binding = Binding{bound->first, bound->second, false, ""};
        } else if (auto fault =
                       fieldOf(r, DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_BINDING_IGNORED)) {
            f->binding = Binding{"", 0, false, *fault};
        } else if (auto why =
                       fieldOf(r, DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_BINDING_NOT_CONFIRMED);
                   why && f->binding) {
            f->binding->note = *why;
        } else if (parseBinding(r, DORX_RECORD_BINDING_CONFIRMED) && f->binding) {
            f->binding->confirmed = true;
            if (descAt < child.size())
                f->libraryReason = std::string("the file list of the ") +
                                   typeName(f->binding->type) + " package " + f->binding->name +
                                   ", to which the launcher is bound and which holds it, names it";
        }
    }

    Query* open = nullptr;
    for (size_t i = 0; i < descAt; i++) {
        const Record& r = child[i];
        if (auto cmd = fieldOf(r, DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_COMMAND_LINE)) {
            f->queries.push_back(Query{});
            open = &f->queries.back();
            open->commandLine = *cmd;
        } else if (auto exit = fieldOf(r, DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_EXIT);
                   exit && open != nullptr) {
            open->exit = atoi(exit->c_str());
            open->records.push_back(r);
            open->decision = decisionAfter(child, i + 1);
            open = nullptr;
            continue;
        } else if (auto line = fieldOf(r, DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_ANSWER);
                   line && open != nullptr) {
            open->answer.push_back(*line);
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
