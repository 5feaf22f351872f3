// The two forms of a check's findings: text for people, one JSON object for tools. Both show the
// same fields; docs/check.md describes the object.
#include "CheckReport.h"
#include "UserLine.h"

namespace check {

namespace {

// `s` for a terminal, escaped as the user's line is (UserLine.h): no argument, variable or answer
// can end a line of the report or move the cursor, and a backslash is doubled, so that every
// escape is told from the same characters written out. Other bytes stay as they are.
std::string shown(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char escape[8];
        const size_t taken = dorxEscapeAt(s.data() + i, s.size() - i, escape);
        if (taken > 0) {
            out += escape;
            i += taken;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The line as written is printed, not the parsed message, so pid, file and line number stay
// visible.
void printRecords(FILE* out, const std::vector<Record>& records, const char* indent) {
    for (const Record& r : records)
        fprintf(out, "%s%s\n", indent, shown(r.text).c_str());
}

// What the runtime said the application would see, one entry per line as it said it, escaped as
// the rest of the report.
void printView(FILE* out, const RuntimeView& view) {
    fprintf(out, "The runtime, as the application would see it:\n");
    // An entry without a name is printed as a bare line, without the colon.
    for (const auto& [name, value] : view.entries) {
        if (name.empty())
            fprintf(out, "  %s\n", shown(value).c_str());
        else
            fprintf(out, "  %s: %s\n", shown(name).c_str(), shown(value).c_str());
    }
    if (!view.note.empty())
        fprintf(out, "  note: %s\n", shown(view.note).c_str());
}

}  // namespace

void printText(FILE* out, const Findings& f) {
    fprintf(out, "Launcher: %s\n", shown(f.launcher).c_str());
    fprintf(out, "  real path: %s\n", shown(f.realPath).c_str());
    if (!f.binding)
        fprintf(out, "  binding: none\n");
    else if (f.binding->name.empty())
        fprintf(out, "  binding: ignored (%s)\n", shown(f.binding->note).c_str());
    else
        fprintf(out, "  binding: %s package %s, %s\n", typeName(f.binding->type),
                shown(f.binding->name).c_str(),
                f.binding->confirmed ? "confirmed"
                                     : ("not confirmed (" + shown(f.binding->note) + ")").c_str());
    if (!f.queries.empty())
        fprintf(out, "Owner queries:\n");
    for (size_t i = 0; i < f.queries.size(); i++) {
        const Query& q = f.queries[i];
        fprintf(out, "  %zu. %s\n", i + 1, shown(q.commandLine).c_str());
        if (q.answer.empty())
            fprintf(out, "     answer: (nothing)\n");
        for (const std::string& line : q.answer)
            fprintf(out, "     answer: %s\n", shown(line).c_str());
        // Whatever else the command runner or its child logged, such as a program not found.
        for (const Record& r : q.records) {
            if (!isRunnerRecord(r))
                fprintf(out, "     record: %s\n", shown(r.text).c_str());
        }
        if (q.exit)
            fprintf(out, "     exit status: %d\n", *q.exit);
        fprintf(out, "     decided: %s\n", shown(q.decision).c_str());
    }
    if (!f.libraryPath.empty()) {
        fprintf(out, "Launcher library: %s\n", shown(f.libraryPath).c_str());
        fprintf(out, "  why: %s\n", shown(f.libraryReason).c_str());
    }
    if (f.data) {
        fprintf(out, "Launch data (the block's check passed):\n");
        fprintf(out, "  runtime library: %s\n", shown(f.data->runtimeLibrary).c_str());
        for (size_t i = 0; i < f.data->args.size(); i++)
            fprintf(out, "  argument %zu: %s\n", i, shown(f.data->args[i]).c_str());
        for (const auto& [name, value] : f.data->env)
            fprintf(out, "  environment: %s=%s\n", shown(name).c_str(), shown(value).c_str());
    }
    if (f.runtime) {
        const RuntimeProbe& p = *f.runtime;
        fprintf(out, "Runtime library: %s, %s%s\n", p.loaded ? "loads" : "does not load",
                p.exportsEntry ? "exports QEL_Launch" : "no QEL_Launch",
                p.describes ? ", describes itself" : "");
        if (p.view)
            printView(out, *p.view);
    }
    if (f.failure) {
        fprintf(out, "\nThe launch would fail: %s\n", shown(f.failure->sentence).c_str());
        if (f.failure->records.empty()) {
            fprintf(out, "  (the launcher wrote no records for this step)\n");
        } else {
            fprintf(out, "  The launcher's records for this step:\n");
            printRecords(out, f.failure->records, "    ");
        }
    } else {
        fprintf(out, "\nThe launch would reach QEL_Launch.\n");
    }
}

namespace {

// JSON text of `s`: the bytes as they are, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass
    // the test for control bytes and break up UTF-8 text.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            (void)snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string strings(const std::vector<std::string>& values) {
    std::string out = "[";
    // The separator goes before each element but the first, so no trailing comma arises, which
    // JSON forbids; an empty list gives "[]".
    for (size_t i = 0; i < values.size(); i++)
        out += (i > 0 ? ", " : "") + quoted(values[i]);
    return out + "]";
}

std::string records(const std::vector<Record>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); i++) {
        const Record& r = list[i];
        out += std::string(i > 0 ? ", " : "") + "{\"pid\": " + std::to_string(r.pid) +
               ", \"file\": " + quoted(r.file) + ", \"line\": " + std::to_string(r.line) +
               ", \"message\": " + quoted(r.message) + "}";
    }
    return out + "]";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

std::string viewJson(const RuntimeView& view) {
    std::string out = "{\"entries\": [";
    for (size_t i = 0; i < view.entries.size(); i++)
        out += std::string(i > 0 ? ", " : "") + "{\"name\": " + quoted(view.entries[i].first) +
               ", \"value\": " + quoted(view.entries[i].second) + "}";
    // A missing status or note becomes a bare null, not a string, so a tool can tell it from a
    // status of 0.
    return out + "], \"status\": " + (view.status ? std::to_string(*view.status) : "null") +
           ", \"note\": " + (view.note.empty() ? "null" : quoted(view.note)) + "}";
}

}  // namespace

void printJson(FILE* out, const Findings& f) {
    std::string j = "{\n";
    j += "  \"launcher\": {\"path\": " + quoted(f.launcher) +
         ", \"realPath\": " + quoted(f.realPath) + ", \"arguments\": " + strings(f.args) + "},\n";
    if (!f.binding)
        j += "  \"binding\": null,\n";
    else
        j += "  \"binding\": {\"package\": " +
             (f.binding->name.empty() ? std::string("null")
                                      : "{\"name\": " + quoted(f.binding->name) + ", \"type\": " +
                                            quoted(typeName(f.binding->type)) + "}") +
             ", \"confirmed\": " + boolean(f.binding->confirmed) +
             ", \"note\": " + (f.binding->note.empty() ? "null" : quoted(f.binding->note)) + "},\n";
    j += "  \"ownerQueries\": [";
    for (size_t i = 0; i < f.queries.size(); i++) {
        const Query& q = f.queries[i];
        j += std::string(i > 0 ? "," : "") + "\n    {\"commandLine\": " + quoted(q.commandLine) +
             ", \"answer\": " + strings(q.answer) +
             ", \"exitStatus\": " + (q.exit ? std::to_string(*q.exit) : "null") +
             ", \"decision\": " + quoted(q.decision) + ", \"records\": " + records(q.records) + "}";
    }
    j += f.queries.empty() ? "],\n" : "\n  ],\n";
    if (f.libraryPath.empty()) {
        j += "  \"launcherLibrary\": null,\n";
    } else {
        j += "  \"launcherLibrary\": {\"path\": " + quoted(f.libraryPath) + ", \"package\": " +
             (f.packageName.empty() ? std::string("null")
                                    : "{\"name\": " + quoted(f.packageName) +
                                          ", \"type\": " + quoted(typeName(f.packageType)) + "}") +
             ", \"reason\": " + quoted(f.libraryReason) +
             ", \"records\": " + records(f.libraryRecords) + "},\n";
    }
    if (f.data) {
        j += "  \"launchData\": {\"runtimeLibrary\": " + quoted(f.data->runtimeLibrary) +
             ", \"arguments\": " + strings(f.data->args) + ", \"environment\": [";
        for (size_t i = 0; i < f.data->env.size(); i++)
            j += std::string(i > 0 ? ", " : "") + "{\"name\": " + quoted(f.data->env[i].first) +
                 ", \"value\": " + quoted(f.data->env[i].second) + "}";
        j += "], \"checked\": true, \"records\": " + records(f.receiveRecords) + "},\n";
    } else {
        j += "  \"launchData\": null,\n";
    }
    if (f.runtime) {
        const RuntimeProbe& p = *f.runtime;
        j += "  \"runtime\": {\"path\": " + quoted(f.data ? f.data->runtimeLibrary : "") +
             ", \"loaded\": " + boolean(p.loaded) +
             ", \"exportsQelLaunch\": " + boolean(p.exportsEntry) +
             ", \"describes\": " + boolean(p.describes) +
             ", \"records\": " + records(f.runtimeRecords) + "},\n";
        j += "  \"view\": " + (p.view ? viewJson(*p.view) : std::string("null")) + ",\n";
    } else {
        j += "  \"runtime\": null,\n  \"view\": null,\n";
    }
    if (f.failure)
        j += "  \"failure\": {\"step\": " + quoted(f.failure->step) +
             ", \"sentence\": " + quoted(f.failure->sentence) +
             ", \"records\": " + records(f.failure->records) + "},\n";
    else
        j += "  \"failure\": null,\n";
    j += std::string("  \"reachesQelLaunch\": ") + boolean(f.wouldLaunch()) + "\n}\n";
    fputs(j.c_str(), out);
}

}  // namespace check
