#include "PythonEntry.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace {

// The value of an option in the rest of its argument or, when that is empty, in the next one.
// False when there is none.
bool optionValue(const std::vector<std::string>& args, size_t* i, size_t rest, std::string* value,
                 size_t* where) {
    if (rest < args[*i].size()) {
        *value = args[*i].substr(rest);
        *where = *i;
        return true;
    }
    if (*i + 1 >= args.size())
        return false;
    *where = ++*i;
    *value = args[*i];
    return true;
}

// Whether `text` is identifiers joined by dots.
bool dottedName(const std::string& text) {
    bool start = true;
    for (const char c : text) {
        if (c == '.' && !start) {
            start = true;
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_' ||
                   (!start && isdigit(static_cast<unsigned char>(c)))) {
            start = false;
        } else {
            return false;
        }
    }
    return !start;
}

}  // namespace

PythonEntry pythonEntry(const std::vector<std::string>& args) {
    PythonEntry entry;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size())
                return {PythonEntryKind::Script, i + 1, args[i + 1], entry.flags};
            return entry;
        }
        if (arg == "-")
            return {PythonEntryKind::Stdin, i, arg, entry.flags};
        if (arg.rfind("--", 0) == 0) {
            if (arg == "--check-hash-based-pycs") {
                i++;
                continue;
            }
            // --help, --help-env, --help-xoptions, --help-all, --version and what python3.11
            // refuses: none of them starts the application.
            return {PythonEntryKind::Information, i, arg, entry.flags};
        }
        if (arg.empty() || arg[0] != '-')
            return {PythonEntryKind::Script, i, arg, entry.flags};
        for (size_t at = 1; at < arg.size(); at++) {
            const char option = arg[at];
            std::string value;
            size_t where = i;
            if (option == 'c' || option == 'm') {
                if (!optionValue(args, &i, at + 1, &value, &where))
                    return {PythonEntryKind::Information, i, arg, entry.flags};
                return {option == 'c' ? PythonEntryKind::Command : PythonEntryKind::Module, where,
                        value, entry.flags};
            }
            if (option == 'W' || option == 'X') {
                if (!optionValue(args, &i, at + 1, &value, &where))
                    return {PythonEntryKind::Information, i, arg, entry.flags};
                break;
            }
            if (strchr("hV?", option) != nullptr)
                return {PythonEntryKind::Information, i, arg, entry.flags};
            entry.flags += option;
        }
    }
    return entry;
}

bool pythonEntryPoint(const std::string& text, std::string* module, std::string* function) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !dottedName(text.substr(0, colon)) ||
        !dottedName(text.substr(colon + 1)))
        return false;
    *module = text.substr(0, colon);
    *function = text.substr(colon + 1);
    return true;
}

bool pythonIgnoresModulePath(const PythonEntry& entry) {
    return entry.flags.find_first_of("EIS") != std::string::npos;
}

std::vector<std::string> pythonModulePath(const std::vector<std::string>& configured,
                                          const PythonEntry& entry, const std::string& appDir) {
    if (!configured.empty() || entry.kind != PythonEntryKind::Module)
        return configured;
    struct stat info;
    if (stat(appDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        appDir.find('\n') != std::string::npos)
        return {};
    return {appDir};
}
