// What a check found: the launcher's steps as its own records and the received launch data show
// them, one failure sentence when the launch would not reach "QEL_Launch", and the two ways of
// printing it all.
#pragma once

#include "RuntimeProbe.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

// One line of the launcher's standard error: "[pid]: file:line: message", or, for a line of
// another shape, pid 0, no file and the whole line as the message.
struct Record {
    int pid = 0;
    std::string file;
    int line = 0;
    std::string message;
    std::string text;  // the line as written
};

std::vector<Record> parseRecords(const std::string& text);

struct Query {
    std::string commandLine;          // as the command runner logged it
    std::vector<std::string> answer;  // each output line it handed on
    std::optional<int> exit;          // the runner's "exit=" record; none when it never came
    std::string decision;             // what the launcher did next
    std::vector<Record> records;      // every record from the command line to the next step
};

struct LaunchData {
    std::string runtimeLibrary;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

struct Failure {
    std::string step;  // location, launcher-library, receive, runtime, application, start
    std::string sentence;
    std::vector<Record> records;
};

// The launcher's binding to its package, as its records show it.
struct Binding {
    std::string name;  // empty for a damaged binding area
    int type = 0;
    bool confirmed = false;
    std::string note;  // why it did not confirm, or what is wrong with the area
};

struct Findings {
    std::string launcher, realPath;
    std::vector<std::string> args;   // the command line the launcher got
    std::optional<Binding> binding;  // none for an unbound launcher
    std::vector<Query> queries;
    std::string libraryPath;  // empty when the launcher chose none
    std::string packageName;  // empty without an owning package
    int packageType = 0;
    std::string libraryReason;
    std::vector<Record> libraryRecords;  // the launcher library's step
    std::optional<LaunchData> data;      // present once the block's check passed
    std::vector<Record> receiveRecords;
    std::optional<RuntimeProbe> runtime;
    std::vector<Record> runtimeRecords;
    std::optional<Failure> failure;
    bool wouldLaunch() const { return !failure.has_value(); }
};

// Fills the location and launcher-library part of `f` from the records of the launcher's child
// (every record not written by the parent `parentPid`), and, when no message was `received`,
// the failure of that part.
void readLocationAndLibrary(const std::vector<Record>& records, int parentPid, bool received,
                            Findings* f);

// The failure of a block that the launcher's accept step refused (its records in
// f.receiveRecords).
Failure receiveFailure(const Findings& f);

// The failure of the runtime step, from f.runtime and f.runtimeRecords; none when the runtime
// library loads and exports "QEL_Launch".
std::optional<Failure> runtimeFailure(const Findings& f);

// The failure the runtime's description names (RuntimeView.cpp): its first problem;
// none when it names none or the runtime was not asked.
std::optional<Failure> describedFailure(const Findings& f);

// "rpm", "deb" or "none" for a package type of the launch data.
const char* typeName(int type);

// One of the command runner's own records of a query: its command line, an answer line or its
// exit status.
bool isRunnerRecord(const Record& r);

// `path` shown relative to `root` when it lies inside it.
std::string relativeTo(const std::string& path, const std::string& root);

void printText(FILE* out, const Findings& f);
void printJson(FILE* out, const Findings& f);

}  // namespace check
