// What the user sees when the launcher library cannot start the application: one line on
// standard error naming the launcher, the file and place and what is wrong, and pointing to
// applauncher-check, with the diagnostic log off and on; the launch ends with status 1 and the
// runtime never starts. And the application's own directory as its module search path.
#include "ImageTestSupport.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using dorxtest::RunResult;
using namespace dorxtest;

namespace {

class LaunchFault : public ImageTest {};

TEST_F(LaunchFault, EachFaultGivesOneLineThatNamesTheLauncherThePlaceAndTheCheck) {
    const std::string root = tmp_ / "app";
    const std::string config = root + "/lib/app/app.toml";
    const std::string library = "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n";
    struct Case {
        const char* name;
        std::string toml;  // "-": no configuration file, "/": a directory in its place
        std::string where;
        std::string what;
    };
    const Case cases[] = {
        {"no configuration", "-", config, "No such file or directory"},
        {"configuration a directory", "/", config, "not a regular file"},
        {"key typo", "[runtime]\nlibary = '$APPDIR/lib/libqelpython.so'\n",
         config + " line 2, column 1", "unknown key runtime.libary"},
        {"TOML syntax error", "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\n",
         config + " line 2, column 39",
         "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
         "explicitly prohibited"},
        {"no runtime table", "[env]\nA = 'b'\n", config + " line 1, column 1",
         "no [runtime] table"},
        {"runtime library missing", "[runtime]\nlibrary = '$APPDIR/lib/libqelperl.so'\n",
         config + " line 2, column 11",
         "runtime.library: " + root + "/lib/libqelperl.so: No such file or directory"},
        {"runtime library no ELF file", "[runtime]\nlibrary = '$APPDIR/lib/app/app.toml'\n",
         config + " line 2, column 11",
         "runtime.library: " + config + ": not an ELF file, so no shared library"},
        {"runtime library an executable", "[runtime]\nlibrary = '$APPDIR/bin/app'\n",
         config + " line 2, column 11",
         "runtime.library: " + root +
             "/bin/app: does not export QEL_Launch, so it is no runtime launch library"},
        {"runtime library without QEL_Launch",
         "[runtime]\nlibrary = '$APPDIR/lib/libapplauncher.so'\n", config + " line 2, column 11",
         "runtime.library: " + root +
             "/lib/libapplauncher.so: does not export QEL_Launch, so it is no runtime launch "
             "library"},
        // A line break or a terminal control (C1, here U+009B) in what the file holds must
        // neither break the user's line nor reach the terminal raw: escaped as the check does.
        {"control character in a key", library + "\"a\\nb\" = 1\n", config + " line 3, column 1",
         "unknown key runtime.a\\nb"},
        {"C1 control in a key", library + "\"a\\u009bb\" = 1\n", config + " line 3, column 1",
         "unknown key runtime.a\\u009bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = makePythonImage(root, "app", c.toml.size() == 1 ? "" : c.toml);
        if (c.toml == "-" || c.toml == "/") {
            ASSERT_EQ(unlink(config.c_str()), 0);
        }
        if (c.toml == "/") {
            ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        }
        const std::string line = "app: " + c.where + ": " + c.what + "; run applauncher-check " +
                                 launcher + " for details\n";

        const RunResult quiet = start(launcher, {"arg"});
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, line);

        // With the log on, the same line beside the records, which are as they were.
        const RunResult logged = start(launcher, {"arg"}, {"QUARNEL_DEBUG=true"});
        EXPECT_EQ(logged.status, 1);
        const std::vector<std::string> seen = dorxtest::lines(logged.err);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), line.substr(0, line.size() - 1)), 1)
            << logged.err;
        EXPECT_EQ(recordsOf(logged.err, "AppConfig.cpp").size(), 1u) << logged.err;
        EXPECT_EQ(recordsOf(logged.err, "DorxLauncherLib.cpp").size(), 0u) << logged.err;
        if (c.toml == "/") {
            ASSERT_EQ(rmdir(config.c_str()), 0);
        }
    }
}

// The line names the launcher as the user called it; the check's path is the launcher's file.
TEST_F(LaunchFault, TheLineNamesTheCommandAsCalled) {
    const std::string root = tmp_ / "app";
    const std::string launcher = makePythonImage(root, "app", "[runtime]\nargs = []\n");
    const std::string command = tmp_ / "my-command";
    ASSERT_EQ(symlink(launcher.c_str(), command.c_str()), 0);

    const RunResult r = start(command, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "my-command: " + root +
                         "/lib/app/app.toml line 1, column 1: [runtime] has no key \"library\"; "
                         "run applauncher-check " +
                         launcher + " for details\n");
}

// Prints where the module was found and the first entry of the module search path (with -P,
// python3.11 puts no directory of its own first).
const char kWhere[] = "import sys, tool\nprint(tool.__file__)\nprint(sys.path[:1])\n";

// A -m application finds its own modules in lib/app/ without runtime.path; a
// configured runtime.path is the packager's, and the directory is not added to it.
TEST_F(LaunchFault, ModuleApplicationFindsItsOwnDirectory) {
    const std::string root = tmp_ / "app";
    const std::string own = root + "/lib/app";
    std::string launcher = makePythonImage(root, "tool",
                                           "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n"
                                           "args = ['-P', '-m', 'tool']\n",
                                           {});
    dorxtest::makeDirs(own + "/tool");
    dorxtest::writeFile(own + "/tool/__init__.py", "");
    dorxtest::writeFile(own + "/tool/__main__.py", kWhere);
    // Under LeakSanitizer, what the interpreter keeps after running a module is its own.
    dorxtest::writeFile(tmp_ / "lsan.supp", "leak:libpython3.11.so\n");
    const std::vector<std::string> env = {"LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                                          (tmp_ / "lsan.supp")};
    RunResult r = start(launcher, {}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, own + "/tool/__init__.py\n['" + own + "']\n");

    dorxtest::makeDirs(root + "/lib/vendor");
    launcher = makePythonImage(root, "tool",
                               "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n"
                               "path = ['$APPDIR/lib/vendor']\nargs = ['-P', '-m', 'tool']\n",
                               {});
    r = start(launcher, {}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No module named tool"), std::string::npos) << r.err;
}

}  // namespace
