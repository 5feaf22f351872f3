// The owner package query against the real package managers: a .deb and an .rpm, built here,
// hold the launcher and its launcher library, and are installed into private databases through
// the "dpkg" and "rpm" wrappers, which are all that PATH holds. The launcher then meets the real
// tools' answers exactly as an installed application does.
#include "PackageTools.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

class RealPackage : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = dorxtest::packagedApp(tmp_ / "root", "dorxapp");
        // A working library at the default location, which no package holds: while the package
        // is installed only its file list may decide, and once it is gone this one serves.
        dorxtest::makeDirs(app_.defaultLibrary.substr(0, app_.defaultLibrary.rfind('/')));
        dorxtest::copyFile(FAKE_LAUNCHER_LIB, app_.defaultLibrary, 0644);
    }

    void TearDown() override { leaks_.expectClean(); }

    dorxtest::PackageLaunch launch(const dorxtest::PackageManagers& managers) const {
        return dorxtest::launchPackaged(app_.launcher, managers.bin(), tmp_ / "library.rec",
                                        {"--from-package"});
    }

    // The package is gone, and with it the launcher: the same launcher put back at the same
    // path belongs to no package.
    void reinstateUnownedLauncher() const {
        EXPECT_NE(access(app_.launcher.c_str(), F_OK), 0) << "removal left the launcher";
        EXPECT_NE(access(app_.library.c_str(), F_OK), 0) << "removal left the library";
        dorxtest::makeDirs(app_.launcher.substr(0, app_.launcher.rfind('/')));
        dorxtest::copyFile(APPLAUNCHER_PATH, app_.launcher, 0755);
    }

    void expectPackageLaunch(const dorxtest::PackageLaunch& launch, int type,
                             const std::vector<std::string>& commands) const {
        const std::string pkg = app_.name + "|" + std::to_string(type);
        EXPECT_EQ(launch.status, kLaunched) << launch.err;
        EXPECT_EQ(launch.packageLog,
                  (std::vector<std::string>{"owner pkg: (" + pkg + ")",
                                            "DorxLauncherDesc(" + pkg + "|" + app_.library + ")"}))
            << launch.err;
        EXPECT_EQ(launch.announced, commands);
        EXPECT_EQ(launch.err.find("Sanitizer"), std::string::npos) << launch.err;
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.name"),
                  std::vector<std::string>{app_.name});
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.type"),
                  std::vector<std::string>{std::to_string(type)});
        EXPECT_EQ(dorxtest::valueOf(launch.library, "argv[1]"), "--from-package");
    }

    void expectDefaultLaunch(const dorxtest::PackageLaunch& launch) const {
        EXPECT_EQ(launch.status, kLaunched) << launch.err;
        EXPECT_EQ(launch.packageLog, std::vector<std::string>{"DorxLauncherDesc((null)|0|" +
                                                              app_.defaultLibrary + ")"})
            << launch.err;
        EXPECT_EQ(launch.announced, (std::vector<std::string>{rpmOwnerQuery(), dpkgOwnerQuery()}));
        EXPECT_EQ(launch.err.find("Sanitizer"), std::string::npos) << launch.err;
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.name"),
                  std::vector<std::string>{"(null)"});
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.type"), std::vector<std::string>{"0"});
    }

    // Installs a .deb with these architecture fields, launches, removes it, launches again.
    // `owner` is how dpkg names the package in its answer to the owner query.
    void debRoundTrip(const std::string& archFields, const std::string& owner) const {
        const dorxtest::PackageManagers managers(tmp_ / "work");
        managers.dpkg({"-i", managers.buildDeb(app_, FAKE_LAUNCHER_LIB, archFields)});

        // rpm is asked first; owning nothing in its own database, it leaves the answer to dpkg.
        const dorxtest::PackageLaunch installed = launch(managers);
        expectPackageLaunch(installed, 2,
                            {rpmOwnerQuery(), dpkgOwnerQuery(), "dpkg -L " + app_.name});
        const std::string answer = "execCommand: [" + owner + ": " + app_.launcher + "]";
        EXPECT_NE(installed.err.find(answer), std::string::npos) << installed.err;

        managers.dpkg({"-r", app_.name});
        reinstateUnownedLauncher();
        expectDefaultLaunch(launch(managers));
    }

    std::string rpmOwnerQuery() const { return "rpm --queryformat %{NAME} -qf " + app_.launcher; }
    std::string dpkgOwnerQuery() const { return "dpkg -S " + app_.launcher; }

    dorxtest::TempDir tmp_;
    dorxtest::PackagedApp app_;
    dorxtest::LeakCheck leaks_;
};

TEST_F(RealPackage, InstalledDebNamesItsLibraryUntilRemoved) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    debRoundTrip("Architecture: all\n", app_.name);
}

// dpkg names a Multi-Arch: same package with its architecture, "dorxapp:amd64: <path>".
TEST_F(RealPackage, MultiArchDebIsNamedWithoutItsArchitecture) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    debRoundTrip("Architecture: amd64\nMulti-Arch: same\n", app_.name + ":amd64");
}

TEST_F(RealPackage, InstalledRpmNamesItsLibraryUntilRemoved) {
    DORX_REQUIRE(true, "/usr/bin/rpm", "/usr/bin/rpmbuild");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    managers.rpm({"-i", "--nodeps", managers.buildRpm(app_, FAKE_LAUNCHER_LIB)});

    expectPackageLaunch(launch(managers), 1, {rpmOwnerQuery(), "rpm -ql " + app_.name});

    managers.rpm({"-e", "--nodeps", app_.name});
    reinstateUnownedLauncher();
    expectDefaultLaunch(launch(managers));
}

// The launcher's path reaches dpkg as a pattern that matches that path alone: an unowned
// launcher whose directory name holds pattern characters is not taken for the package's
// launcher, which such a pattern would match; an owned one under such a name is still found.
TEST_F(RealPackage, DpkgIsAskedAboutExactlyTheLaunchersPath) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    managers.dpkg({"-i", managers.buildDeb(app_, FAKE_LAUNCHER_LIB)});
    const dorxtest::PackagedApp odd = dorxtest::packagedApp(tmp_ / "odd[1]*?\\dir", "dorxodd");
    managers.dpkg({"-i", managers.buildDeb(odd, FAKE_LAUNCHER_LIB)});

    // Each of these, read as a pattern, matches <root>/opt/dorxapp/bin/dorxapp.
    for (const char* dir : {"dorx[a]pp", "dorx*app", "dorx?pp", "dorx\\app", "dorx[!b]pp"}) {
        SCOPED_TRACE(dir);
        const std::string image = tmp_ / "root/opt/" + dir;
        const std::string launcher = dorxtest::makeImage(image, FAKE_LAUNCHER_LIB, "dorxapp");
        const dorxtest::PackageLaunch l = dorxtest::launchPackaged(
            launcher, managers.bin(), tmp_ / "library.rec", {"--from-package"});
        EXPECT_EQ(l.status, kLaunched) << l.err;
        EXPECT_EQ(l.packageLog, std::vector<std::string>{"DorxLauncherDesc((null)|0|" + image +
                                                         "/lib/libapplauncher.so)"})
            << l.err;
        EXPECT_EQ(dorxtest::valueOf(l.library, "pkg.name"), "(null)");
    }

    const dorxtest::PackageLaunch l = dorxtest::launchPackaged(
        odd.launcher, managers.bin(), tmp_ / "library.rec", {"--from-package"});
    EXPECT_EQ(l.status, kLaunched) << l.err;
    EXPECT_EQ(l.packageLog,
              (std::vector<std::string>{"owner pkg: (dorxodd|2)",
                                        "DorxLauncherDesc(dorxodd|2|" + odd.library + ")"}))
        << l.err;
    const std::string escaped = tmp_ / "odd\\[1]\\*\\?\\\\dir/opt/dorxodd/bin/dorxodd";
    EXPECT_EQ(l.announced,
              (std::vector<std::string>{"rpm --queryformat %{NAME} -qf " + odd.launcher,
                                        "dpkg -S " + escaped, "dpkg -L dorxodd"}));
}

// A diverted launcher path: dpkg's notes on the diversion come first and name no owner.
TEST_F(RealPackage, DiversionNotesDoNotNameTheOwner) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query",
                 "/usr/bin/dpkg-divert");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    managers.dpkg({"-i", managers.buildDeb(app_, FAKE_LAUNCHER_LIB)});
    struct Case {
        const char* name;
        std::vector<std::string> divert;
        std::string note;  // the first line of dpkg's answer
    };
    const Case cases[] = {
        {"diverted by another package",
         {"--package", "dorxother"},
         "diversion by dorxother from: " + app_.launcher},
        {"a local diversion", {"--local"}, "local diversion from: " + app_.launcher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.divert;
        args.insert(args.end(), {"--no-rename", "--divert", app_.launcher + ".distrib", "--add",
                                 app_.launcher});
        managers.divert(args);
        const dorxtest::PackageLaunch installed = launch(managers);
        expectPackageLaunch(installed, 2, {rpmOwnerQuery(), dpkgOwnerQuery(), "dpkg -L dorxapp"});
        EXPECT_NE(installed.err.find("execCommand: [" + c.note + "]"), std::string::npos)
            << installed.err;
        args = c.divert;
        args.insert(args.end(), {"--no-rename", "--remove", app_.launcher});
        managers.divert(args);
    }
}

// Two packages list the launcher's path ("a, b: path"): the first named is the owner. dpkg
// itself moves an overwritten file to its new package's list, so the second listing is written
// into the database by hand, as an interrupted upgrade can leave it.
TEST_F(RealPackage, FirstOfSeveralOwnersIsTaken) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    managers.dpkg({"-i", managers.buildDeb(app_, FAKE_LAUNCHER_LIB)});
    const std::string twinFile = tmp_ / "root/opt/twin/lib.so";
    managers.dpkg({"-i", managers.buildDebOf("dorxtwin", {{FAKE_LAUNCHER_LIB, twinFile}})});
    const std::string twinList = managers.dpkgDatabase() + "/info/dorxtwin.list";
    // Both files: whichever package dpkg names first, its list holds the library.
    dorxtest::writeFile(twinList,
                        dorxtest::readFile(twinList) + app_.launcher + "\n" + app_.library + "\n");

    const dorxtest::PackageLaunch l = launch(managers);
    std::string first;
    for (const std::string owners : {"dorxapp, dorxtwin", "dorxtwin, dorxapp"})
        if (l.err.find("execCommand: [" + owners + ": " + app_.launcher + "]") != std::string::npos)
            first = owners.substr(0, owners.find(','));
    ASSERT_FALSE(first.empty()) << "dpkg did not name both owners\n" << l.err;
    EXPECT_EQ(l.status, kLaunched) << l.err;
    EXPECT_EQ(l.packageLog,
              (std::vector<std::string>{"owner pkg: (" + first + "|2)",
                                        "DorxLauncherDesc(" + first + "|2|" + app_.library + ")"}))
        << l.err;
    EXPECT_EQ(dorxtest::valueOf(l.library, "pkg.name"), first);
}

// One package, several launcher libraries in its file list: each launcher takes the one in its
// own image (lib/ two levels above it), whatever the list's order.
class OwnImage : public RealPackage {
protected:
    // An image's launcher and library at <image>/bin/<name> and <image>/lib/libapplauncher.so.
    static std::vector<dorxtest::PackagedFile> imageFiles(const std::string& image,
                                                          const std::string& name) {
        return {{APPLAUNCHER_PATH, image + "/bin/" + name},
                {FAKE_LAUNCHER_LIB, image + "/lib/libapplauncher.so"}};
    }

    void expectOwnLibrary(const dorxtest::PackageManagers& managers, const std::string& image,
                          const std::string& name, const std::string& pkg, int type) const {
        SCOPED_TRACE(image);
        const dorxtest::PackageLaunch l = dorxtest::launchPackaged(
            image + "/bin/" + name, managers.bin(), tmp_ / "library.rec", {"--from-package"});
        const std::string owner = pkg + "|" + std::to_string(type);
        EXPECT_EQ(l.status, kLaunched) << l.err;
        EXPECT_EQ(l.packageLog, (std::vector<std::string>{"owner pkg: (" + owner + ")",
                                                          "DorxLauncherDesc(" + owner + "|" +
                                                              image + "/lib/libapplauncher.so)"}))
            << l.err;
    }
};

TEST_F(OwnImage, DebHoldingTwoImages) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    const std::string a = tmp_ / "root/opt/suite/a", b = tmp_ / "root/opt/suite/b";
    std::vector<dorxtest::PackagedFile> files = imageFiles(a, "a");
    for (const auto& file : imageFiles(b, "b"))
        files.push_back(file);
    managers.dpkg({"-i", managers.buildDebOf("dorxsuite", files)});
    expectOwnLibrary(managers, a, "a", "dorxsuite", 2);
    expectOwnLibrary(managers, b, "b", "dorxsuite", 2);
}

TEST_F(OwnImage, RpmHoldingTwoImages) {
    DORX_REQUIRE(true, "/usr/bin/rpm", "/usr/bin/rpmbuild");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    const std::string a = tmp_ / "root/opt/suite/a", b = tmp_ / "root/opt/suite/b";
    std::vector<dorxtest::PackagedFile> files = imageFiles(a, "a");
    for (const auto& file : imageFiles(b, "b"))
        files.push_back(file);
    managers.rpm({"-i", "--nodeps", managers.buildRpmOf("dorxsuite", "1.0", files)});
    expectOwnLibrary(managers, a, "a", "dorxsuite", 1);
    expectOwnLibrary(managers, b, "b", "dorxsuite", 1);
}

// Two versions of one relocatable rpm installed side by side: "rpm -ql name" lists both installs.
TEST_F(OwnImage, TwoRpmVersionsUnderTwoPrefixes) {
    DORX_REQUIRE(true, "/usr/bin/rpm", "/usr/bin/rpmbuild");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    const std::string packaged = "/opt/dorxrel";
    const std::string v1 = tmp_ / "v1", v2 = tmp_ / "v2";
    const auto files = imageFiles(packaged, "dorxrel");
    managers.rpm(
        {"-i", "--nodeps", "--prefix", v1, managers.buildRpmOf("dorxrel", "1.0", files, packaged)});
    managers.rpm(
        {"-i", "--nodeps", "--prefix", v2, managers.buildRpmOf("dorxrel", "2.0", files, packaged)});
    expectOwnLibrary(managers, v1, "dorxrel", "dorxrel", 1);
    expectOwnLibrary(managers, v2, "dorxrel", "dorxrel", 1);
}

}  // namespace
