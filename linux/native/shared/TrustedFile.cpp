#include "TrustedFile.h"

#include "DorxLauncherLib.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own path walk

// The refusal's head; the rest says which entry broke which rule.
#define REFUSED "%s: refused in secure-execution mode: "

struct Walk {
    const char* shown;  // the path as the caller named it
    uid_t owner;        // the launcher file's owner, trusted beside root
    bool missingAllowed;
    bool contentsUsed = false;  // the end is a directory whose entries are taken by name
};

bool trustedOwner(const Walk& walk, const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == walk.owner;
}

bool othersMayWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The rules for one entry on the way (a directory) or at its end (a file or a directory).
bool trustedEntry(const Walk& walk, const char* path, const struct stat& info) {
    if (!trustedOwner(walk, info)) {
        DORX_LOG_PUBLIC(REFUSED "%s is owned by uid %u, neither root nor the launcher's owner",
                        walk.shown, path, static_cast<unsigned>(info.st_uid));
        return false;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        DORX_LOG_PUBLIC(REFUSED "%s is neither a regular file nor a directory", walk.shown, path);
        return false;
    }
    // A sticky directory lets nobody rename or remove what root or the owner put in it; each
    // entry taken from it is checked for its own owner.
    if (othersMayWrite(info) && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0)) {
        DORX_LOG_PUBLIC(REFUSED "%s is writable by group or others", walk.shown, path);
        return false;
    }
    return true;
}

// A sticky directory that others may write to is passed on the way to an entry of a trusted
// owner's; a directory whose entries are used by name (a module directory, an interpreter's
// home, a script's directory) would let anyone add one.
bool usableEnd(const Walk& walk, const char* path, const struct stat& end) {
    if (walk.contentsUsed && othersMayWrite(end)) {
        DORX_LOG_PUBLIC(REFUSED "%s is writable by group or others, and its entries are used",
                        walk.shown, path);
        return false;
    }
    return true;
}

bool failedCall(const Walk& walk, const char* path, int error) {
    DORX_LOG_PUBLIC(REFUSED "%s: %s", walk.shown, path, strerror(error));
    return false;
}

// Appends `length` bytes of `part` to the NUL-terminated `buffer` of `size` bytes.
bool append(char* buffer, size_t size, const char* part, size_t length) {
    const size_t used = strlen(buffer);
    if (used + length >= size)
        return false;
    memcpy(buffer + used, part, length);
    buffer[used + length] = '\0';
    return true;
}

// Follows `path` from "/" one entry at a time and checks every directory it passes and the
// entry it ends at. A symbolic link is read where it lies (in a directory already checked, so
// only a trusted user could have made or changed it) and its target walked on in its place.
// *endOut receives what the path names; *missingOut tells a missing end (accepted only when
// walk.missingAllowed and no one else may create it).
bool walkTrusted(const Walk& walk, const char* path, struct stat* endOut, bool* missingOut) {
    *missingOut = false;
    if (path[0] != '/') {
        DORX_LOG_PUBLIC(REFUSED "not an absolute path", walk.shown);
        return false;
    }
    char done[PATH_MAX] = "";      // the walked part, without links; "" stands for "/"
    char rest[2 * PATH_MAX] = "";  // what is still to walk
    if (!append(rest, sizeof rest, path, strlen(path)))
        return failedCall(walk, path, ENAMETOOLONG);

    struct stat dir;
    if (lstat("/", &dir) != 0)
        return failedCall(walk, "/", errno);
    if (!trustedEntry(walk, "/", dir))
        return false;
    int links = 0;
    size_t at = 0;
    for (;;) {
        while (rest[at] == '/')
            at++;
        if (rest[at] == '\0') {  // the path names the directory walked last
            *endOut = dir;
            return usableEnd(walk, done[0] != '\0' ? done : "/", dir);
        }
        const size_t start = at;
        while (rest[at] != '\0' && rest[at] != '/')
            at++;
        const size_t length = at - start;
        size_t next = at;
        while (rest[next] == '/')
            next++;
        const bool last = rest[next] == '\0';

        if (length == 1 && rest[start] == '.')
            continue;
        if (length == 2 && rest[start] == '.' && rest[start + 1] == '.') {
            char* slash = strrchr(done, '/');
            if (slash != nullptr)
                *slash = '\0';
            if (lstat(done[0] != '\0' ? done : "/", &dir) != 0)
                return failedCall(walk, done[0] != '\0' ? done : "/", errno);
            continue;
        }
        char entryPath[PATH_MAX];
        memcpy(entryPath, done, strlen(done) + 1);
        if (!append(entryPath, sizeof entryPath, "/", 1) ||
            !append(entryPath, sizeof entryPath, rest + start, length))
            return failedCall(walk, path, ENAMETOOLONG);

        struct stat entry;
        if (lstat(entryPath, &entry) != 0) {
            const int error = errno;
            if (error == ENOENT && othersMayWrite(dir)) {
                DORX_LOG_PUBLIC(REFUSED "%s is missing, and others may create it", walk.shown,
                                entryPath);
                return false;
            }
            if (error == ENOENT && walk.missingAllowed) {
                *missingOut = true;  // only a trusted user can create anything here
                return true;
            }
            return failedCall(walk, entryPath, error);
        }
        // In a sticky directory anyone may put an entry, a link too: only a trusted one counts.
        if (othersMayWrite(dir) && !trustedOwner(walk, entry)) {
            DORX_LOG_PUBLIC(REFUSED "%s is owned by uid %u, neither root nor the launcher's owner",
                            walk.shown, entryPath, static_cast<unsigned>(entry.st_uid));
            return false;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (++links > kMaxLinks)
                return failedCall(walk, entryPath, ELOOP);
            char target[PATH_MAX];
            const ssize_t n = readlink(entryPath, target, sizeof target - 1);
            if (n < 0)
                return failedCall(walk, entryPath, errno);
            target[n] = '\0';
            // The target, then what followed the link.
            char walked[2 * PATH_MAX];
            walked[0] = '\0';
            if (!append(walked, sizeof walked, target, static_cast<size_t>(n)) ||
                !append(walked, sizeof walked, "/", 1) ||
                !append(walked, sizeof walked, rest + at, strlen(rest + at)))
                return failedCall(walk, path, ENAMETOOLONG);
            memcpy(rest, walked, strlen(walked) + 1);
            at = 0;
            if (target[0] == '/') {
                done[0] = '\0';
                if (lstat("/", &dir) != 0)
                    return failedCall(walk, "/", errno);
            }
            continue;
        }
        if (!last && !S_ISDIR(entry.st_mode))
            return failedCall(walk, entryPath, ENOTDIR);
        if (!trustedEntry(walk, entryPath, entry))
            return false;
        memcpy(done, entryPath, strlen(entryPath) + 1);
        dir = entry;
        if (last) {
            *endOut = entry;
            return usableEnd(walk, entryPath, entry);
        }
    }
}

// The launcher file's owner: with root, the one user whose files a privileged launcher trusts.
bool launcherOwner(const char* shown, uid_t* owner) {
    struct stat info;
    if (stat("/proc/self/exe", &info) != 0) {
        DORX_LOG_PUBLIC(REFUSED "the launcher's owner is unknown: %s", shown, strerror(errno));
        return false;
    }
    *owner = info.st_uid;
    return true;
}

}  // namespace

bool dorxLauncherTrustedOpenFile(int fd, const char* path) {
    Walk walk{path, 0, false};
    if (!launcherOwner(path, &walk.owner))
        return false;
    struct stat opened;
    if (fstat(fd, &opened) != 0)
        return failedCall(walk, path, errno);
    if (!trustedEntry(walk, path, opened))
        return false;
    struct stat named;
    bool missing = false;
    if (!walkTrusted(walk, path, &named, &missing))
        return false;
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        DORX_LOG_PUBLIC(REFUSED "the opened file is no longer the one at its path", path);
        return false;
    }
    return true;
}

bool dorxLauncherTrustedLibrary(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const Walk walk{path, 0, false};
        return failedCall(walk, path, errno);
    }
    const bool trusted = dorxLauncherTrustedOpenFile(fd, path);
    (void)close(fd);
    return trusted;
}

static bool trustedPath(const char* path, bool contentsUsed) {
    Walk walk{path, 0, true, contentsUsed};
    if (!launcherOwner(path, &walk.owner))
        return false;
    struct stat named;
    bool missing = false;
    return walkTrusted(walk, path, &named, &missing);
}

bool dorxLauncherTrustedPath(const char* path) { return trustedPath(path, false); }

bool dorxLauncherTrustedDirectory(const char* path) { return trustedPath(path, true); }
