#include "UserLine.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Appends `text` to the line, escaped when `escaped`; the line ends short of `room`.
void append(char* line, size_t room, size_t* used, const char* text, bool escaped) {
    const size_t length = strlen(text);
    for (size_t i = 0; i < length;) {
        char escape[8];
        const size_t taken = escaped ? dorxEscapeAt(text + i, length - i, escape) : 0;
        const char* piece = taken > 0 ? escape : text + i;
        const size_t pieceLength = taken > 0 ? strlen(escape) : 1;
        if (*used + pieceLength >= room)
            return;
        memcpy(line + *used, piece, pieceLength);
        *used += pieceLength;
        i += taken > 0 ? taken : 1;
    }
}

}  // namespace

size_t dorxEscapeAt(const char* at, size_t left, char out[8]) {
    const unsigned char c = static_cast<unsigned char>(at[0]);
    const char* named = c == '\\'   ? "\\\\"
                        : c == '\n' ? "\\n"
                        : c == '\t' ? "\\t"
                        : c == '\r' ? "\\r"
                                    : nullptr;
    if (named != nullptr) {
        (void)snprintf(out, 8, "%s", named);
        return 1;
    }
    if (c < 0x20 || c == 0x7f) {
        (void)snprintf(out, 8, "\\x%02x", c);
        return 1;
    }
    const unsigned char next = left > 1 ? static_cast<unsigned char>(at[1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
        (void)snprintf(out, 8, "\\u%04x", next);
        return 2;
    }
    return 0;
}

const char* dorxLauncherName(const char* argv0, const char* exePath) {
    const char* const paths[] = {argv0, exePath};
    for (const char* path : paths) {
        if (path == nullptr || *path == '\0')
            continue;
        const char* slash = strrchr(path, '/');
        return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
    }
    return "applauncher";
}

void dorxTellUser(const char* name, const char* where, unsigned line, unsigned column,
                  const char* what, const char* launcherPath) {
    char text[16384];
    const size_t room = sizeof text - 1;  // for the line break
    size_t used = 0;
    append(text, room, &used, name, true);
    append(text, room, &used, ": ", false);
    append(text, room, &used, where, true);
    if (line > 0) {
        char at[64];
        (void)snprintf(at, sizeof at, " line %u, column %u", line, column);
        append(text, room, &used, at, false);
    }
    append(text, room, &used, ": ", false);
    append(text, room, &used, what, true);
    append(text, room, &used, "; run applauncher-check ", false);
    append(text, room, &used, launcherPath, true);
    append(text, room, &used, " for details", false);
    text[used++] = '\n';
    (void)!write(STDERR_FILENO, text, used);
}
