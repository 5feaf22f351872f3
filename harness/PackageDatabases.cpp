#include "PackageDatabases.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace dorxtest {

// Only composes paths; nothing is created or checked on disk.
PackagedApp packagedApp(const std::string& root, const std::string& name) {
    const std::string base = root + "/opt/" + name;
    return {name, base + "/bin/" + name, base + "/share/launcher/libapplauncher.so",
            base + "/lib/libapplauncher.so"};
}

// Follows symbolic links and drops the set-id and sticky bits. A missing source file throws here,
// before anything is copied.
static int modeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot read " + path);
    return static_cast<int>(info.st_mode & 0777);
}

// "/opt/demo" gives "/opt" and "/opt" gives "", which ends the loop in mirrorDirModes. The path
// must hold a slash: without one it would come back unchanged.
static std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Gives every staged directory whose real counterpart exists that directory's mode, so that
// unpacking could not change /tmp or the work directory even if the tool applied modes to
// directories that are already there.
static void mirrorDirModes(const std::string& stage, const std::string& dir) {
    // For "/opt/demo/bin" this visits that directory, "/opt/demo" and "/opt", but not the stage's
    // own root. The mask 07777 keeps the sticky bit, so a staged /tmp gets 1777 and not 0777.
    for (std::string at = dir; !at.empty(); at = dirOf(at)) {
        struct stat real {};
        if (stat(at.c_str(), &real) == 0)
            (void)chmod((stage + at).c_str(), real.st_mode & 07777);
    }
}

PackageManagers::PackageManagers(const std::string& work)
    : work_(work), bin_(work + "/bin"), dpkgDb_(work + "/db/dpkg"), rpmDb_(work + "/db/rpm") {
    makeDirs(bin_);
    // An empty dpkg database: what dpkg expects to find before its first install.
    for (const char* dir : {"info", "updates", "triggers"})
        makeDirs(dpkgDb_ + "/" + dir);
    writeFile(dpkgDb_ + "/status", "");
    writeFile(dpkgDb_ + "/available", "");
    makeDirs(rpmDb_);

    // The launcher runs these with PATH holding only bin_; the real tools start children of
    // their own (dpkg-query, shells), which need the system directories.
    writeFile(bin_ + "/dpkg",
              "#!/bin/sh\nPATH=" + std::string(kSystemPath) +
                  "\nexport PATH\nexec /usr/bin/dpkg --admindir='" + dpkgDb_ + "' --log='" + work_ +
                  "/dpkg.log' \"$@\"\n",
              0755);
    // A launcher bound to its .deb asks dpkg-query itself.
    writeFile(bin_ + "/dpkg-query",
              "#!/bin/sh\nexec /usr/bin/dpkg-query --admindir='" + dpkgDb_ + "' \"$@\"\n", 0755);
    writeFile(bin_ + "/rpm",
              "#!/bin/sh\nPATH=" + std::string(kSystemPath) +
                  "\nexport PATH\nexec /usr/bin/rpm --dbpath '" + rpmDb_ + "' \"$@\"\n",
              0755);
}

void PackageManagers::runTool(std::vector<std::string> argv, const std::string& what) const {
    RunOptions options;
    // HOME points into the work directory so that the user's own ~/.rpmmacros cannot alter a
    // build.
    options.env = {"PATH=" + std::string(kSystemPath), "HOME=" + work_, "LC_ALL=C"};
    const RunResult result = run(argv, options);
    // A run ended by a signal or by the time limit has status -1, so this one test catches it too.
    if (result.status != 0)
        throw std::runtime_error(what + " failed with status " + std::to_string(result.status) +
                                 " (signal " + std::to_string(result.signal) + ")\n" + result.out +
                                 result.err);
}

std::string PackageManagers::buildDeb(const PackagedApp& app, const std::string& launcherLib,
                                      const std::string& archFields) const {
    return buildDebOf(app.name, {{APPLAUNCHER_PATH, app.launcher}, {launcherLib, app.library}},
                      archFields);
}

std::string PackageManagers::buildDebOf(const std::string& name,
                                        const std::vector<PackagedFile>& files,
                                        const std::string& archFields) const {
    // Named after the package alone, so builds under one name share this tree.
    const std::string stage = work_ + "/deb-" + name;
    for (const PackagedFile& file : files) {
        makeDirs(stage + dirOf(file.installedAt));
        // `installedAt` must start with a slash, since it is appended to the stage directly.
        copyFile(file.from, stage + file.installedAt, modeOf(file.from));
        mirrorDirModes(stage, dirOf(file.installedAt));
    }
    return packStaged(name, stage, archFields);
}

std::string PackageManagers::buildDebOfTree(const std::string& name, const std::string& stage,
                                            const std::string& dir,
                                            const std::string& archFields) const {
    mirrorDirModes(stage, dir);
    return packStaged(name, stage, archFields);
}

std::string PackageManagers::packStaged(const std::string& name, const std::string& stage,
                                        const std::string& archFields) const {
    // The control directory goes into the stage itself, also when the caller supplied the tree.
    makeDirs(stage + "/DEBIAN");
    // `archFields` must end with a newline, because the Maintainer field follows it directly.
    writeFile(stage + "/DEBIAN/control", "Package: " + name + "\nVersion: 1.0\n" + archFields +
                                             "Maintainer: Dorx Tests <tests@example.invalid>\n"
                                             "Description: launcher owner-query test\n");
    const std::string deb = work_ + "/" + name + ".deb";
    // --root-owner-group records root as the owner of the files whoever runs the build, and -Znone
    // skips compression.
    runTool({"/usr/bin/dpkg-deb", "--root-owner-group", "-Znone", "--build", stage, deb},
            "dpkg-deb");
    return deb;
}

std::string PackageManagers::buildRpm(const PackagedApp& app,
                                      const std::string& launcherLib) const {
    return buildRpmOf(app.name, "1.0",
                      {{APPLAUNCHER_PATH, app.launcher}, {launcherLib, app.library}});
}

std::string PackageManagers::buildRpmOf(const std::string& name, const std::string& version,
                                        const std::vector<PackagedFile>& files,
                                        const std::string& prefix) const {
    // The version is part of the name, so two versions of one package are built apart.
    const std::string top = work_ + "/rpm-" + name + "-" + version;
    const std::string sources = top + "/SOURCES";
    makeDirs(sources);
    makeDirs(top + "/tmp");
    std::string install, list;
    for (size_t i = 0; i < files.size(); i++) {
        // Numbered names keep sources with the same base name from overwriting each other.
        const std::string source = sources + "/file" + std::to_string(i);
        const int fileMode = modeOf(files[i].from);
        copyFile(files[i].from, source, fileMode);
        char mode[8];
        // Mode 0755 becomes "0755"; modeOf returns at most 0777, so the buffer suffices.
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(fileMode));
        // The paths go unquoted into the shell line, so they must hold no spaces. -D creates the
        // missing parent directories.
        install += std::string("install -D -m ") + mode + " " + source + " %{buildroot}" +
                   files[i].installedAt + "\n";
        // Grows in step with `install`: rpmbuild rejects a listed file that was not installed, and
        // by default an installed one that is not listed.
        list += files[i].installedAt + "\n";
    }

    const std::string rpmSpecFile = top + "/" + name + ".spec";
    // AutoReqProv is off because requirements derived from the binaries, such as libc, could not
    // be met by the empty private database.
    writeFile(rpmSpecFile, "Name: " + name + "\nVersion: " + version +
                               "\nRelease: 1\nSummary: launcher owner-query test\n"
                               "License: none\nAutoReqProv: no\n" +
                               (prefix.empty() ? "" : "Prefix: " + prefix + "\n") +
                               "%description\nlauncher owner-query test\n"
                               "%install\n" +
                               install + "%files\n" + list);
    // No stripping, no debug package, no build-id links: the package holds exactly its files.
    runTool({"/usr/bin/rpmbuild",
             "-bb",
             "--quiet",
             "--define",
             "_topdir " + top,
             "--define",
             "_tmppath " + top + "/tmp",
             "--define",
             "_dbpath " + rpmDb_,
             "--define",
             "_rpmfilename %{NAME}-%{VERSION}.rpm",
             "--define",
             "debug_package %{nil}",
             "--define",
             "__os_install_post %{nil}",
             "--define",
             "__arch_install_post %{nil}",
             "--define",
             "_build_id_links none",
             rpmSpecFile},
            "rpmbuild");
    // Must match the _rpmfilename define above, which leaves out the architecture directory: demo
    // 1.0 ends up as RPMS/demo-1.0.rpm.
    return top + "/RPMS/" + name + "-" + version + ".rpm";
}

void PackageManagers::divert(const std::vector<std::string>& args) const {
    // No wrapper stands before dpkg-divert, so the database is named here.
    std::vector<std::string> argv{"/usr/bin/dpkg-divert", "--admindir=" + dpkgDb_};
    argv.insert(argv.end(), args.begin(), args.end());
    runTool(argv, "dpkg-divert");
}

void PackageManagers::dpkg(const std::vector<std::string>& args) const {
    // The wrapper is given by its full path, since argv[0] is not looked up on PATH.
    std::vector<std::string> argv{bin_ + "/dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    runTool(argv, "dpkg");
}

void PackageManagers::rpm(const std::vector<std::string>& args) const {
    // The wrapper adds --dbpath, so `args` hold just the operation and its operands.
    std::vector<std::string> argv{bin_ + "/rpm"};
    argv.insert(argv.end(), args.begin(), args.end());
    runTool(argv, "rpm");
}

}  // namespace dorxtest
