// The kit as an outside project meets it: installed into a fresh prefix, the yamllint example
// (examples/yamllint) configured and built from that prefix alone, its packages made by CPack
// and checked by the distributions' own tools, and its .deb installed into a private dpkg
// database and run beside the system's yamllint.
#include "PackageTools.h"
#include "PythonTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using dorxtest::run;
using dorxtest::RunOptions;
using dorxtest::RunResult;
using dorxtest::runTool;

namespace {

constexpr const char* kExample = "dorx-yamllint";
constexpr const char* kDeb = "dorx-yamllint_1.29.0-1_amd64.deb";
constexpr const char* kRpm = "dorx-yamllint-1.29.0-1.x86_64.rpm";

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A tool's whole output with the system's PATH; its status in `status`. A tool that writes to
// its home or leaves files in its temporary directory (rpm creates ~/.rpmdb on Debian, lintian
// leaves its caches) is given `workDir` as both; the others get a home where nothing can be made.
std::string output(const std::vector<std::string>& argv, int* status = nullptr,
                   const std::string& workDir = "") {
    RunOptions options;
    options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "LC_ALL=C", "HOME=/dev/null"};
    if (!workDir.empty()) {
        dorxtest::makeDirs(workDir);
        options.env.back() = "HOME=" + workDir;
        options.env.push_back("TMPDIR=" + workDir);
    }
    const RunResult r = run(argv, options);
    if (status != nullptr)
        *status = r.status;
    return r.out + r.err;
}

// The lines of `text` that hold one of `marks`.
std::string linesWith(const std::string& text, const std::vector<std::string>& marks) {
    std::string found;
    for (const std::string& line : dorxtest::lines(text))
        for (const std::string& mark : marks)
            if (line.find(mark) != std::string::npos) {
                found += line + "\n";
                break;
            }
    return found;
}

// `text` with each run of white space as one space: CMake wraps its messages' lines.
std::string flat(const std::string& text) {
    std::string result;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space)
            result += c;
        else if (result.empty() || result.back() != ' ')
            result += ' ';
    }
    return result;
}

// The example is a Python application: its launches take the Python tests' environment.
class Kit : public dorxtest::PythonTest {
protected:
    void SetUp() override {
        PythonTest::SetUp();
        kit_ = tmp_ / "kit";
    }

    // The kit installed from the product's build, as a packager would install it.
    void installKit() {
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component", "sdk",
                             "--prefix", kit_}));
        ASSERT_TRUE(exists(kit_ + "/lib/cmake/applauncher/applauncherConfig.cmake"));
    }

    // The project in `source` (relative to the source tree) configured against the installed
    // kit only, and built, in `build`.
    void buildProject(const std::string& source, const std::string& build,
                      const std::vector<std::string>& options = {}) {
        std::vector<std::string> configure{DORX_CMAKE_COMMAND,
                                           "-S",
                                           std::string(DORX_SOURCE_DIR) + "/" + source,
                                           "-B",
                                           build,
                                           "-DCMAKE_PREFIX_PATH=" + kit_};
        configure.insert(configure.end(), options.begin(), options.end());
        ASSERT_TRUE(runTool(configure));
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", build}));
    }

    void buildExample(const std::string& build, const std::vector<std::string>& options = {}) {
        buildProject("examples/yamllint", build, options);
    }

    // What lintian reports beyond information, with --pedantic, and every hardening tag: "" for
    // a clean package.
    std::string lintianFindings(const std::string& deb) {
        int status = -1;
        const std::string report = output({"/usr/bin/lintian", "--display-info", "--pedantic", deb},
                                          &status, tmp_ / "tools");
        std::string found;
        for (const std::string& line :
             dorxtest::lines(linesWith(report, {"E: ", "W: ", "P: ", "hardening-"})))
            if (DORX_KIT_FORTIFIED ||
                line.find("hardening-no-fortify-functions") == std::string::npos)
                found += line + "\n";
        if (status != 0 && found.empty())
            found = report;
        return found;
    }

    // What rpmlint reports, with the settings the kit wrote for the package built in `build`.
    std::string rpmlintFindings(const std::string& rpm, const std::string& build,
                                const std::string& name) {
        int status = -1;
        const std::string report = output(
            {"/usr/bin/rpmlint", "-c", build + "/applauncher-" + name + "/rpmlint.toml", rpm},
            &status, tmp_ / "tools");
        std::string found = linesWith(report, {": E: ", ": W: "});
        if (status != 0 && found.empty())
            found = report;
        return found;
    }

    // rpm's query `args` of the package file `rpm`.
    std::string rpmQuery(const std::string& rpm, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/rpm", "-qp"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(rpm);
        return output(argv, nullptr, tmp_ / "tools");
    }

    // CPack's `generator` package of the project built in `build`, for the file-system root
    // `root`, in `out`.
    void package(const std::string& build, const std::string& generator, const std::string& out,
                 const std::string& root = "/") {
        ASSERT_TRUE(runTool({DORX_CPACK_COMMAND, "--config", build + "/CPackConfig.cmake", "-G",
                             generator, "-B", out, "-D", "CPACK_PACKAGING_INSTALL_PREFIX=" + root},
                            {"HOME=" + tmp_.path()}));
    }

    std::string kit_;
};

// The command from the installed .deb and the system's yamllint, on the same inputs, give the
// same output and exit status.
TEST_F(Kit, ExampleDebFromTheInstalledKitRunsAsTheSystemsYamllint) {
    // Root rights only for installing with dpkg.
    DORX_REQUIRE(true, "/usr/bin/yamllint", "/usr/bin/dpkg", "/usr/bin/dpkg-deb",
                 "/usr/bin/dpkg-shlibdeps", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build"));
    const std::string root = tmp_ / "root";
    ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build", "DEB", tmp_ / "out", root));
    const std::string deb = tmp_ / ("out/" + std::string(kDeb));

    // The application's own dependency is declared beside the libraries dpkg-shlibdeps found.
    const std::string depends = output({"/usr/bin/dpkg-deb", "-f", deb, "Depends"});
    EXPECT_NE(depends.find("yamllint (>= 1.26)"), std::string::npos) << depends;
    // The runtime starts the installation's python3.11, which children run as sys.executable
    // too; it links no libpython.
    EXPECT_EQ(depends.find("libpython3.11"), std::string::npos) << depends;
    EXPECT_EQ(depends.rfind("python3.11, ", 0), 0u) << depends;

    // The private database knows none of the system's packages, so every dependency is unmet
    // in it (yamllint and libc alike), and dpkg refuses to configure the package; the system
    // itself has them, as the prerequisites show, so the install is forced past them.
    dorxtest::PackageManagers managers(tmp_ / "pm");
    int status = -1;
    const std::string refused = output({managers.bin() + "/dpkg", "-i", deb}, &status);
    EXPECT_NE(status, 0) << refused;
    EXPECT_NE(refused.find("dorx-yamllint depends on yamllint (>= 1.26)"), std::string::npos)
        << refused;
    managers.dpkg({"--force-depends", "-i", deb});
    managers.dpkg({"-s", kExample});

    // The command on PATH is an absolute link into the image.
    const std::string command = root + "/usr/bin/dorx-yamllint";
    char target[4096] = {};
    ASSERT_GT(readlink(command.c_str(), target, sizeof target - 1), 0) << command;
    EXPECT_EQ(std::string(target), root + "/opt/dorx-yamllint/bin/yamllint");

    const std::string good = tmp_ / "good.yaml";
    const std::string bad = tmp_ / "bad.yaml";
    dorxtest::writeFile(good, "---\nkey: value\nlist: [1, 2]\n");
    dorxtest::writeFile(bad, "key: 1\nkey: 2\nlist:  [1,2 ]\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {"good file", {good}, "", 0},
        {"bad file", {bad}, "", 1},
        {"bad file, parsable format", {"-f", "parsable", bad}, "", 1},
        {"bad input on stdin", {"-"}, "a: 1\na: 2\n", 1},
        {"strict: warnings fail",
         {"--strict", "-d", "{rules: {document-start: enable}}", bad},
         "",
         1},
        {"version", {"--version"}, "", 0},
        {"no such file", {tmp_ / "missing.yaml"}, "", 255},
        {"unknown option", {"--no-such-option"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.input = c.input;
        options.env = env(managers.bin());
        std::vector<std::string> argv{command};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = run(argv, options);

        options.env = env(dorxtest::kSystemPath);
        argv[0] = "/usr/bin/yamllint";
        const RunResult system = run(argv, options);

        EXPECT_EQ(system.status, c.status) << system.out << system.err;
        EXPECT_EQ(launched.status, system.status) << launched.err;
        EXPECT_EQ(launched.out, system.out);
        EXPECT_EQ(launched.err, system.err);
    }

    // The launcher found its library through the package's file list.
    RunOptions options;
    options.env = env(managers.bin(), {"QUARNEL_DEBUG=true"});
    const RunResult logged = run({command, good}, options);
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(logged.err.find("DorxLauncherDesc(dorx-yamllint|2|" + root +
                              "/opt/dorx-yamllint/lib/libapplauncher.so)"),
              std::string::npos)
        << logged.err;
}

// lintian (--pedantic, no hardening tag either) and rpmlint find nothing beyond the kit's
// overrides in the example's and the sample's packages, and the desktop entry is valid.
TEST_F(Kit, PackagesPassTheDistributionsChecks) {
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/desktop-file-validate",
                 "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build"));
    const std::string example = tmp_ / "out-example";
    const std::string sample = tmp_ / "out-sample";
    for (const char* generator : {"DEB", "RPM"}) {
        ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build", generator, example));
        ASSERT_NO_FATAL_FAILURE(package(DORX_SAMPLE_BUILD_DIR, generator, sample));
    }

    const std::vector<std::string> debs = {example + "/" + kDeb,
                                           sample + "/dorx-hello_1.0.0-1_amd64.deb"};
    const std::vector<std::string> rpms = {example + "/" + kRpm,
                                           sample + "/dorx-hello-1.0.0-1.x86_64.rpm"};
    for (const std::string& deb : debs)
        EXPECT_EQ(lintianFindings(deb), "") << deb;
    EXPECT_EQ(rpmlintFindings(rpms[0], tmp_ / "build", kExample), "");
    EXPECT_EQ(rpmlintFindings(rpms[1], DORX_SAMPLE_BUILD_DIR, "dorx-hello"), "");

    const std::string rpmRequires =
        output({"/usr/bin/rpm", "-qp", "--requires", rpms[0]}, nullptr, tmp_ / "tools");
    EXPECT_NE(rpmRequires.find("yamllint >= 1.26\n"), std::string::npos) << rpmRequires;
    EXPECT_NE(rpmRequires.find("/usr/bin/python3.11\n"), std::string::npos) << rpmRequires;

    // The .rpm has the command, and nothing of Debian's own.
    const std::string rpmFiles = output({"/usr/bin/rpm", "-qlp", rpms[0]}, nullptr, tmp_ / "tools");
    EXPECT_NE(rpmFiles.find("/usr/bin/dorx-yamllint\n"), std::string::npos) << rpmFiles;
    EXPECT_NE(rpmFiles.find("/usr/share/doc/dorx-yamllint/copyright\n"), std::string::npos);
    EXPECT_EQ(rpmFiles.find("lintian"), std::string::npos) << rpmFiles;
    EXPECT_EQ(rpmFiles.find("changelog.Debian"), std::string::npos) << rpmFiles;

    // What the sample's .deb holds beside its image.
    const std::string tree = tmp_ / "sample-tree";
    ASSERT_TRUE(runTool({"/usr/bin/dpkg-deb", "-x", debs[1], tree}));
    const std::string desktop = tree + "/usr/share/applications/dorx-hello.desktop";
    int status = -1;
    const std::string validation = output({"/usr/bin/desktop-file-validate", desktop}, &status);
    EXPECT_EQ(status, 0) << validation;
    EXPECT_EQ(validation, "");
    EXPECT_TRUE(exists(tree + "/usr/share/icons/hicolor/scalable/apps/dorx-hello.svg"));
    EXPECT_TRUE(exists(tree + "/usr/share/man/man1/dorx-hello.1.gz"));

    const std::string copyright = dorxtest::readFile(tree + "/usr/share/doc/dorx-hello/copyright");
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << copyright;
    EXPECT_NE(copyright.find("Files: opt/dorx-hello/bin/hello\n"
                             " opt/dorx-hello/lib/libapplauncher.so\n"
                             " opt/dorx-hello/lib/libqelpython.so\n"),
              std::string::npos)
        << copyright;
    const std::string changelog =
        output({"/usr/bin/gzip", "-dc", tree + "/usr/share/doc/dorx-hello/changelog.Debian.gz"});
    EXPECT_EQ(changelog.rfind("dorx-hello (1.0.0-1) unstable; urgency=medium\n", 0), 0u)
        << changelog;
}

// The packaged binaries carry no debug information; the debug component holds it where the
// debuggers look it up by build id, and each binary names its file.
TEST_F(Kit, BinariesAreStrippedAndTheirDebugInformationKeptApart) {
    DORX_REQUIRE(false, "/usr/bin/readelf", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build"));
    const std::string tree = tmp_ / "tree";
    for (const std::string component : {kExample, "dorx-yamllint-debug"})
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", tmp_ / "build", "--component",
                             component, "--prefix", tree}));

    for (const std::string binary :
         {"bin/yamllint", "lib/libapplauncher.so", "lib/libqelpython.so"}) {
        SCOPED_TRACE(binary);
        const std::string image = tree + "/opt/dorx-yamllint/" + binary;
        const std::string sections = output({"/usr/bin/readelf", "-S", "-W", image});
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << sections;
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << sections;
        const std::string notes = output({"/usr/bin/readelf", "-n", image});
        const size_t at = notes.find("Build ID: ");
        ASSERT_NE(at, std::string::npos) << notes;
        const std::string id = notes.substr(at + 10, notes.find('\n', at) - at - 10);
        const std::string file = id.substr(2) + ".debug";
        const std::string debug = tree + "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + file;
        EXPECT_NE(output({"/usr/bin/readelf", "-S", "-W", debug}).find(".debug_info"),
                  std::string::npos)
            << debug;
        const std::string link = output({"/usr/bin/readelf", "-p", ".gnu_debuglink", image});
        EXPECT_NE(link.find(file), std::string::npos) << link;
    }
}

// Built with OWNER_QUERY off, the launcher starts rpm and dpkg no more and takes the launcher
// library from the image; by default it asks both.
TEST_F(Kit, WithoutOwnerQueryTheLauncherRunsNoPackageManager) {
    DORX_REQUIRE(false, "/usr/bin/yamllint", "/usr/bin/dpkg", "/usr/bin/rpm", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    dorxtest::PackageManagers managers(tmp_ / "pm");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        size_t queries;
    };
    const Case cases[] = {
        {"default", {}, 2},
        {"OWNER_QUERY off", {"-DAPPLAUNCHER_OWNER_QUERY=OFF"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string build = tmp_ / ("build-" + std::to_string(c.queries));
        const std::string tree = tmp_ / ("tree-" + std::to_string(c.queries));
        ASSERT_NO_FATAL_FAILURE(buildExample(build, c.options));
        ASSERT_TRUE(runTool(
            {DORX_CMAKE_COMMAND, "--install", build, "--component", kExample, "--prefix", tree}));

        RunOptions options;
        options.env = env(managers.bin(), {"QUARNEL_DEBUG=true"});
        const RunResult r = run({tree + "/usr/bin/dorx-yamllint", "--version"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, output({"/usr/bin/yamllint", "--version"}));
        EXPECT_EQ(dorxtest::commandLines(r.err).size(), c.queries) << r.err;
        EXPECT_NE(r.err.find("DorxLauncherDesc((null)|0|" + tree +
                             "/opt/dorx-yamllint/lib/libapplauncher.so)"),
                  std::string::npos)
            << r.err;
    }
}

// A project of the test's own: `call` is its applauncher_add_package arguments, after NAME.
// The configure's whole output in `log`.
constexpr const char* kChangelog =
    "dorx-probe (1-1) unstable; urgency=medium\n\n  * First.\n\n"
    " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n";

class KitProject : public Kit {
protected:
    // `before` goes between find_package and the call (applauncher_add_launcher calls).
    bool configure(const std::string& dir, const std::string& call, std::string* log,
                   const std::string& before = "") {
        dorxtest::makeDirs(dir);
        dorxtest::writeFile(dir + "/CMakeLists.txt",
                            "cmake_minimum_required(VERSION 3.25)\n"
                            "project(probe LANGUAGES NONE)\n"
                            "find_package(applauncher CONFIG REQUIRED)\n" +
                                before + "\napplauncher_add_package(NAME dorx-probe " + call +
                                ")\n");
        dorxtest::writeFile(dir + "/probe.toml",
                            "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n"
                            "args = [\"-c\", \"import sys; print('probe', sys.argv[1:])\"]\n");
        dorxtest::writeFile(dir + "/copyright",
                            "Format: https://www.debian.org/doc/packaging-"
                            "manuals/copyright-format/1.0/\n");
        if (!exists(dir + "/changelog"))
            dorxtest::writeFile(dir + "/changelog", kChangelog);
        dorxtest::writeFile(dir + "/icon.png", "");
        dorxtest::writeFile(dir + "/odd name.py", "");
        for (const char* sub : {"/a", "/b", "/mods"})
            dorxtest::makeDirs(dir + sub);
        dorxtest::writeFile(dir + "/a/x.py", "");
        dorxtest::writeFile(dir + "/b/x.py", "");
        dorxtest::writeFile(dir + "/mods/bad%name.py", "");
        int status = -1;
        *log = flat(output(
            {DORX_CMAKE_COMMAND, "-S", dir, "-B", dir + "/build", "-DCMAKE_PREFIX_PATH=" + kit_},
            &status));
        return status == 0;
    }
};

constexpr const char* kRequired =
    "VERSION 1 SUMMARY \"Probe\" DESCRIPTION \"A probe.\" MAINTAINER \"A B <a@b.example>\" "
    "LICENSE MIT COPYRIGHT copyright CHANGELOG changelog CONFIG probe.toml";

// Arguments that would make a broken package, or a package other than the one described, stop
// the configure with a message that names them.
TEST_F(KitProject, ArgumentsThatMakeNoSoundPackageStopTheConfigure) {
    ASSERT_NO_FATAL_FAILURE(installKit());
    struct Case {
        const char* name;
        std::string call;
        const char* message;
        std::string before = "";
        std::string changelog = kChangelog;
    };
    const std::string required = kRequired;
    const std::string withoutConfig =
        "VERSION 1 SUMMARY S DESCRIPTION D MAINTAINER \"A B <a@b.example>\" LICENSE MIT "
        "COPYRIGHT copyright CHANGELOG changelog";
    const std::string oneLine = "must be one line of text, without line breaks";
    const std::string notAFileName = "is not a file name the packages can hold";
    const Case cases[] = {
        {"no maintainer", withoutConfig + " MAINTAINER \"\" CONFIG probe.toml",
         "MAINTAINER is required"},
        {"maintainer without address", required + " MAINTAINER someone", "MAINTAINER must read"},
        {"summary with a full stop", required + " SUMMARY \"A probe.\"", "SUMMARY is one line"},
        {"summary over 79 characters", required + " SUMMARY \"" + std::string(80, 'x') + "\"",
         "SUMMARY is one line"},
        {"relative prefix", required + " PREFIX opt/probe", "is not an absolute directory"},
        {"prefix with ..", required + " PREFIX /opt/../usr", "is not an absolute directory"},
        {"png icon without size", required + " ICON icon.png", "needs ICON_SIZE"},
        {"unknown runtime", required + " RUNTIME ruby", "the kit has no runtime ruby"},
        {"misspelt runtime, with the kit's runtimes", required + " RUNTIME pyhton", "perl, python"},
        {"pre-release after the release", required + " VERSION 1.0beta2",
         "mark the pre-release with ~, as in 1.0~beta2"},
        {"pre-release after a dot", required + " VERSION 2.1.RC1", "as in 2.1~rc1"},
        {"summary in small letters", required + " SUMMARY \"a probe\"",
         "starts with a small letter, which rpmlint reports (summary-not-capitalized)"},
        {"unknown argument", required + " COLOUR blue", "unknown arguments: COLOUR;blue"},
        {"manual page without section", required + " MANPAGE probe.toml", "has no section suffix"},
        {"desktop entry of another kind", required + " DESKTOP_ENTRY probe.toml",
         "does not end in .desktop"},
        {"two packages", required + ")\napplauncher_add_package(NAME other " + required,
         "already makes the package dorx-probe"},

        // A line break would add a field to the control file or a section to the spec file.
        {"summary of two lines", required + " SUMMARY \"A\\nprobe\"", "SUMMARY must be one line"},
        {"summary with a tab", required + " SUMMARY \"A\\tprobe\"", "SUMMARY must be one line"},
        {"maintainer with a line break",
         required + " MAINTAINER \"A B <a@b.example>\\nEssential: yes\"",
         "MAINTAINER must be one line"},
        {"licence with a line break", required + " LICENSE \"MIT\\nPre-Depends: dorx-evil\"",
         "LICENSE must be one line"},
        {"homepage with a line break",
         required + " HOMEPAGE \"https://a.example/\\nEssential: yes\"",
         "HOMEPAGE must be one line"},
        {"section with a line break", required + " SECTION \"misc\\nEssential: yes\"",
         "SECTION must be one line"},
        {"group with a line break", required + " GROUP \"Applications\\n%post\"",
         "GROUP must be one line"},
        {"dependency with a line break", required + " DEB_DEPENDS \"libc6\\nEssential: yes\"",
         "DEB_DEPENDS must be one line"},
        {"requirement with a line break", required + " RPM_REQUIRES \"glibc\\n%post\"",
         "RPM_REQUIRES must be one line"},
        {"description with an escape", required + " DESCRIPTION \"A \x1b[2J probe.\"",
         "DESCRIPTION holds a control character"},
        {"changelog line with an escape", required, "each line must be one line of text", "",
         "dorx-probe (1-1) unstable; urgency=medium\n\n  * First \x1b[2J.\n"},
        {"changelog in another format", required, "not Debian's changelog format", "",
         "1-1: First.\n"},
        {"changelog without this version", required, "the newest entry of CHANGELOG is for 0-1", "",
         "dorx-probe (0-1) unstable; urgency=low\n\n  * Old.\n\n"
         " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n"},
        {"changelog of another package", required, "the entry is for other, not dorx-probe", "",
         "other (1-1) unstable; urgency=low\n\n  * Other.\n\n"
         " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n"},

        // Names that become file names.
        {"package name with a slash", "NAME dorx/probe " + required,
         "a package name is lower case"},
        {"launcher name with a path", required + " LAUNCHER ../evil", notAFileName.c_str()},
        {"command with a space", required + " COMMAND \"dorx probe\"", notAFileName.c_str()},
        {"file with a space", required + " FILES \"odd name.py\"", notAFileName.c_str()},
        {"directory holding a file with a %", required + " DIRECTORIES mods",
         "a file in DIRECTORIES"},

        // Several launchers.
        {"two launchers of one name", required + " LAUNCHER probe",
         "the package already has a launcher probe",
         "applauncher_add_launcher(NAME probe CONFIG probe.toml)"},
        {"two launchers, one command", required + " COMMAND dorx-probe",
         "both install /usr/bin/dorx-probe",
         "applauncher_add_launcher(NAME one CONFIG probe.toml COMMAND dorx-probe)"},
        {"two files of one name", required + " FILES b/x.py",
         "would both be /opt/dorx-probe/lib/app/x.py",
         "applauncher_add_launcher(NAME one CONFIG probe.toml FILES a/x.py)"},
        {"a launcher's argument without a launcher", withoutConfig + " COMMAND dorx-probe",
         "COMMAND belongs to a launcher"},
        {"no launcher", withoutConfig, "the package has no launcher"},
        {"a launcher after the package",
         required + ")\napplauncher_add_launcher(NAME late CONFIG probe.toml",
         "call it before applauncher_add_package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_ / ("p" + std::to_string(&c - cases));
        std::string log;
        dorxtest::makeDirs(dir);
        dorxtest::writeFile(dir + "/changelog", c.changelog);
        EXPECT_FALSE(configure(dir, c.call, &log, c.before)) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// Quotes, backslashes, $, ${}, % and what would be CMake code, an rpm section or a shell
// command reach the packages' fields as they were given: nothing runs when the project is
// configured, built or packed, no scriptlet and no field is added.
TEST_F(KitProject, ArgumentsReachThePackagesAsData) {
    DORX_REQUIRE(false, "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/rpm", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string canary = tmp_ / "canary";
    const std::string summary = "A probe %(touch " + canary + "-summary) $HOME ${HOME} \\ \"q\"";
    const std::string maintainer =
        "Jo \"Q\" O'Brien \\ $USER ${HOME} %{_bindir} <jo@probe.example>";
    const std::string homepage = "https://probe.example/$HOME/${HOME}/%{_bindir}/%(id)";
    const std::string description =
        "%post\ntouch " + canary +
        "-post\n\n"
        "x\")\nexecute_process(COMMAND ${CMAKE_COMMAND} -E touch " +
        canary +
        "-cmake)\n\n"
        "%(touch " +
        canary +
        "-description)\n\n100% of $HOME, ${HOME}, \\n, `id` and \"q\".\n\n[1; a [b] c]] d;";
    const std::string changelog =
        "dorx-probe (1-1) unstable; urgency=medium\n\n"
        "  * %post\n"
        "    %(touch " +
        canary +
        "-changelog) and %{_bindir}\n\n"
        " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n\n"
        "dorx-probe (0.9-1) unstable; urgency=low\n\n  * The first.\n\n"
        " -- A B <a@b.example>  Mon, 2 Nov 2026 08:00:00 +0100\n";
    const std::string dir = tmp_ / "probe";
    dorxtest::makeDirs(dir);
    dorxtest::writeFile(dir + "/changelog", changelog);
    // Bracket arguments: CMake takes their text as it is.
    const std::string call = "VERSION 1 SUMMARY [==[" + summary + "]==] DESCRIPTION [==[" +
                             description + "]==] MAINTAINER [==[" + maintainer +
                             "]==] HOMEPAGE [==[" + homepage +
                             "]==] LICENSE [==[MIT AND %{_bindir}]==] GROUP [==[Apps/$HOME]==] "
                             "COPYRIGHT copyright CHANGELOG changelog CONFIG probe.toml";
    std::string log;
    ASSERT_TRUE(configure(dir, call, &log)) << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    for (const char* generator : {"DEB", "RPM"})
        ASSERT_NO_FATAL_FAILURE(package(dir + "/build", generator, tmp_ / "out"));
    const std::string deb = tmp_ / "out/dorx-probe_1-1_amd64.deb";
    const std::string rpm = tmp_ / "out/dorx-probe-1-1.x86_64.rpm";

    for (const std::string ran : {"-summary", "-post", "-cmake", "-description", "-changelog"})
        EXPECT_FALSE(exists(canary + ran)) << canary + ran;

    // The control file: the fields CPack writes, each value as given.
    const std::string control = output({"/usr/bin/dpkg-deb", "-f", deb});
    std::vector<std::string> fields;
    for (const std::string& line : dorxtest::lines(control))
        if (!line.empty() && line[0] != ' ')
            fields.push_back(line.substr(0, line.find(':')));
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{"Architecture", "Depends", "Description",
                                                "Homepage", "Installed-Size", "Maintainer",
                                                "Package", "Priority", "Section", "Version"}))
        << control;
    EXPECT_NE(control.find("\nMaintainer: " + maintainer + "\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nHomepage: " + homepage + "\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nDescription: " + summary + "\n %post touch " + canary +
                           "-post\n .\n x\") execute_process(COMMAND ${CMAKE_COMMAND} -E touch\n " +
                           canary + "-cmake)\n .\n %(touch " + canary +
                           "-description)\n .\n 100% of $HOME, ${HOME}, \\n, `id` and \"q\".\n .\n "
                           "[1; a [b] c]] d;\n"),
              std::string::npos)
        << control;
    const std::string members = output({"/usr/bin/dpkg-deb", "--info", deb});
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"})
        EXPECT_EQ(members.find(script), std::string::npos) << members;

    // The .rpm: no scriptlet, and every field as given.
    EXPECT_EQ(rpmQuery(rpm, {"--scripts"}), "");
    EXPECT_EQ(rpmQuery(rpm, {"--queryformat",
                             "%{SUMMARY}\n%{PACKAGER}\n%{VENDOR}\n%{URL}\n%{LICENSE}\n%{GROUP}\n"}),
              summary + "\n" + maintainer + "\n" + maintainer + "\n" + homepage +
                  "\nMIT AND %{_bindir}\nApps/$HOME\n");
    const std::string rpmDescription = rpmQuery(rpm, {"--queryformat", "%{DESCRIPTION}"});
    EXPECT_EQ(rpmDescription.rfind(" %post touch " + canary + "-post\n\nx\") execute_process", 0),
              0u)
        << rpmDescription;
    EXPECT_NE(rpmDescription.find("100% of $HOME, ${HOME}, \\n, `id` and \"q\"."),
              std::string::npos)
        << rpmDescription;
    // Both changelog entries, the newest first.
    const std::string changes = rpmQuery(rpm, {"--changelog"});
    EXPECT_EQ(changes, "* Fri Dec 18 2026 A B <a@b.example> - 1-1\n- %post\n  %(touch " + canary +
                           "-changelog) and %{_bindir}\n\n"
                           "* Mon Nov 02 2026 A B <a@b.example> - 0.9-1\n- The first.\n\n");
}

// cpack reads its configuration as CMake code that expands @NAME@: references to CPack's own
// settings and to CMake's variables, a maintainer holding an rpm command pulled into the
// summary, a description holding a scriptlet and a control field pulled into the dependencies,
// and a changelog version that is rpm code, all reach the packages as they were given.
TEST_F(KitProject, AtReferencesAndChangelogVersionsReachThePackagesAsData) {
    DORX_REQUIRE(false, "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/rpm", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string canary = tmp_ / "canary";
    const std::string summary = "A tool by @CPACK_DEBIAN_PACKAGE_MAINTAINER@ in @CMAKE_COMMAND@";
    const std::string maintainer = "Jo %(touch " + canary + "-maintainer) <jo@probe.example>";
    const std::string description = "%post\n\ntouch " + canary + "-post\n\nEssential: yes";
    const std::string deb = "@CPACK_DEBIAN_DORX-PROBE_DESCRIPTION@";
    // rpm takes a requirement only when it starts as a name does.
    const std::string rpm = "x-@CPACK_DEBIAN_DORX-PROBE_DESCRIPTION@";
    const std::string command = "dorx-@CPACK_PACKAGE_NAME@";
    const std::string lua = "%{lua:os.execute\"touch\\32" + canary + "-lua\"}";
    const std::string dir = tmp_ / "probe";
    dorxtest::makeDirs(dir);
    dorxtest::writeFile(dir + "/changelog",
                        std::string(kChangelog) + "\ndorx-probe (" + lua +
                            ") unstable; urgency=low\n\n  * Old.\n\n"
                            " -- A B <a@b.example>  Fri, 18 Dec 2026 11:00:00 +0000\n");
    const std::string call = "VERSION 1 SUMMARY [==[" + summary + "]==] DESCRIPTION [==[" +
                             description + "]==] MAINTAINER [==[" + maintainer +
                             "]==] DEB_DEPENDS [==[" + deb + "]==] RPM_REQUIRES [==[" + rpm +
                             "]==] COMMAND [==[" + command +
                             "]==] LICENSE MIT COPYRIGHT copyright CHANGELOG changelog "
                             "CONFIG probe.toml";
    std::string log;
    ASSERT_TRUE(configure(dir, call, &log)) << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    for (const char* generator : {"DEB", "RPM"})
        ASSERT_NO_FATAL_FAILURE(package(dir + "/build", generator, tmp_ / "out"));
    const std::string debFile = tmp_ / "out/dorx-probe_1-1_amd64.deb";
    const std::string rpmFile = tmp_ / "out/dorx-probe-1-1.x86_64.rpm";
    for (const std::string ran : {"-maintainer", "-post", "-lua"})
        EXPECT_FALSE(exists(canary + ran)) << canary + ran;

    const std::string control = output({"/usr/bin/dpkg-deb", "-f", debFile});
    EXPECT_EQ(control.find("\nEssential"), std::string::npos) << control;
    EXPECT_NE(control.find("\nDescription: " + summary + "\n %post\n .\n touch " + canary +
                           "-post\n .\n Essential: yes\n"),
              std::string::npos)
        << control;
    EXPECT_NE(control.find("\nMaintainer: " + maintainer + "\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nDepends: python3.11, " + deb + ", lib"), std::string::npos)
        << control;
    EXPECT_NE(output({"/usr/bin/dpkg-deb", "-c", debFile}).find("./usr/bin/" + command + " -> "),
              std::string::npos);

    EXPECT_EQ(rpmQuery(rpmFile, {"--scripts"}), "");
    EXPECT_EQ(rpmQuery(rpmFile, {"--queryformat", "%{SUMMARY}\n%{PACKAGER}\n"}),
              summary + "\n" + maintainer + "\n");
    const std::string needs = rpmQuery(rpmFile, {"--requires"});
    EXPECT_NE(needs.find("\n" + rpm + "\n"), std::string::npos) << needs;
    EXPECT_NE(rpmQuery(rpmFile, {"--list"}).find("/usr/bin/" + command + "\n"), std::string::npos);
    EXPECT_NE(rpmQuery(rpmFile, {"--changelog"}).find("- " + lua + "\n- Old.\n"), std::string::npos)
        << rpmQuery(rpmFile, {"--changelog"});
}

// A name that rpm would expand, or that would be CMake code in a script the build writes, stops
// the configure in every argument that names files or directories; hidden files, which stay
// behind, reach no script at all.
TEST_F(KitProject, FileNamesThatWouldRunCodeAreRefused) {
    DORX_REQUIRE(false, "/usr/bin/objcopy", "/usr/bin/patchelf");
    ASSERT_NO_FATAL_FAILURE(installKit());
    // rpmbuild and CMake would make "pwn" in their working directories.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"%(id>pwn).py", "is not a file name the packages can hold"},
        {"a\")\nfile(TOUCH pwn)\nset(B \"b.py", "must be one line of text"},
    };
    struct Case {
        const char* name;
        std::string argument;  // after the required ones; the file lies in hostile/
        std::string message;
    };
    const Case cases[] = {
        {"FILES", "FILES", "FILES"},
        {"DIRECTORIES", "DIRECTORIES hostile", "a file in DIRECTORIES"},
        {"MODULE_DIRS", "BUNDLE_PYTHON MODULE_DIRS hostile", "a file in MODULE_DIRS"},
    };
    int n = 0;
    for (const auto& [hostile, refused] : names)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + hostile);
            const std::string dir = tmp_ / ("p" + std::to_string(n++));
            dorxtest::makeDirs(dir + "/hostile");
            dorxtest::writeFile(dir + "/hostile/" + hostile, "");
            std::string argument = c.argument;
            if (argument == "FILES")
                argument += " [==[hostile/" + hostile + "]==]";
            std::string log;
            EXPECT_FALSE(configure(dir, std::string(kRequired) + " " + argument, &log)) << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
            EXPECT_NE(log.find(refused), std::string::npos) << log;
            EXPECT_FALSE(exists(dir + "/build/Makefile"));
        }

    const std::string dir = tmp_ / "hidden";
    dorxtest::makeDirs(dir + "/hostile");
    dorxtest::writeFile(dir + "/hostile/mod.py", "");
    dorxtest::writeFile(dir + "/hostile/." + names[1].first, "");
    std::string log;
    ASSERT_TRUE(configure(dir, std::string(kRequired) + " DIRECTORIES hostile", &log)) << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    EXPECT_TRUE(exists(dir + "/build/applauncher-dorx-probe/image/lib/app/hostile/mod.py"));
    EXPECT_EQ(output({"/usr/bin/find", tmp_.path(), "-name", "pwn"}), "");
}

// A file the build adds to the image with a name that rpm would expand stops the packing, for
// both packages, naming the file.
TEST_F(KitProject, NamesTheBuildAddsAreCheckedWhenPacking) {
    DORX_REQUIRE(false, "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    std::string log;
    ASSERT_TRUE(configure(dir, kRequired, &log)) << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    const std::string name = "%(id>pwn).py";
    dorxtest::writeFile(dir + "/build/applauncher-dorx-probe/image/lib/app/" + name, "");
    for (const char* generator : {"DEB", "RPM"}) {
        SCOPED_TRACE(generator);
        int status = -1;
        const std::string packed =
            output({DORX_CPACK_COMMAND, "--config", dir + "/build/CPackConfig.cmake", "-G",
                    generator, "-B", tmp_ / "out"},
                   &status, tmp_ / "tools");
        EXPECT_NE(status, 0) << packed;
        EXPECT_NE(packed.find("would hold names with %"), std::string::npos) << packed;
        EXPECT_NE(packed.find("opt/dorx-probe/lib/app/" + name), std::string::npos) << packed;
    }
    EXPECT_EQ(output({"/usr/bin/find", tmp_.path(), "-name", "pwn"}), "");
}

// The .deb's bytes depend on the package alone: packed again once it is installed, so that its
// command's link now leads to a file on the build machine, it comes out the same.
TEST_F(KitProject, DebIsTheSameWhileItIsInstalledOnTheBuildMachine) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/objcopy", "/usr/bin/cmp");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    std::string log;
    ASSERT_TRUE(configure(dir, std::string(kRequired) + " COMMAND dorx-probe", &log)) << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    const std::string root = tmp_ / "root";
    dorxtest::makeDirs(root);
    ASSERT_NO_FATAL_FAILURE(package(dir + "/build", "DEB", tmp_ / "before", root));
    const std::string deb = "/dorx-probe_1-1_amd64.deb";
    dorxtest::PackageManagers managers(tmp_ / "pm");
    managers.dpkg({"--force-depends", "-i", tmp_ / ("before" + deb)});
    ASSERT_TRUE(exists(root + "/opt/dorx-probe/bin/dorx-probe"));
    ASSERT_NO_FATAL_FAILURE(package(dir + "/build", "DEB", tmp_ / "after", root));
    int status = -1;
    const std::string differs =
        output({"/usr/bin/cmp", tmp_ / ("before" + deb), tmp_ / ("after" + deb)}, &status);
    EXPECT_EQ(status, 0) << differs;
    managers.dpkg({"--purge", "dorx-probe"});
}

// An image that carries its interpreter needs nothing of the system's Python: a dependency on
// it, in either package, is a leftover the configure warns about.
TEST_F(KitProject, ABundledImageDependingOnTheSystemsPythonIsWarnedAbout) {
    DORX_REQUIRE(false, "/usr/bin/objcopy", "/usr/bin/patchelf", "/usr/bin/dpkg-query");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    std::string log;
    ASSERT_TRUE(configure(dir,
                          std::string(kRequired) +
                              " DEB_DEPENDS \"python3-yaml (>= 5)\" libfoo RPM_REQUIRES "
                              "/usr/bin/python3 BUNDLE_PYTHON PACKAGES python3-yaml",
                          &log))
        << log;
    for (const char* dependency : {"python3-yaml (>= 5)", "/usr/bin/python3"})
        EXPECT_NE(log.find("but the package depends on " + std::string(dependency) + ";"),
                  std::string::npos)
            << log;
    EXPECT_EQ(log.find("depends on libfoo"), std::string::npos) << log;
}

// A desktop entry that desktop-file-validate refuses fails the build, with its message.
TEST_F(KitProject, AnInvalidDesktopEntryFailsTheBuild) {
    DORX_REQUIRE(false, "/usr/bin/desktop-file-validate", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    dorxtest::makeDirs(dir);
    dorxtest::writeFile(dir + "/dorx-probe.desktop",
                        "[Desktop Entry]\nName=Probe\nExec=dorx-probe\n");
    std::string log;
    ASSERT_TRUE(configure(dir, std::string(kRequired) + " DESKTOP_ENTRY dorx-probe.desktop", &log))
        << log;
    int status = -1;
    const std::string built = output({DORX_CMAKE_COMMAND, "--build", dir + "/build"}, &status);
    EXPECT_NE(status, 0) << built;
    EXPECT_NE(built.find("required key \"Type\" in group \"Desktop Entry\" is not present"),
              std::string::npos)
        << built;
}

// The kit's CMake package gives each binary as an imported target, at its installed path.
TEST_F(KitProject, ThePackageGivesImportedTargets) {
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    const std::string before =
        "foreach(t launcher launcher-no-owner-query launcherlib runtime-python check)\n"
        "  get_target_property(l applauncher::${t} LOCATION)\n"
        "  message(STATUS \"target ${t}=${l}\")\n"
        "endforeach()\n";
    std::string log;
    ASSERT_TRUE(configure(dir, kRequired, &log, before)) << log;
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"launcher", "/lib/applauncher/applauncher"},
        {"launcher-no-owner-query", "/lib/applauncher/applauncher-no-owner-query"},
        {"launcherlib", "/lib/applauncher/libapplauncher.so"},
        {"runtime-python", "/lib/applauncher/runtimes/libqelpython.so"},
        {"check", "/bin/applauncher-check"}};
    for (const auto& [target, path] : targets) {
        EXPECT_NE(log.find("target " + target + "=" + kit_ + path + " "), std::string::npos) << log;
        EXPECT_TRUE(exists(kit_ + path)) << path;
    }
}

// Another PREFIX moves the image and the command's link with it, and drops the /opt override.
TEST_F(KitProject, AnotherPrefixHoldsTheImage) {
    DORX_REQUIRE(false, "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    std::string log;
    ASSERT_TRUE(configure(
        dir,
        std::string(kRequired) + " PREFIX /usr/lib/dorx-probe/ LAUNCHER probe COMMAND dorx-probe",
        &log))
        << log;
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", dir + "/build"}));
    const std::string tree = tmp_ / "tree";
    ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", dir + "/build", "--component",
                         "dorx-probe", "--prefix", tree}));

    EXPECT_TRUE(exists(tree + "/usr/lib/dorx-probe/lib/app/probe.toml"));
    EXPECT_FALSE(exists(tree + "/opt"));
    const RunResult r = start(tree + "/usr/bin/dorx-probe", {"x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "probe ['x']\n");
    const std::string overrides =
        dorxtest::readFile(tree + "/usr/share/lintian/overrides/dorx-probe");
    EXPECT_EQ(overrides.find("/opt"), std::string::npos) << overrides;
    EXPECT_NE(overrides.find("dorx-probe: initial-upload-closes-no-bugs"), std::string::npos)
        << overrides;
}

// The two applications of tests/kit/fixtures, packaged through the documented function alone: a
// tool using python3-yaml's C extension, with a command, a manual page and a desktop entry, and a
// tool with a vendored module and two commands.
struct Application {
    std::string source;  // in the source tree
    std::string name;
    std::string version;
    std::vector<std::string> launchers;
    std::vector<std::string> commands;
    std::vector<std::string> modules;  // in lib/app/, compiled
};

const Application kYamlcheck{"tests/kit/fixtures/yamlcheck",
                             "dorx-yamlcheck",
                             "0.3.0-1",
                             {"yamlcheck"},
                             {"dorx-yamlcheck"},
                             {"yamlcheck/__init__", "yamlcheck/__main__"}};
const Application kWordtool{
    "tests/kit/fixtures/wordtool",
    "dorx-wordtool",
    "2.0.1-1",
    {"wordcount", "wordfreq"},
    {"dorx-wordcount", "dorx-wordfreq"},
    {"wordtool/__init__", "wordtool/count", "wordtool/freq", "tinytable/__init__"}};

class KitApplications : public Kit {
protected:
    std::string deb(const Application& app, const std::string& out, bool debug = false) {
        return out + "/" + app.name + (debug ? "-dbgsym_" : "_") + app.version + "_amd64.deb";
    }
    std::string rpm(const Application& app, const std::string& out, bool debug = false) {
        return out + "/" + app.name + (debug ? "-debuginfo-" : "-") + app.version + ".x86_64.rpm";
    }
    std::string build(const Application& app) { return tmp_ / ("build-" + app.name); }

    // The application built from the kit and packed by both generators for `root`, in `out`.
    void make(const Application& app, const std::string& out, const std::string& root = "/") {
        ASSERT_NO_FATAL_FAILURE(buildProject(app.source, build(app)));
        for (const char* generator : {"DEB", "RPM"})
            ASSERT_NO_FATAL_FAILURE(package(build(app), generator, out, root));
    }

    // What each command prints, and its status, for the inputs the test writes in tmp_.
    void expectCommandsWork(const Application& app, const std::string& bin,
                            const std::vector<std::string>& env) {
        const std::string good = tmp_ / "good.yaml";
        const std::string bad = tmp_ / "bad.yaml";
        const std::string text = tmp_ / "text.txt";
        dorxtest::writeFile(good, "a: [1, 2]\n---\nb: {c: d}\n");
        dorxtest::writeFile(bad, "a: [1, 2\n");
        dorxtest::writeFile(text, "the cat and the hat\nthe end\n");
        struct Case {
            std::string command;
            std::vector<std::string> args;
            int status;
            std::string out;  // its start, when the rest is the parser's own text
        };
        std::vector<Case> cases;
        if (app.name == kYamlcheck.name)
            cases = {{"dorx-yamlcheck", {"--version"}, 0, "yamlcheck 0.3.0 (libyaml yaml.cyaml)\n"},
                     {"dorx-yamlcheck", {good}, 0, good + ": ok\n"},
                     {"dorx-yamlcheck", {bad, good}, 1, bad + ": while parsing a flow sequence"}};
        else
            cases = {
                {"dorx-wordcount",
                 {text},
                 0,
                 "file" + std::string(text.size() - 4, ' ') + "  lines  words  chars\n" + text +
                     "      2      7     28\n"},
                {"dorx-wordfreq", {"-n", "2", text}, 0, "word  count\nthe       3\ncat       1\n"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            RunOptions options;
            options.env = env;
            std::vector<std::string> argv{bin + "/" + c.command};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const RunResult r = run(argv, options);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out << r.err;
            EXPECT_EQ(r.err, "");
        }
    }

    // Every path under `root`, one a line, sorted; "" when `root` is gone.
    std::string tree(const std::string& root, const std::vector<std::string>& filter = {}) {
        if (!exists(root))
            return "";
        std::vector<std::string> argv{"/usr/bin/find", root, "-mindepth", "1"};
        argv.insert(argv.end(), filter.begin(), filter.end());
        std::vector<std::string> paths = dorxtest::lines(output(argv));
        std::sort(paths.begin(), paths.end());
        std::string joined;
        for (const std::string& path : paths)
            joined += path + "\n";
        return joined;
    }
};

// Both packages of both applications, and their debug packages, pass lintian --pedantic (no
// hardening tag either) and rpmlint; they hold every launcher, stripped, with its command,
// manual page, compiled modules, the copyright stanza naming each launcher and the whole
// changelog.
TEST_F(KitApplications, ArePackagedLintCleanThroughTheFunctionAlone) {
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/desktop-file-validate",
                 "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/objcopy", "/usr/bin/readelf");
    ASSERT_NO_FATAL_FAILURE(installKit());
    for (const Application& app : {kYamlcheck, kWordtool}) {
        SCOPED_TRACE(app.name);
        const std::string out = tmp_ / ("out-" + app.name);
        ASSERT_NO_FATAL_FAILURE(make(app, out));
        for (const bool debug : {false, true}) {
            EXPECT_EQ(lintianFindings(deb(app, out, debug)), "");
            EXPECT_EQ(rpmlintFindings(rpm(app, out, debug), build(app), app.name), "");
        }

        const std::string root = tmp_ / ("tree-" + app.name);
        ASSERT_TRUE(runTool({"/usr/bin/dpkg-deb", "-x", deb(app, out), root}));
        const std::string image = root + "/opt/" + app.name;
        std::string files = "Files:";
        for (size_t i = 0; i < app.launchers.size(); ++i) {
            const std::string launcher = image + "/bin/" + app.launchers[i];
            EXPECT_EQ(output({"/usr/bin/readelf", "-S", "-W", launcher}).find(".symtab"),
                      std::string::npos)
                << launcher;
            EXPECT_TRUE(exists(image + "/lib/app/" + app.launchers[i] + ".toml"));
            char target[4096] = {};
            const std::string command = root + "/usr/bin/" + app.commands[i];
            ASSERT_GT(readlink(command.c_str(), target, sizeof target - 1), 0) << command;
            EXPECT_EQ(std::string(target), "/opt/" + app.name + "/bin/" + app.launchers[i]);
            EXPECT_TRUE(exists(root + "/usr/share/man/man1/" + app.commands[i] + ".1.gz"));
            files += " opt/" + app.name + "/bin/" + app.launchers[i] + "\n";
        }
        for (const std::string& module : app.modules) {
            const size_t slash = module.rfind('/');
            EXPECT_TRUE(exists(image + "/lib/app/" + module.substr(0, slash) + "/__pycache__/" +
                               module.substr(slash + 1) + ".cpython-311.pyc"))
                << module;
        }
        const std::string copyright =
            dorxtest::readFile(root + "/usr/share/doc/" + app.name + "/copyright");
        EXPECT_NE(copyright.find(files + " opt/" + app.name + "/lib/libapplauncher.so\n opt/" +
                                 app.name + "/lib/libqelpython.so\n"),
                  std::string::npos)
            << copyright;

        // The whole changelog the project keeps, in both packages.
        const std::string kept =
            dorxtest::readFile(std::string(DORX_SOURCE_DIR) + "/" + app.source + "/changelog");
        EXPECT_EQ(output({"/usr/bin/gzip", "-dc",
                          root + "/usr/share/doc/" + app.name + "/changelog.Debian.gz"}),
                  kept);
        size_t entries = 0;
        for (const std::string& line : dorxtest::lines(kept))
            entries += line.rfind(app.name + " (", 0) == 0;
        size_t rpmEntries = 0;
        for (const std::string& line : dorxtest::lines(rpmQuery(rpm(app, out), {"--changelog"})))
            rpmEntries += line.rfind("* ", 0) == 0;
        EXPECT_EQ(rpmEntries, entries);
        EXPECT_EQ(rpmQuery(rpm(app, out), {"--licensefiles"}),
                  "/usr/share/doc/" + app.name + "/copyright\n");
    }
    EXPECT_NE(rpmQuery(rpm(kYamlcheck, tmp_ / "out-dorx-yamlcheck"), {"--changelog"})
                  .find("* Mon Nov 02 2026 applauncher maintainers "
                        "<maintainers@applauncher.example.org> - 0.2.0-1\n"),
              std::string::npos);
}

// Installed by the real dpkg and by the real rpm in private roots, run as root and removed:
// the commands work, no run writes into the image (the modules are compiled in the package),
// and nothing of the package is left on disk.
TEST_F(KitApplications, InstalledRunAsRootAndRemovedLeaveNothing) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/rpm", "/usr/bin/rpmbuild", "/usr/bin/objcopy", "/usr/bin/python3.11");
    if (!exists("/usr/lib/python3/dist-packages/yaml/_yaml.cpython-311-x86_64-linux-gnu.so"))
        GTEST_SKIP() << "python3-yaml's C extension is not installed";
    ASSERT_NO_FATAL_FAILURE(installKit());
    for (const Application& app : {kYamlcheck, kWordtool})
        for (const std::string manager : {"dpkg", "rpm"}) {
            SCOPED_TRACE(app.name + " with " + manager);
            const std::string root = tmp_ / ("root-" + manager + "-" + app.name);
            const std::string out = tmp_ / ("out-" + manager + "-" + app.name);
            dorxtest::makeDirs(root);
            ASSERT_NO_FATAL_FAILURE(make(app, out, root));
            dorxtest::PackageManagers managers(tmp_ / ("pm-" + manager + "-" + app.name));
            if (manager == "dpkg")
                managers.dpkg({"--force-depends", "-i", deb(app, out)});
            else
                managers.rpm({"-i", "--nodeps", rpm(app, out)});

            const std::string installed = tree(root);
            EXPECT_NE(installed.find("/__pycache__/"), std::string::npos) << installed;
            expectCommandsWork(app, root + "/usr/bin", env(managers.bin()));
            EXPECT_EQ(tree(root), installed);

            if (manager == "dpkg")
                managers.dpkg({"--purge", app.name});
            else
                managers.rpm({"-e", app.name});
            EXPECT_EQ(tree(root, {"!", "-type", "d"}), "");
            EXPECT_EQ(tree(root, {"-name", "*" + app.name + "*"}), "");
        }
}

// Two builds of one project, packed with one SOURCE_DATE_EPOCH, give byte-identical packages;
// without it the newest changelog entry's time stands for the build's.
TEST_F(KitApplications, RebuildsAreByteIdentical) {
    DORX_REQUIRE(false, "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild",
                 "/usr/bin/rpm", "/usr/bin/objcopy", "/usr/bin/cmp");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const Application& app = kWordtool;
    std::vector<std::string> outs;
    for (const std::string run : {"a", "b"}) {
        const std::string build = tmp_ / ("build-" + run);
        const std::string out = tmp_ / ("out-" + run);
        ASSERT_NO_FATAL_FAILURE(buildProject(app.source, build));
        for (const char* generator : {"DEB", "RPM"})
            ASSERT_TRUE(runTool({DORX_CPACK_COMMAND, "--config", build + "/CPackConfig.cmake", "-G",
                                 generator, "-B", out},
                                {"HOME=" + tmp_.path(), "SOURCE_DATE_EPOCH=1700000000"}));
        outs.push_back(out);
    }
    for (const bool debug : {false, true})
        for (const std::string& file : {deb(app, "", debug), rpm(app, "", debug)}) {
            SCOPED_TRACE(file);
            int status = -1;
            const std::string differs =
                output({"/usr/bin/cmp", outs[0] + file, outs[1] + file}, &status);
            EXPECT_EQ(status, 0) << differs;
        }
    EXPECT_EQ(rpmQuery(rpm(app, outs[0]), {"--queryformat", "%{BUILDTIME}"}), "1700000000");

    ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build-a", "RPM", tmp_ / "out-c"));
    // Thu, 17 Dec 2026 08:00:00 +0000, the changelog's newest entry.
    EXPECT_EQ(rpmQuery(rpm(app, tmp_ / "out-c"), {"--queryformat", "%{BUILDTIME}"}), "1797494400");
}

// The debug packages, installed beside the packages, give gdb the launcher library's symbols
// and lines through the binaries' build ids.
TEST_F(KitApplications, DebugPackagesResolveSymbols) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/rpm", "/usr/bin/rpmbuild", "/usr/bin/objcopy", "/usr/bin/gdb");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const Application& app = kYamlcheck;
    for (const std::string manager : {"dpkg", "rpm"}) {
        SCOPED_TRACE(manager);
        const std::string root = tmp_ / ("root-" + manager);
        const std::string out = tmp_ / ("out-" + manager);
        dorxtest::makeDirs(root);
        ASSERT_NO_FATAL_FAILURE(make(app, out, root));
        dorxtest::PackageManagers managers(tmp_ / ("pm-" + manager));
        const auto install = [&](bool debug) {
            if (manager == "dpkg")
                managers.dpkg({"--force-depends", "-i", deb(app, out, debug)});
            else
                managers.rpm({"-i", "--nodeps", rpm(app, out, debug)});
        };
        const auto lineOf = [&] {
            return output({"/usr/bin/gdb", "-nx", "-batch", "-iex",
                           "set debug-file-directory " + root + "/usr/lib/debug", "-ex",
                           "info line dorxLauncherGetAPI",
                           root + "/opt/" + app.name + "/lib/libapplauncher.so"});
        };
        install(false);
        EXPECT_EQ(lineOf().find("AppLauncherLib.cpp"), std::string::npos) << lineOf();
        install(true);
        const std::string line = lineOf();
        EXPECT_NE(
            line.find("of \"" + std::string(DORX_SOURCE_DIR) + "/launcherlib/AppLauncherLib.cpp\""),
            std::string::npos)
            << line;
    }
}

}  // namespace
