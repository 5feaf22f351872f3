#include "LinuxPackage.h"

#include "ExecCommand.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <libgen.h>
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

static void logDesc(const DorxLauncherDesc* desc) {
    DORX_LOG("DorxLauncherDesc(%s|%d|%s)", desc->pkg.name != nullptr ? desc->pkg.name : "(null)",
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
    return initPackageDesc(static_cast<PackageDesc*>(ctx), line, PackageTypeRpm) ? LineCallbackDone
                                                                               : LineCallbackFailed;
}

// dpkg answers "name[:arch]: path": the package is what comes before the first ':'.
static int initDebPackage(void* ctx, char* line) {
    if (char* colon = strchr(line, ':'))
        *colon = '\0';
    return initPackageDesc(static_cast<PackageDesc*>(ctx), line, PackageTypeDeb) ? LineCallbackDone
                                                                               : LineCallbackFailed;
}

// Takes the first file-list line that ends in "/libapplauncher.so".
static int findLauncherLib(void* ctx, char* line) {
    static const char suffix[] = "/libapplauncher.so";
    const size_t suffixLength = sizeof suffix - 1;
    const size_t length = strlen(line);
    if (length < suffixLength || memcmp(line + length - suffixLength, suffix, suffixLength) != 0)
        return LineCallbackContinue;
    char* path = strdup(line);
    if (path == nullptr) {
        DORX_LOG("%s", strerror(errno));
        return LineCallbackFailed;
    }
    *static_cast<char**>(ctx) = path;
    return LineCallbackDone;
}

namespace {

// Outcome of the owner package query.
enum class OwnerQuery {
    NotOwned,  // go on with the default location
    Found,     // the descriptor is built
    Failed,    // owned, but no launcher library could be taken from the package: no descriptor
};

}  // namespace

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
    int result = execCommand(rpmOwner, initRpmPackage, pkg.get());
    if (result != 0) {
        // rpm's line, if any, is freed or replaced by dpkg's.
        pkg->type = PackageTypeNone;
        char* debOwner[] = {dpkgCommand, search, modulePath, nullptr};
        result = execCommand(debOwner, initDebPackage, pkg.get());
    }
    if (result != 0 || pkg->type == PackageTypeNone || pkg->name == nullptr)
        return OwnerQuery::NotOwned;

    DORX_LOG("owner pkg: (%s|%d)", pkg->name, static_cast<int>(pkg->type));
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

    char* foundPath = nullptr;
    result = execCommand(fileList, findLauncherLib, &foundPath);
    CString found(foundPath);
    if (result != 0 || !found)
        return OwnerQuery::Failed;

    *descOut = newDesc(pkg.get(), found.get());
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
    switch (queryOwner ? queryOwnerPackage(modulePath.get(), &owned) : OwnerQuery::NotOwned) {
    case OwnerQuery::Found:
        return owned;
    case OwnerQuery::Failed:
        return nullptr;
    case OwnerQuery::NotOwned:
        break;
    }

    // The default location: lib/libapplauncher.so in the directory two levels up. dirname may
    // cut the module path in place, which is this call's own copy.
    static const char libTail[] = "/lib/libapplauncher.so";
    const char* appDir = dirname(dirname(modulePath.get()));
    const size_t appDirLength = strlen(appDir);
    CString libPath(static_cast<char*>(malloc(appDirLength + sizeof libTail)));
    if (!libPath) {
        DORX_LOG("%s", strerror(errno));
        return nullptr;
    }
    memcpy(libPath.get(), appDir, appDirLength);
    memcpy(libPath.get() + appDirLength, libTail, sizeof libTail);

    DorxLauncherDesc* desc = newDesc(nullptr, libPath.get());
    if (desc != nullptr)
        logDesc(desc);
    return desc;
}
