// The kit's build-time check of an image as it will be installed: a project of the test's own,
// built from the installed kit, whose configuration holds one fault at a time. Each fault fails
// the build with the configuration's file, line and column and what to change; a sound image
// builds, its module found in the application's own directory.
#include "ImageTestSupport.h"
#include "PackageDatabases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace {

class ImageCheck : public ::testing::Test {
protected:
    // One kit for every case of the suite.
    static void SetUpTestSuite() {
        kitDir_ = new dorxtest::TempDir;
        kitBuilt_ = dorxtest::runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR,
                                       "--component", "sdk", "--prefix", kit()});
    }
    static void TearDownTestSuite() {
        delete kitDir_;
        kitDir_ = nullptr;
    }
    static std::string kit() { return *kitDir_ / "kit"; }

    void SetUp() override {
        DORX_REQUIRE(false, "/usr/bin/objcopy", "/usr/bin/gzip");
        ASSERT_TRUE(kitBuilt_);
    }

    struct Build {
        bool built = false;
        std::string log;  // the configure's and the build's output
    };

    // A project whose launcher `tool` has the configuration `toml` and the application files
    // of the directory src/ (`files`, relative to it), configured and built in `dir`; `more`
    // ends the packaging call (RUNTIME), `before` comes before it (further launchers).
    Build build(const std::string& dir, const std::string& toml,
                const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& more = "", const std::string& before = "") const {
        dorxtest::makeDirs(dir + "/src");
        for (const auto& [file, content] : files) {
            const std::string path = dir + "/src/" + file;
            dorxtest::makeDirs(path.substr(0, path.rfind('/')));
            dorxtest::writeFile(path, content);
        }
        // Every entry of src/ lands in lib/app/ by its own name: the files as FILES, the
        // directories as DIRECTORIES (listed as they are now, so a file added later is shipped).
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/src"))
            names.insert(entry.path().filename().string());
        std::string shipped;
        for (const std::string& name : names)
            shipped += (std::filesystem::is_directory(dir + "/src/" + name) ? " DIRECTORIES src/"
                                                                            : " FILES src/") +
                       name;
        dorxtest::writeFile(dir + "/CMakeLists.txt",
                            "cmake_minimum_required(VERSION 3.25)\n"
                            "project(probe LANGUAGES NONE)\n"
                            "find_package(applauncher CONFIG REQUIRED)\n" +
                                before +
                                "applauncher_add_package(NAME dorx-check-probe VERSION 1 "
                                "SUMMARY Probe DESCRIPTION \"A probe.\" "
                                "MAINTAINER \"A B <a@b.example>\" LICENSE MIT COPYRIGHT copyright "
                                "CHANGELOG changelog CONFIG tool.toml LAUNCHER tool" +
                                shipped + more + ")\n");
        dorxtest::writeFile(dir + "/copyright",
                            "Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n");
        dorxtest::writeFile(dir + "/changelog",
                            "dorx-check-probe (1-1) unstable; urgency=medium\n\n"
                            "  * A probe.\n\n"
                            " -- A B <a@b.example>  Thu, 17 Dec 2026 08:00:00 +0000\n");
        dorxtest::writeFile(dir + "/tool.toml", toml);
        Build b;
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{DORX_CMAKE_COMMAND, "-S", dir, "-B", dir + "/build",
                                       "-DCMAKE_PREFIX_PATH=" + kit()},
              std::vector<std::string>{DORX_CMAKE_COMMAND, "--build", dir + "/build"}}) {
            dorxtest::RunOptions options;
            options.env = {std::string("PATH=") + dorxtest::kSystemPath, "LC_ALL=C",
                           "HOME=/dev/null"};
            const dorxtest::RunResult r = dorxtest::run(step, options);
            b.log += r.out + r.err;
            if (r.status != 0)
                return b;
        }
        b.built = true;
        return b;
    }

    dorxtest::TempDir tmp_;

private:
    static dorxtest::TempDir* kitDir_;
    static bool kitBuilt_;
};

dorxtest::TempDir* ImageCheck::kitDir_ = nullptr;
bool ImageCheck::kitBuilt_ = false;

const char kLibrary[] = "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n";

TEST_F(ImageCheck, EachFaultFailsTheBuildWithItsPlaceAndWhatToChange) {
    const std::vector<std::pair<std::string, std::string>> module = {{"tool/__init__.py", ""},
                                                                     {"tool/__main__.py", ""}};
    struct Case {
        const char* name;
        std::string toml;
        std::string message;  // after "<dir>/tool.toml:"
    };
    const Case cases[] = {
        {"key typo", "[runtime]\nlibary = \"$APPDIR/lib/libqelpython.so\"\n",
         "2:1: error: unknown key runtime.libary; correct that entry"},
        {"TOML syntax error", "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\nargs = []\n",
         "2:39: error: Error while parsing string"},
        {"runtime library not in the image", "[runtime]\nlibrary = \"$APPDIR/lib/libqelperl.so\"\n",
         "2:11: error: runtime.library: $APPDIR/lib/libqelperl.so: No such file or directory; "
         "correct that entry"},
        {"runtime library that is none", "[runtime]\nlibrary = \"$APPDIR/lib/libapplauncher.so\"\n",
         "2:11: error: runtime.library: $APPDIR/lib/libapplauncher.so: does not export "
         "QEL_Launch"},
        {"module not on the path", std::string(kLibrary) + "args = [\"-P\", \"-m\", \"tol\"]\n",
         "3:21: error: runtime.args[2]: the module tol that the application starts with -m is "
         "not on its module search path; ship it in lib/app/"},
        {"submodule of a missing package", std::string(kLibrary) + "args = [\"-mvendored.tool\"]\n",
         "3:9: error: runtime.args[0]: the module vendored.tool that"},
        // The package is there, its submodule is not: found without running the package.
        {"missing submodule", std::string(kLibrary) + "args = [\"-m\", \"tool.admn\"]\n",
         "3:15: error: runtime.args[1]: the module tool.admn that the application starts with -m "
         "is not on its module search path"},
        {"module outside a configured path",
         std::string(kLibrary) +
             "path = [\"$APPDIR/lib/app/tool/vendor\"]\nargs = [\"-m\", \"tool\"]\n",
         "4:15: error: runtime.args[1]: the module tool that"},
        {"missing script",
         std::string(kLibrary) + "args = [\"-s\", \"$APPDIR/lib/app/tool/main.py\"]\n",
         "3:15: error: runtime.args[1]: the script $APPDIR/lib/app/tool/main.py that the "
         "application starts does not exist; ship it in lib/app/"},
        {"relative script", std::string(kLibrary) + "args = [\"main.py\"]\n",
         "3:9: error: runtime.args[0]: the script main.py that the application starts is a "
         "relative path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_ / ("p" + std::to_string(&c - cases));
        const Build b = build(dir, c.toml, module);
        EXPECT_FALSE(b.built) << b.log;
        EXPECT_NE(b.log.find(dir + "/tool.toml:" + c.message), std::string::npos) << b.log;
    }
}

// The runtime that the package gives a launcher is the one its configuration names, and a Perl
// launcher fails the build for what its runtime refuses or perl could not start; the runtime
// says what, the check knows none of it.
TEST_F(ImageCheck, EachRuntimeSaysWhatItWouldStopAt) {
    const std::vector<std::pair<std::string, std::string>> files = {{"tool.pl", "print 1;\n"},
                                                                    {"tool/__main__.py", ""}};
    const std::string perl = "[runtime]\nlibrary = \"$APPDIR/lib/libqelperl.so\"\n";
    struct Case {
        const char* name;
        std::string toml;   // tool.toml
        std::string more;   // the packaging call's end
        std::string other;  // other.toml, for a second launcher of its own runtime
        std::string message;
    };
    const Case cases[] = {
        {"Perl runtime for a Python configuration",
         std::string(kLibrary) + "args = [\"-m\", \"tool\"]\n", " RUNTIME python",
         std::string(kLibrary) + "args = [\"-m\", \"tool\"]\n",
         "/other.toml:2:11: error: runtime.library: $APPDIR/lib/libqelpython.so is not the library "
         "of the launcher's runtime perl ($APPDIR/lib/libqelperl.so)"},
        {"Python runtime for a Perl configuration", perl + "args = [\"$APPDIR/lib/app/tool.pl\"]\n",
         " RUNTIME perl", perl + "args = [\"$APPDIR/lib/app/tool.pl\"]\n",
         "/other.toml:2:11: error: runtime.library: $APPDIR/lib/libqelperl.so is not the library "
         "of the launcher's runtime python"},
        {"missing Perl script", perl + "args = [\"$APPDIR/lib/app/gone.pl\"]\n", " RUNTIME perl",
         "",
         "/tool.toml:3:9: error: runtime.args[0]: the script $APPDIR/lib/app/gone.pl that the "
         "application starts does not exist"},
        {"relative Perl script", perl + "args = [\"tool.pl\"]\n", " RUNTIME perl", "",
         "/tool.toml:3:9: error: runtime.args[0]: the script tool.pl that the application starts "
         "is a path relative to the working directory"},
        {"missing Perl module", perl + "args = [\"-MNo::Such\", \"$APPDIR/lib/app/tool.pl\"]\n",
         " RUNTIME perl", "",
         "/tool.toml:3:9: error: runtime.args[0]: the module No::Such that the application loads"},
        {"Perl with runtime.home",
         perl + "home = \"$APPDIR\"\nargs = [\"$APPDIR/lib/app/tool.pl\"]\n", " RUNTIME perl", "",
         "/tool.toml:3:8: error: runtime.home: the Perl runtime runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_ / ("r" + std::to_string(&c - cases));
        if (!c.other.empty()) {
            dorxtest::makeDirs(dir);
            dorxtest::writeFile(dir + "/other.toml", c.other);
        }
        const Build b =
            build(dir, c.toml, files, c.more,
                  c.other.empty()
                      ? ""
                      : "applauncher_add_launcher(NAME other CONFIG other.toml "
                        "RUNTIME " +
                            std::string(c.more == " RUNTIME python" ? "perl" : "python") + ")\n");
        EXPECT_FALSE(b.built) << b.log;
        EXPECT_NE(b.log.find(dir + c.message), std::string::npos) << b.log;
    }
    const Build sound =
        build(tmp_ / "sound", perl + "args = [\"-w\", \"$APPDIR/lib/app/tool.pl\"]\n", files,
              " RUNTIME perl");
    EXPECT_TRUE(sound.built) << sound.log;
}

// What the application finds at run time passes: its own module without runtime.path, a
// module of the interpreter's library, a script in the image, a command; and a fault fixed
// passes on the next build.
TEST_F(ImageCheck, SoundImagesBuild) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"tool/__init__.py", ""}, {"tool/__main__.py", ""}, {"main.py", ""}};
    const std::string cases[] = {
        "args = [\"-P\", \"-m\", \"tool.__main__\"]\n",
        "args = [\"-m\", \"json.tool\"]\n",
        "args = [\"-s\", \"$APPDIR/lib/app/main.py\"]\n",
        "args = [\"-c\", \"import tool\"]\n",
        "args = [\"-W\", \"error\", \"-X\", \"utf8\", \"--\", \"$APPDIR/lib/app/tool\"]\n",
        "args = []\n",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const Build b = build(tmp_ / ("p" + std::to_string(&args - cases)), kLibrary + args, files);
        EXPECT_TRUE(b.built) << b.log;
    }

    const std::string dir = tmp_ / "fixed";
    EXPECT_FALSE(build(dir, std::string(kLibrary) + "args = [\"-m\", \"later\"]\n", files).built);
    dorxtest::writeFile(dir + "/src/later.py", "");
    const Build fixed = build(dir, std::string(kLibrary) + "args = [\"-m\", \"later\"]\n", files);
    EXPECT_TRUE(fixed.built) << fixed.log;
}

}  // namespace
