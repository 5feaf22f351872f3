// A launcher bound to its package, against the real dpkg and rpm with private databases: the
// launcher copy is bound by the kit's own binding step (packaging/kit/ApplauncherBind.cmake) and
// packed into a .deb or an .rpm. Bound and confirmed, it asks only its package's file list;
// every binding that does not confirm leads to the search that an unbound launcher makes, with
// that search's records unchanged after the binding's own.
#include "LinuxPackageBinding.h"
#include "PackageTools.h"
#include "TestSupport.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

// Where the binding text lies in `content`, a launcher file's bytes.
size_t bindingTextAt(const std::string& content) {
    const std::string marker(DORX_BINDING_MARKER, kDorxBindingMarkerSize);
    const size_t at = content.find(marker);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(content.find(marker, at + 1), std::string::npos) << "two binding areas";
    return at + kDorxBindingMarkerSize;
}

// A copy of the launcher whose binding text is `text` (kDorxBindingTextSize bytes), as a faulty
// tool could leave it.
void writeBindingText(const std::string& file, const std::string& text) {
    std::string content = dorxtest::readFile(APPLAUNCHER_PATH);
    content.replace(bindingTextAt(content), kDorxBindingTextSize, text);
    dorxtest::writeFile(file, content, 0755);
}

enum class Manager { Dpkg, Rpm };

class BoundPackage : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = dorxtest::packagedApp(tmp_ / "root", "dorxapp");
        // A working library at the default location, which no package holds.
        dorxtest::makeDirs(app_.defaultLibrary.substr(0, app_.defaultLibrary.rfind('/')));
        dorxtest::copyFile(FAKE_LAUNCHER_LIB, app_.defaultLibrary, 0644);
    }

    void TearDown() override { leaks_.expectClean(); }

    static const char* typeOf(Manager m) { return m == Manager::Dpkg ? "deb" : "rpm"; }
    static int typeNumber(Manager m) { return m == Manager::Dpkg ? 2 : 1; }

    // A launcher copy bound to `name` of the manager's type.
    std::string boundLauncher(Manager m, const std::string& name) const {
        const std::string file = tmp_ / ("bound-" + name + "-" + typeOf(m));
        dorxtest::copyFile(APPLAUNCHER_PATH, file, 0755);
        EXPECT_TRUE(dorxtest::bindLauncher(file, typeOf(m), name));
        return file;
    }

    // Installs package `name` holding `files` with the real manager.
    void install(const dorxtest::PackageManagers& managers, Manager m, const std::string& name,
                 const std::vector<dorxtest::PackagedFile>& files) const {
        if (m == Manager::Dpkg)
            managers.dpkg({"-i", managers.buildDebOf(name, files)});
        else
            managers.rpm({"-i", "--nodeps", managers.buildRpmOf(name, "1.0", files)});
    }

    // The package dorxapp with `launcher` as its launcher and its library.
    void installApp(const dorxtest::PackageManagers& managers, Manager m,
                    const std::string& launcher) const {
        install(managers, m, app_.name,
                {{launcher, app_.launcher}, {FAKE_LAUNCHER_LIB, app_.library}});
    }

    dorxtest::PackageLaunch launch(const dorxtest::PackageManagers& managers,
                                   const std::string& launcher) const {
        return dorxtest::launchPackaged(launcher, managers.bin(), tmp_ / "library.rec",
                                        {"--from-package"});
    }

    static std::string fileList(Manager m, const std::string& name) {
        return m == Manager::Dpkg ? "dpkg-query -L " + name : "rpm -ql " + name;
    }

    // The search an unbound launcher at `launcher` makes when package dorxapp owns it.
    std::vector<std::string> ownerSearch(Manager m, const std::string& launcher) const {
        std::vector<std::string> commands{"rpm --queryformat %{NAME} -qf " + launcher};
        if (m == Manager::Dpkg)
            commands.push_back("dpkg -S " + launcher);
        commands.push_back(m == Manager::Dpkg ? "dpkg -L dorxapp" : "rpm -ql dorxapp");
        return commands;
    }

    void expectLibrary(const dorxtest::PackageLaunch& l, const std::string& name, int type) const {
        EXPECT_EQ(l.status, kLaunched) << l.err;
        EXPECT_EQ(dorxtest::valuesOf(l.library, "pkg.name"), std::vector<std::string>{name});
        EXPECT_EQ(dorxtest::valuesOf(l.library, "pkg.type"),
                  std::vector<std::string>{std::to_string(type)});
        EXPECT_EQ(dorxtest::valueOf(l.library, "argv[1]"), "--from-package");
    }

    dorxtest::TempDir tmp_;
    dorxtest::PackagedApp app_;
    dorxtest::LeakCheck leaks_;
};

// Bound and installed: one file-list query, which confirms the binding and names the library;
// neither owner query runs.
TEST_F(BoundPackage, ConfirmedBindingAsksOnlyItsPackagesFileList) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query", "/usr/bin/rpm",
                 "/usr/bin/rpmbuild");
    for (const Manager m : {Manager::Dpkg, Manager::Rpm}) {
        SCOPED_TRACE(typeOf(m));
        const dorxtest::PackageManagers managers(tmp_ / (std::string("work-") + typeOf(m)));
        installApp(managers, m, boundLauncher(m, app_.name));

        const dorxtest::PackageLaunch l = launch(managers, app_.launcher);
        const std::string pkg = app_.name + "|" + std::to_string(typeNumber(m));
        EXPECT_EQ(l.packageLog, (std::vector<std::string>{
                                    "binding: (" + pkg + ")", "binding confirmed: (" + pkg + ")",
                                    "DorxLauncherDesc(" + pkg + "|" + app_.library + ")"}))
            << l.err;
        EXPECT_EQ(l.announced, std::vector<std::string>{fileList(m, app_.name)});
        expectLibrary(l, app_.name, typeNumber(m));

        if (m == Manager::Dpkg)
            managers.dpkg({"-r", app_.name});
        else
            managers.rpm({"-e", "--nodeps", app_.name});
    }
}

// Every binding that the package manager does not confirm: the launcher searches as an unbound
// one does, and its search's records follow the binding's unchanged.
TEST_F(BoundPackage, UnconfirmedBindingTakesTheFullSearch) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query", "/usr/bin/rpm",
                 "/usr/bin/rpmbuild");
    struct Case {
        const char* name;
        const char* binding;  // the package the launcher is bound to
        bool copiedOut;       // started from a copy outside the package
        const char* why;
    };
    const Case cases[] = {
        {"package renamed after binding", "dorxold", false, "the file-list query failed"},
        {"another installed package", "dorxother", false,
         "the package's file list does not hold the launcher"},
        {"launcher copied out of its package", "dorxapp", true,
         "the package's file list does not hold the launcher"},
    };
    for (const Manager m : {Manager::Dpkg, Manager::Rpm})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(typeOf(m)) + ": " + c.name);
            const dorxtest::PackageManagers managers(
                tmp_ /
                ("work-" + std::string(typeOf(m)) + "-" + c.binding + (c.copiedOut ? "-out" : "")));
            const std::string bound = boundLauncher(m, c.binding);
            installApp(managers, m, bound);
            install(managers, m, "dorxother",
                    {{FAKE_LAUNCHER_LIB, tmp_ / "root/opt/other/lib.so"}});

            std::string launcher = app_.launcher;
            if (c.copiedOut)
                launcher = dorxtest::makeImage(tmp_ / "copy", FAKE_LAUNCHER_LIB, "dorxapp");
            if (c.copiedOut)
                dorxtest::copyFile(bound, launcher, 0755);
            const dorxtest::PackageLaunch l = launch(managers, launcher);

            const std::string binding =
                std::string(c.binding) + "|" + std::to_string(typeNumber(m));
            std::vector<std::string> log{"binding: (" + binding + ")",
                                         std::string("binding not confirmed: ") + c.why};
            std::vector<std::string> commands{fileList(m, c.binding)};
            if (c.copiedOut) {
                log.push_back("DorxLauncherDesc((null)|0|" + tmp_.path() +
                              "/copy/lib/libapplauncher.so)");
                commands.push_back("rpm --queryformat %{NAME} -qf " + launcher);
                commands.push_back("dpkg -S " + launcher);
                expectLibrary(l, "(null)", 0);
            } else {
                const std::string pkg = "dorxapp|" + std::to_string(typeNumber(m));
                log.push_back("owner pkg: (" + pkg + ")");
                log.push_back("DorxLauncherDesc(" + pkg + "|" + app_.library + ")");
                for (const std::string& command : ownerSearch(m, launcher))
                    commands.push_back(command);
                expectLibrary(l, "dorxapp", typeNumber(m));
            }
            EXPECT_EQ(l.packageLog, log) << l.err;
            EXPECT_EQ(l.announced, commands) << l.err;
        }
}

// A diverted launcher path is not the package's own file: the binding does not confirm, and the
// search decides as it does for an unbound launcher.
TEST_F(BoundPackage, DivertedLauncherPathDoesNotConfirm) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query",
                 "/usr/bin/dpkg-divert");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    installApp(managers, Manager::Dpkg, boundLauncher(Manager::Dpkg, app_.name));
    managers.divert(
        {"--local", "--no-rename", "--divert", app_.launcher + ".distrib", "--add", app_.launcher});

    const dorxtest::PackageLaunch l = launch(managers, app_.launcher);
    EXPECT_EQ(l.packageLog,
              (std::vector<std::string>{
                  "binding: (dorxapp|2)", "binding not confirmed: the launcher's path is diverted",
                  "owner pkg: (dorxapp|2)", "DorxLauncherDesc(dorxapp|2|" + app_.library + ")"}))
        << l.err;
    std::vector<std::string> commands{"dpkg-query -L dorxapp"};
    for (const std::string& command : ownerSearch(Manager::Dpkg, app_.launcher))
        commands.push_back(command);
    EXPECT_EQ(l.announced, commands);
    expectLibrary(l, "dorxapp", 2);
}

// A damaged binding area is no binding: one record names the fault, then the unbound search
// runs with its records as they are, and the launch works.
TEST_F(BoundPackage, DamagedBindingIsIgnored) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    const std::string zeros(kDorxBindingTextSize, '\0');
    const auto text = [&zeros](const std::string& start) {
        return start + zeros.substr(start.size());
    };
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    };
    const Case cases[] = {
        {"not terminated", std::string(kDorxBindingTextSize, 'a'),
         "the binding area is not terminated"},
        {"bytes after the text", text(std::string("deb:dorxapp\0x", 13)),
         "the binding area holds bytes after its text"},
        {"no package type", text("dorxapp"),
         "the binding area names no package type (deb: or rpm:)"},
        {"an option for a name", text("deb:--admindir=/tmp"),
         "the binding area names a package with characters a package name cannot hold"},
        {"a space in the name", text("deb:dorx app"),
         "the binding area names a package with characters a package name cannot hold"},
        {"no name", text("deb:"),
         "the binding area names a package with characters a package name cannot hold"},
    };
    const dorxtest::PackageManagers managers(tmp_ / "work");
    // The package holds an unbound launcher; each damaged one is started from its path.
    installApp(managers, Manager::Dpkg, APPLAUNCHER_PATH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBindingText(app_.launcher, c.text);
        const dorxtest::PackageLaunch l = launch(managers, app_.launcher);
        EXPECT_EQ(l.packageLog,
                  (std::vector<std::string>{std::string("binding ignored: ") + c.fault,
                                            "owner pkg: (dorxapp|2)",
                                            "DorxLauncherDesc(dorxapp|2|" + app_.library + ")"}))
            << l.err;
        EXPECT_EQ(l.announced, ownerSearch(Manager::Dpkg, app_.launcher));
        expectLibrary(l, "dorxapp", 2);
    }
}

// The kit's step changes the binding text alone: the build id and every other byte stay; it
// binds a file bound to the same package again as a no-op, and refuses one bound otherwise.
TEST_F(BoundPackage, KitBindsOnlyTheBindingArea) {
    const std::string file = tmp_ / "launcher";
    dorxtest::copyFile(APPLAUNCHER_PATH, file, 0755);
    ASSERT_TRUE(dorxtest::bindLauncher(file, "deb", "dorx-hello"));
    const std::string built = dorxtest::readFile(APPLAUNCHER_PATH);
    const std::string bound = dorxtest::readFile(file);
    ASSERT_EQ(bound.size(), built.size());
    const size_t at = bindingTextAt(built);
    const std::string text("deb:dorx-hello");
    EXPECT_EQ(bound.substr(at, text.size() + 1), text + '\0');
    std::string unbound = bound;
    unbound.replace(at, text.size(), std::string(text.size(), '\0'));
    EXPECT_TRUE(unbound == built) << "bytes outside the binding text changed";

    EXPECT_TRUE(dorxtest::bindLauncher(file, "deb", "dorx-hello"));
    EXPECT_TRUE(dorxtest::readFile(file) == bound);
    EXPECT_FALSE(dorxtest::bindLauncher(file, "rpm", "dorx-hello"));
    EXPECT_TRUE(dorxtest::readFile(file) == bound);
}

}  // namespace
