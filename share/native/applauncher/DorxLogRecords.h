// The diagnostic log's records that readers rely on, defined once: the line format that the log
// writes, the messages whose text the check command and the tests read, and the base names under
// which the launcher's sources write them. The writers log through these formats and the readers
// match them with dorxRecordMatch, so a record renamed here is renamed on both sides.
#pragma once

#include <cstddef>
#include <string_view>

// A record: the writer's process id, the base name of its source file and the line, the
// message, then "\n" (DorxLauncherLog.cpp).
#define DORX_RECORD_PID_FORMAT "[%d]: "
#define DORX_RECORD_PLACE_FORMAT "%s:%d: "

// The base names of the launcher's sources, from the build (DORX_SOURCE_* are compile
// definitions made from the core's source list): renaming a source without its readers fails
// the build here.
#if !defined(DORX_SOURCE_LINUX_LAUNCHER) || !defined(DORX_SOURCE_LINUX_PACKAGE) || \
    !defined(DORX_SOURCE_EXEC_COMMAND) || !defined(DORX_SOURCE_DORX_LAUNCHER_LIB)
#error "the build names the launcher's sources in DORX_SOURCE_* definitions"
#endif

// LinuxPackage: the owner query's verdict (package name, PackageType) and the descriptor that
// ends the location step (package name or "(null)", PackageType, launcher library).
#define DORX_RECORD_OWNER "owner pkg: (%s|%d)"
#define DORX_RECORD_DESC "DorxLauncherDesc(%s|%d|%s)"

// LinuxPackage, a launcher that the kit bound to its package: the binding (package name,
// PackageType) before its one file-list query, then either its confirmation (the list holds the
// launcher, and its launcher library decides) or why it did not confirm, before the search that
// an unbound launcher makes. A damaged binding area is ignored with its fault.
#define DORX_RECORD_BINDING "binding: (%s|%d)"
#define DORX_RECORD_BINDING_CONFIRMED "binding confirmed: (%s|%d)"
#define DORX_RECORD_BINDING_NOT_CONFIRMED "binding not confirmed: %s"
#define DORX_RECORD_BINDING_IGNORED "binding ignored: %s"

// ExecCommand: a command as it is run, each output line it hands on, and its exit status (-1
// when it could not be waited for).
#define DORX_RECORD_COMMAND_LINE "execCommand: cmdline=[%s]"
#define DORX_RECORD_ANSWER "execCommand: [%s]"
#define DORX_RECORD_EXIT "execCommand: exit=%d"

// LinuxLauncher: the launcher library's dorxLauncherGetAPI gave no table.
#define DORX_RECORD_NO_TABLE "Failed to get DorxlLauncherAPI instance"

// The product's launcher library (AppConfig): a fault at a place of its configuration file (the
// file, line, column, what is wrong), and a fault of a file as a whole (the file, what).
#define DORX_RECORD_CONFIG_PLACE "%s:%u:%u: %s"
#define DORX_RECORD_CONFIG_FILE "%s: %s"

namespace dorxrecord {

inline bool isInteger(std::string_view text) {
    if (!text.empty() && text[0] == '-')
        text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number of at most nine digits, or -1.
inline int smallNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace dorxrecord

// Whether `message` has the shape of `format`, one of the formats above: its literal text, "%s"
// for any text, "%d" for a decimal integer and "%u" for a decimal number. The converted parts go to fields[0..count), in
// order, when it has; the earliest split that fits wins, so a "%s" before a separator takes the
// text up to the first separator that leaves a fitting rest.
inline bool dorxRecordMatch(std::string_view format, std::string_view message,
                            std::string_view* fields = nullptr, size_t count = 0) {
    const size_t percent = format.find('%');
    if (percent == std::string_view::npos || percent + 1 >= format.size())
        return format == message;
    if (message.substr(0, percent) != format.substr(0, percent))
        return false;
    const char conversion = format[percent + 1];
    const std::string_view restFormat = format.substr(percent + 2);
    const std::string_view rest = message.substr(percent);
    for (size_t length = 0; length <= rest.size(); length++) {
        const std::string_view field = rest.substr(0, length);
        if ((conversion == 'd' && !dorxrecord::isInteger(field)) ||
            (conversion == 'u' && dorxrecord::smallNumber(field) < 0))
            continue;
        if (dorxRecordMatch(restFormat, rest.substr(length), count > 1 ? fields + 1 : nullptr,
                            count > 1 ? count - 1 : 0)) {
            if (count > 0)
                fields[0] = field;
            return true;
        }
    }
    return false;
}

// One line of standard error read as a record: "[pid]: file:line: message".
struct DorxRecordLine {
    int pid = 0;
    std::string_view file;  // may be empty: a source path that ends in "/"
    int line = 0;
    std::string_view message;
};

// Splits `text` (one line, without its line end) as the log writes it; false for a line of
// another shape.
inline bool dorxRecordSplit(std::string_view text, DorxRecordLine* out) {
    const size_t pidEnd = text.find("]: ");
    if (text.empty() || text[0] != '[' || pidEnd == std::string_view::npos)
        return false;
    const int pid = dorxrecord::smallNumber(text.substr(1, pidEnd - 1));
    const std::string_view rest = text.substr(pidEnd + 3);
    const size_t fileEnd = rest.find(':');
    const size_t lineEnd =
        fileEnd == std::string_view::npos ? fileEnd : rest.find(": ", fileEnd + 1);
    if (pid < 0 || lineEnd == std::string_view::npos)
        return false;
    const int line = dorxrecord::smallNumber(rest.substr(fileEnd + 1, lineEnd - fileEnd - 1));
    if (line < 0)
        return false;
    out->pid = pid;
    out->file = rest.substr(0, fileEnd);
    out->line = line;
    out->message = rest.substr(lineEnd + 2);
    return true;
}
