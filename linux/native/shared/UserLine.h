// What a user sees of an application that cannot start: one line on standard error, written by
// the launcher library or a runtime launch library whatever QUARNEL_DEBUG says,
//   <launcher name>: <where>[ line L, column C]: <what>; run applauncher-check <launcher> for details
// and the escape rule that keeps every name and text of it, and of the check's report, on one
// line of a terminal.
#pragma once

#include <cstddef>

// The escape of the character at `at` (`left` bytes remain, at least one) when it is one that
// a terminal acts on, or a backslash: "\\\\", "\\n", "\\t", "\\r", "\\xNN" for the other C0
// controls and DEL, "\\u00NN" for a C1 control in UTF-8 (two bytes). Writes the escape, NUL
// closed, to `out` and returns the bytes it stands for; 0 when the byte stays as it is.
size_t dorxEscapeAt(const char* at, size_t left, char out[8]);

// The launcher's name for the line: the last component of `argv0` when there is one, else of
// `exePath`, else "applauncher".
const char* dorxLauncherName(const char* argv0, const char* exePath);

// Writes the line with one write from a buffer of its own, so that it needs no allocation (it
// also reports a failed one) and does not mix with other writers' lines. `line` 0 leaves out
// the place; `launcherPath` is the running launcher's real file.
void dorxTellUser(const char* name, const char* where, unsigned line, unsigned column,
                  const char* what, const char* launcherPath);
