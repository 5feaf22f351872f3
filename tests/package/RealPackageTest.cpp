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

using dorxpkg::kLaunched;

// In CI the tools are installed and the tests run as root, so a shortfall is a failure there;
// elsewhere the test is skipped. Installing needs root: the tools give the files root's owner.
#define REQUIRE_TOOLS(...)                                                                   \
    do {                                                                                     \
        std::vector<std::string> missing = dorxtest::missingTools({__VA_ARGS__});            \
        if (geteuid() != 0)                                                                  \
            missing.insert(missing.begin(), "root privileges");                              \
        if (!missing.empty()) {                                                              \
            if (getenv("CI") != nullptr)                                                     \
                FAIL() << "missing " << missing.front();                                     \
            GTEST_SKIP() << "missing " << missing.front();                                   \
        }                                                                                    \
    } while (0)

class RealPackage : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = dorxpkg::packagedApp(tmp_ / "root", "dorxapp");
        // A working library at the default location, which no package holds: while the package
        // is installed only its file list may decide, and once it is gone this one serves.
        dorxtest::makeDirs(app_.defaultLibrary.substr(0, app_.defaultLibrary.rfind('/')));
        dorxtest::copyFile(FAKE_LAUNCHER_LIB, app_.defaultLibrary, 0644);
    }

    void TearDown() override { leaks_.expectClean(); }

    dorxpkg::Launch launch(const dorxpkg::PackageManagers& managers) const {
        return dorxpkg::launch(app_.launcher, managers.bin(), tmp_ / "library.rec",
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

    void expectPackageLaunch(const dorxpkg::Launch& launch, int type,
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

    void expectDefaultLaunch(const dorxpkg::Launch& launch) const {
        EXPECT_EQ(launch.status, kLaunched) << launch.err;
        EXPECT_EQ(launch.packageLog,
                  std::vector<std::string>{"DorxLauncherDesc((null)|0|" + app_.defaultLibrary +
                                           ")"})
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
        const dorxpkg::PackageManagers managers(tmp_ / "work");
        managers.dpkg({"-i", managers.buildDeb(app_, FAKE_LAUNCHER_LIB, archFields)});

        // rpm is asked first; owning nothing in its own database, it leaves the answer to dpkg.
        const dorxpkg::Launch installed = launch(managers);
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
    dorxpkg::PackagedApp app_;
    dorxtest::LeakCheck leaks_;
};

TEST_F(RealPackage, InstalledDebNamesItsLibraryUntilRemoved) {
    REQUIRE_TOOLS("/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    debRoundTrip("Architecture: all\n", app_.name);
}

// dpkg names a Multi-Arch: same package with its architecture, "dorxapp:amd64: <path>".
TEST_F(RealPackage, MultiArchDebIsNamedWithoutItsArchitecture) {
    REQUIRE_TOOLS("/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    debRoundTrip("Architecture: amd64\nMulti-Arch: same\n", app_.name + ":amd64");
}

TEST_F(RealPackage, InstalledRpmNamesItsLibraryUntilRemoved) {
    REQUIRE_TOOLS("/usr/bin/rpm", "/usr/bin/rpmbuild");
    const dorxpkg::PackageManagers managers(tmp_ / "work");
    managers.rpm({"-i", "--nodeps", managers.buildRpm(app_, FAKE_LAUNCHER_LIB)});

    expectPackageLaunch(launch(managers), 1, {rpmOwnerQuery(), "rpm -ql " + app_.name});

    managers.rpm({"-e", "--nodeps", app_.name});
    reinstateUnownedLauncher();
    expectDefaultLaunch(launch(managers));
}

}  // namespace
