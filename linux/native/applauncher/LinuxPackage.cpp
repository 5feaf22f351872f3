#include "LinuxPackage.h"

#include "DorxExePath.h"
#include "DorxLogRecords.h"
#include "ExecCommand.h"
#include "LinuxPackageBinding.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The query's own package record: freed with its name.
struct PackageDeleter {
    void operator()(PackageDesc* pkg) const noexcept {
        free(pkg->name);
        free(pkg);
    }
};
using PackagePtr = std::unique_ptr<PackageDesc, PackageDeleter>;

}  // namespace

void freeDorxLauncherDesc(DorxLauncherDesc* desc) {
    if (desc == nullptr)
        return;
    free(desc->pkg.name);
    free(desc->launcherLibPath);
    free(desc);
}

// The path of the running executable, as a heap string; null after logging the cause.
static char* getModulePath() {
    char buffer[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length < 0) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    buffer[length] = '\0';
    // The queries and the default location are about the path of an executable replaced while
    // it starts, not about the name the link gives it.
    buffer[dorxExePathLength(buffer, static_cast<size_t>(length))] = '\0';
    char* path = strdup(buffer);
    if (path == nullptr)
        DORX_LOG("%s", strerror(errno));
    return path;
}

// A new descriptor with its own copies of the path and of the package's name (none when `pkg`
// is null); null after logging the cause. The caller keeps what it passed in.
static DorxLauncherDesc* newDesc(const PackageDesc* pkg, const char* libPath) {
    DescPtr desc(static_cast<DorxLauncherDesc*>(calloc(1, sizeof(DorxLauncherDesc))));
    if (!desc) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    desc->pkg.type = PackageTypeNone;
    desc->launcherLibPath = strdup(libPath);
    if (desc->launcherLibPath == nullptr) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;  // the deleter frees the half-built record
    }
    if (pkg != nullptr) {
        if (pkg->name != nullptr) {
            desc->pkg.name = strdup(pkg->name);
            if (desc->pkg.name == nullptr) {
                DORX_LOG("%s", strerror(errno));
                return nullptr;
            }
        }
        desc->pkg.type = pkg->type;
    }
    return desc.release();
}

// Shown in secure-execution mode too: the package and the library it gives are what every user
// can ask rpm and dpkg.
static void logDesc(const DorxLauncherDesc* desc) {
    DORX_LOG_PUBLIC(DORX_RECORD_DESC, desc->pkg.name != nullptr ? desc->pkg.name : "(null)",
                    static_cast<int>(desc->pkg.type), desc->launcherLibPath);
}

// Replaces the record's name with a copy of `text` and sets its type. False after logging,
// with the record unchanged, when the copy fails.
static bool initPackageDesc(PackageDesc* pkg, const char* text, int32_t type) {
    char* name = strdup(text);
    if (name == nullptr) {
        DORX_LOG("%s", strerror(errno));
        return false;
    }
    free(pkg->name);
    pkg->name = name;
    pkg->type = type;
    return true;
}

// rpm's query format prints the bare name: the whole first line is the package.
static int initRpmPackage(void* ctx, char* line) {
    return initPackageDesc(static_cast<PackageDesc*>(ctx), line, PackageTypeRpm)
               ? LineCallbackDone
               : LineCallbackFailed;
}

static bool startsWith(const char* text, const char* head) {
    return strncmp(text, head, strlen(head)) == 0;
}

// dpkg answers "name[:arch][, other[:arch]...]: path", after notes on diversions of the path
// ("diversion by X from: path", "local diversion to: path"), which name no owner. The package is
// the first owner, up to its ':' or ','.
static int initDebPackage(void* ctx, char* line) {
    if (startsWith(line, "diversion by ") || startsWith(line, "local diversion "))
        return LineCallbackContinue;
    line[strcspn(line, ":,")] = '\0';
    return initPackageDesc(static_cast<PackageDesc*>(ctx), line, PackageTypeDeb)
               ? LineCallbackDone
               : LineCallbackFailed;
}

namespace {

// The file list's choice: the launcher library in the launcher's own image when the list holds
// it (a package may hold several images, or rpm list two installs of one name), else the first.
struct LibraryChoice {
    const char* imageDir;  // the launcher's image: imageDirLength bytes, "" for the root
    size_t imageDirLength;
    char* found;  // owned: the first match, replaced by the own image's
};

const char kLibTail[] = "/lib/libapplauncher.so";

}  // namespace

static bool isOwnImageLib(const LibraryChoice& choice, const char* path) {
    return strlen(path) == choice.imageDirLength + sizeof kLibTail - 1 &&
           memcmp(path, choice.imageDir, choice.imageDirLength) == 0 &&
           strcmp(path + choice.imageDirLength, kLibTail) == 0;
}

// Takes the file-list line that ends in "/libapplauncher.so" and names the launcher's own
// image, or else the first such line.
static int findLauncherLib(void* ctx, char* line) {
    static const char suffix[] = "/libapplauncher.so";
    const size_t suffixLength = sizeof suffix - 1;
    const size_t length = strlen(line);
    if (length < suffixLength || memcmp(line + length - suffixLength, suffix, suffixLength) != 0)
        return LineCallbackContinue;
    auto* choice = static_cast<LibraryChoice*>(ctx);
    const bool own = isOwnImageLib(*choice, line);
    if (choice->found != nullptr && !own)
        return LineCallbackContinue;
    char* path = strdup(line);
    if (path == nullptr) {
        DORX_LOG("%s", strerror(errno));
        return LineCallbackFailed;
    }
    free(choice->found);
    choice->found = path;
    return own ? LineCallbackDone : LineCallbackContinue;
}

// dpkg -S reads its argument as a shell pattern: '*', '?', '[' and the backslash are escaped, so
// that it matches the path alone. A heap string, or null after logging.
static char* dpkgPattern(const char* path) {
    char* pattern = static_cast<char*>(malloc(2 * strlen(path) + 1));
    if (pattern == nullptr) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    char* at = pattern;
    for (const char* c = path; *c != '\0'; c++) {
        if (strchr("*?[\\", *c) != nullptr)
            *at++ = '\\';
        *at++ = *c;
    }
    *at = '\0';
    return pattern;
}

namespace {

// Outcome of the owner package query.
enum class OwnerQuery {
    NotOwned,  // go on with the default location
    Found,     // the descriptor is built
    Failed,    // owned, but no launcher library could be taken from the package: no descriptor
};

}  // namespace

// The length of the directory two levels above `modulePath`, an absolute path as the link gives
// it (no "//", no trailing '/'); 0 for the root. dirname's answer, without cutting the path.
static size_t imageDirLength(const char* modulePath) {
    size_t length = strlen(modulePath);
    for (int level = 0; level < 2; level++) {
        while (length > 0 && modulePath[length - 1] != '/')
            length--;
        if (length > 0)
            length--;  // the slash
    }
    return length;
}

// The system's copy of `program` (rpm, dpkg or dpkg-query) from the fixed directories, for
// secure execution: the first one that is an executable regular file, else the first candidate,
// whose exec then fails as a missing program does.
static const char* systemProgram(const char* program) {
    static const char* const rpm[] = {"/usr/bin/rpm", "/bin/rpm"};
    static const char* const dpkg[] = {"/usr/bin/dpkg", "/bin/dpkg"};
    static const char* const dpkgQuery[] = {"/usr/bin/dpkg-query", "/bin/dpkg-query"};
    const char* const* candidates = strcmp(program, "rpm") == 0    ? rpm
                                    : strcmp(program, "dpkg") == 0 ? dpkg
                                                                   : dpkgQuery;
    for (size_t i = 0; i < 2; i++) {
        struct stat info;
        if (stat(candidates[i], &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0)
            return candidates[i];
    }
    return candidates[0];
}

// Runs one query command. A launcher that gained privileges at exec (setuid, setgid, file
// capabilities) leaves the invoking user neither the query programs, nor their environment, nor
// the library: in secure execution the program comes from the system directories and gets a
// fixed environment: no PATH, DPKG_*, RPM_*, HOME (rpm's macro files) or locale of the
// user's reaches it. The home is one where nothing can be created: a rpm whose database lies in
// the home (Debian's) would otherwise make one there with the launcher's privileges.
static int runQuery(char** argv, LineCallback callback, void* ctx) {
    if (!dorxLauncherSecureExecution())
        return execCommand(argv, callback, ctx);
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", home[] = "HOME=/dev/null",
                locale[] = "LC_ALL=C";
    char* env[] = {path, home, locale, nullptr};
    return execCommandWith(systemProgram(argv[0]), argv, env, callback, ctx);
}

// Asks rpm, then dpkg, which package owns `modulePath`; when one does, its file list alone
// decides the launcher library, and *descOut receives the descriptor.
static OwnerQuery queryOwnerPackage(char* modulePath, DorxLauncherDesc** descOut) {
    PackagePtr pkg(static_cast<PackageDesc*>(calloc(1, sizeof(PackageDesc))));
    if (!pkg) {
        DORX_LOG("%s", strerror(errno));
        return OwnerQuery::NotOwned;
    }
    pkg->name = nullptr;
    pkg->type = PackageTypeNone;

    char rpmCommand[] = "rpm", queryFormat[] = "--queryformat", nameFormat[] = "%{NAME}",
         queryFile[] = "-qf", dpkgCommand[] = "dpkg", search[] = "-S", list[] = "-L",
         queryList[] = "-ql";
    char* rpmOwner[] = {rpmCommand, queryFormat, nameFormat, queryFile, modulePath, nullptr};
    int result = runQuery(rpmOwner, initRpmPackage, pkg.get());
    if (result != 0) {
        // rpm's line, if any, is freed or replaced by dpkg's.
        pkg->type = PackageTypeNone;
        CString pattern(dpkgPattern(modulePath));
        if (!pattern)
            return OwnerQuery::NotOwned;
        char* debOwner[] = {dpkgCommand, search, pattern.get(), nullptr};
        result = runQuery(debOwner, initDebPackage, pkg.get());
    }
    if (result != 0 || pkg->type == PackageTypeNone || pkg->name == nullptr)
        return OwnerQuery::NotOwned;

    DORX_LOG_PUBLIC(DORX_RECORD_OWNER, pkg->name, static_cast<int>(pkg->type));
    char* rpmList[] = {rpmCommand, queryList, pkg->name, nullptr};
    char* debList[] = {dpkgCommand, list, pkg->name, nullptr};
    char** fileList = nullptr;
    if (pkg->type == PackageTypeRpm) {
        fileList = rpmList;
    } else if (pkg->type == PackageTypeDeb) {
        fileList = debList;
    } else {
        DORX_LOG("Internal error");
        return OwnerQuery::Failed;
    }

    LibraryChoice choice{modulePath, imageDirLength(modulePath), nullptr};
    result = runQuery(fileList, findLauncherLib, &choice);
    CString found(choice.found);
    if (result != 0 || !found)
        return OwnerQuery::Failed;
    // With privileges only the launcher's own image is trusted: a query program that runs
    // without them (after a file capability) can be traced by the user and made to answer.
    if (dorxLauncherSecureExecution() && !isOwnImageLib(choice, found.get())) {
        DORX_LOG_PUBLIC("%s: not in the launcher's image, refused in secure-execution mode",
                        found.get());
        return OwnerQuery::Failed;
    }

    *descOut = newDesc(pkg.get(), found.get());
    if (*descOut == nullptr)
        return OwnerQuery::Failed;
    logDesc(*descOut);
    return OwnerQuery::Found;
}

// The launcher's binding: unbound as built, stamped by the kit in a packaged copy
// (LinuxPackageBinding.h). Kept whole in the binary whatever the code reads of it.
[[gnu::used]] static const DorxBindingArea kBindingArea = {DORX_BINDING_MARKER, {}};

// The binding text as the file holds it: the compiler knows only the built bytes, which the kit
// replaces after the build, so every read goes through a pointer it cannot see through.
static const char* bindingText() {
    const char* text = kBindingArea.text;
    asm("" : "+r"(text));
    return text;
}

namespace {

// What the bound package's file list shows about the launcher, and its launcher library.
struct BoundList {
    const char* modulePath;
    bool holdsLauncher = false;
    bool afterLauncher = false;  // the previous line was the launcher's path
    bool diverted = false;
    LibraryChoice choice;
};

}  // namespace

// Reads the whole list: whether it holds the launcher's path, whether a note on a diversion
// follows that path, and the launcher library by findLauncherLib's rule. dpkg writes a note
// after the path it concerns; only "package diverts others to: ..." leaves the path the
// package's own, and any other line that is no path (another note, or one in another language)
// counts as a diversion.
static int readBoundList(void* ctx, char* line) {
    auto* list = static_cast<BoundList*>(ctx);
    if (list->afterLauncher && line[0] != '/' && !startsWith(line, "package diverts others to: "))
        list->diverted = true;
    list->afterLauncher = strcmp(line, list->modulePath) == 0;
    if (list->afterLauncher)
        list->holdsLauncher = true;
    return findLauncherLib(&list->choice, line) == LineCallbackFailed ? LineCallbackFailed
                                                                      : LineCallbackContinue;
}

// The bound route: one file-list query of the package that the binding names. Found when that
// list holds the launcher's path, undiverted, and names a launcher library by findLauncherLib's
// rule; otherwise NotOwned after a record of why, and the search follows, as for an unbound
// launcher.
static OwnerQuery queryBoundPackage(char* modulePath, DorxLauncherDesc** descOut) {
    const DorxBinding binding = dorxReadBinding(bindingText());
    if (binding.state == DorxBindingState::Unbound)
        return OwnerQuery::NotOwned;
    if (binding.state == DorxBindingState::Damaged) {
        DORX_LOG(DORX_RECORD_BINDING_IGNORED, binding.fault);
        return OwnerQuery::NotOwned;
    }
    char name[kDorxBindingTextSize];
    strcpy(name, binding.name);  // the area is terminated within its size
    PackageDesc pkg{name, binding.type};
    DORX_LOG_PUBLIC(DORX_RECORD_BINDING, name, static_cast<int>(pkg.type));

    char rpmCommand[] = "rpm", queryList[] = "-ql", dpkgQuery[] = "dpkg-query", list[] = "-L";
    char* rpmList[] = {rpmCommand, queryList, name, nullptr};
    char* debList[] = {dpkgQuery, list, name, nullptr};
    BoundList bound{
        modulePath, false, false, false, {modulePath, imageDirLength(modulePath), nullptr}};
    const int result =
        runQuery(pkg.type == PackageTypeRpm ? rpmList : debList, readBoundList, &bound);
    CString found(bound.choice.found);
    const char* why = nullptr;
    if (result != 0)
        why = "the file-list query failed";
    else if (!bound.holdsLauncher)
        why = "the package's file list does not hold the launcher";
    else if (bound.diverted)
        why = "the launcher's path is diverted";
    else if (!found)
        why = "the package's file list names no launcher library";
    else if (dorxLauncherSecureExecution() && !isOwnImageLib(bound.choice, found.get()))
        why = "the launcher library is not in the launcher's image";
    if (why != nullptr) {
        DORX_LOG(DORX_RECORD_BINDING_NOT_CONFIRMED, why);
        return OwnerQuery::NotOwned;
    }

    DORX_LOG_PUBLIC(DORX_RECORD_BINDING_CONFIRMED, name, static_cast<int>(pkg.type));
    *descOut = newDesc(&pkg, found.get());
    if (*descOut == nullptr)
        return OwnerQuery::Failed;
    logDesc(*descOut);
    return OwnerQuery::Found;
}

DorxLauncherDesc* getDorxLauncherDesc() {
    CString modulePath(getModulePath());
    if (!modulePath)
        return nullptr;

        // Built with DORX_NO_OWNER_QUERY for images that no package manager installs: no rpm or
        // dpkg runs, the default location follows at once.
#ifdef DORX_NO_OWNER_QUERY
    constexpr bool queryOwner = false;
#else
    constexpr bool queryOwner = true;
#endif
    DorxLauncherDesc* owned = nullptr;
    OwnerQuery outcome =
        queryOwner ? queryBoundPackage(modulePath.get(), &owned) : OwnerQuery::NotOwned;
    if (queryOwner && outcome == OwnerQuery::NotOwned)
        outcome = queryOwnerPackage(modulePath.get(), &owned);
    switch (outcome) {
    case OwnerQuery::Found: return owned;
    case OwnerQuery::Failed: return nullptr;
    case OwnerQuery::NotOwned: break;
    }

    // The default location: lib/libapplauncher.so in the directory two levels up. dirname may
    // cut the module path in place, which is this call's own copy.
    const char* appDir = dirname(dirname(modulePath.get()));
    const size_t appDirLength = strlen(appDir);
    CString libPath(static_cast<char*>(malloc(appDirLength + sizeof kLibTail)));
    if (!libPath) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    memcpy(libPath.get(), appDir, appDirLength);
    memcpy(libPath.get() + appDirLength, kLibTail, sizeof kLibTail);

    DorxLauncherDesc* desc = newDesc(nullptr, libPath.get());
    if (desc != nullptr)
        logDesc(desc);
    return desc;
}
