// What a launcher that gained privileges at exec may read or load: only files that nobody but
// root and the launcher file's owner can change. A file is trusted when it is owned by one of
// them and writable by neither its group nor others, and so is every directory on its path, from
// "/" down, symbolic links followed (their targets' directories are checked in turn). A
// directory that others may write to is passed only with the sticky bit set (as /tmp), and only
// to an entry that root or the launcher's owner made. The launcher uses this for the launcher
// library and the runtime launch library, the launcher library for the configuration and the
// application's files it names.
//
// Each function logs a refusal as "<path>: refused in secure-execution mode: <what>", a record
// that secure-execution mode shows (DORX_LOG_PUBLIC), and returns false.
#pragma once

// The file open on `fd`, opened through the absolute `path`: it is trusted, and `path` leads,
// through trusted directories only, to that same file.
bool dorxLauncherTrustedOpenFile(int fd, const char* path);

// A file loaded by path (a shared library): opens it and checks it as above. Its directories
// being trusted, the path then names the same file for the loader.
bool dorxLauncherTrustedLibrary(const char* path);

// A file or directory that a configuration names, whether it exists or not: what exists of the
// absolute `path` is trusted, and a missing part lies where only root or the owner could create
// it.
bool dorxLauncherTrustedPath(const char* path);

// A directory whose entries are used by name (a runtime.path directory, runtime.home, the
// script's directory): trusted as dorxLauncherTrustedPath has it, and, when it exists, not one
// that others may write to, sticky or not.
bool dorxLauncherTrustedDirectory(const char* path);
