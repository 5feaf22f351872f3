// Real packages for the owner-query tests and the launch benchmark: a .deb built with dpkg-deb,
// an .rpm built with rpmbuild, each installed into a private database through wrappers that
// stand on PATH as "dpkg" and "rpm". Everything lives inside one work directory, the packaged
// paths included, so installing writes nowhere else. Failures throw std::runtime_error with the
// tool's own output.
#pragma once

#include "TestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace dorxpkg {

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

// Private databases and the "dpkg" and "rpm" wrappers that hand them to the real tools.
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

    std::string work_, bin_, dpkgDb_, rpmDb_;
};

// The fake runtime's result in every launch below: the runtime was started.
constexpr int kLaunched = 7;

// The launcher's environment: PATH holding only `path` (which may be empty), the fake runtime
// returning kLaunched, the launcher library recording into `libraryRecord` (none when empty),
// and the diagnostic log when `debug`.
std::vector<std::string> launchEnv(const std::string& path, const std::string& libraryRecord,
                                   bool debug);

// What one launch showed.
struct Launch {
    int status = -1;
    std::string err;                      // the launcher's whole standard error
    std::vector<std::string> announced;   // command lines the command runner logged, in order
    std::vector<std::string> packageLog;  // LinuxPackage.cpp's messages, in order
    std::vector<std::pair<std::string, std::string>> library;  // the launcher library's record
};

// Runs `launcher` with `args` after it and the environment from launchEnv(path, libraryRecord).
// The library record is removed first, so that it shows only this launch.
Launch launch(const std::string& launcher, const std::string& path,
              const std::string& libraryRecord, const std::vector<std::string>& args = {},
              bool debug = true);

// The messages that `file` logged, in order.
std::vector<std::string> messagesOf(const std::vector<dorxtest::LogRecord>& records,
                                    const std::string& file);

// The commands the command runner announced ("execCommand: cmdline=[...]"), in order.
std::vector<std::string> commandLines(const std::vector<dorxtest::LogRecord>& records);

}  // namespace dorxpkg
