// Real packages in private databases: a .deb built with dpkg-deb, an .rpm built with rpmbuild,
// each installed into a database of its own through wrappers that stand on PATH as "dpkg",
// "dpkg-query" and "rpm". Everything lives inside one work directory, the packaged paths
// included, so installing writes nowhere else. Failures throw std::runtime_error with the tool's own output.
#pragma once

#include "Harness.h"

#include <string>
#include <vector>

namespace dorxtest {

// Absolute paths; the tools' children need the usual system directories.
constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// One application as a package holds it: the launcher at <root>/opt/<name>/bin/<name> and its
// launcher library away from the default location, so that only the file list can find it.
struct PackagedApp {
    std::string name;
    std::string launcher;        // <root>/opt/<name>/bin/<name>
    std::string library;         // <root>/opt/<name>/share/launcher/libapplauncher.so
    std::string defaultLibrary;  // <root>/opt/<name>/lib/libapplauncher.so, never packaged
};

PackagedApp packagedApp(const std::string& root, const std::string& name);

// A file for a package: copied from `from`, installed at the absolute path `installedAt`.
struct PackagedFile {
    std::string from;
    std::string installedAt;
};

// Private databases and the "dpkg", "dpkg-query" and "rpm" wrappers that hand them to the real
// tools.
class PackageManagers {
public:
    // Creates <work>/bin with both wrappers and empty databases under <work>/db.
    explicit PackageManagers(const std::string& work);

    const std::string& bin() const { return bin_; }
    const std::string& dpkgDatabase() const { return dpkgDb_; }

    // Built from a copy of the launcher and of `launcherLib`; return the package file.
    // `archFields` are the .deb's control lines that set its architecture.
    std::string buildDeb(const PackagedApp& app, const std::string& launcherLib,
                         const std::string& archFields = "Architecture: all\n") const;
    std::string buildRpm(const PackagedApp& app, const std::string& launcherLib) const;
    // A .deb of package `name` that installs each file where it says; modes are the sources'.
    std::string buildDebOf(const std::string& name, const std::vector<PackagedFile>& files,
                           const std::string& archFields = "Architecture: all\n") const;
    // A .deb of package `name` from a tree staged at `stage` (the installed root), whose
    // directories down to the absolute `dir` take the modes of those that exist on the system.
    std::string buildDebOfTree(const std::string& name, const std::string& stage,
                               const std::string& dir,
                               const std::string& archFields = "Architecture: all\n") const;
    // The same as an rpm of `version`; relocatable when `prefix` is given (every file lies under
    // it), so that it installs elsewhere with --prefix.
    std::string buildRpmOf(const std::string& name, const std::string& version,
                           const std::vector<PackagedFile>& files,
                           const std::string& prefix = "") const;

    // dpkg-divert with the private database.
    void divert(const std::vector<std::string>& args) const;

    // Through the wrappers, as the launcher will meet the same databases.
    void dpkg(const std::vector<std::string>& args) const;
    void rpm(const std::vector<std::string>& args) const;

private:
    void runTool(std::vector<std::string> argv, const std::string& what) const;
    // Writes the control file into the staged tree and packs it; returns the package file.
    std::string packStaged(const std::string& name, const std::string& stage,
                           const std::string& archFields) const;

    std::string work_, bin_, dpkgDb_, rpmDb_;
};

}  // namespace dorxtest
