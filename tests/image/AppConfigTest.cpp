// The launcher library's configuration: what it hands the runtime, and how each broken
// configuration ends the launch.
#include "ImageTestSupport.h"

using dorxtest::RunResult;
using namespace dorxtest;

namespace {

// Two tests build a small Python image with a given TOML text and launch it for real, judging it
// only from outside by exit status, standard output and standard error. The first uses a sound
// configuration and lets a script echo the arguments and variables it received, so substitution
// and ordering show in its output. The second runs a table of faulty texts, launching each image
// once with the log off and once with it on, and matches the single record against the expected
// position and fault.
class AppConfig : public ImageTest {};

// Prints its arguments and the variables the test looks at, one per line.
const char kShowScript[] =
    "import os, sys\n"
    "for arg in sys.argv[1:]:\n"
    "    print('arg', arg)\n"
    "for name in ('SHOW_ROOT', 'SHOW_TEXT', 'SHOW_UNSET', 'DORX_PACKAGE_NAME', "
    "'DORX_PACKAGE_TYPE'):\n"
    "    print(name, os.environ.get(name, '(unset)'))\n";

// The script skips sys.argv[0], so the first args entry, its own path, never shows in the output.
// That this path was expanded is proved by the script running at all.
TEST_F(AppConfig, RuntimeArgumentsPrecedeTheUsersAndValuesExpandOnlyAppDir) {
    const std::string root = tmp_ / "app";
    // The entries probe the edges of the substitution: '$APPDIRX' is a longer name and stays,
    // '$$APPDIR' keeps its first dollar and becomes "$" plus the root, and the empty string must
    // survive as an argument of its own. In SHOW_TEXT, '${APPDIR' lacks its closing brace and
    // stays as text.
    const std::string launcher = makePythonImage(
        root, "show",
        "[runtime]\n"
        "library = \"${APPDIR}/lib/libqelpython.so\"\n"
        "args = ['$APPDIR/lib/app/show/show.py', '--fixed', '$APPDIRX', '$$APPDIR', "
        "'${APPDIR}/x', '$HOME', '']\n"
        "[env]\n"
        "SHOW_ROOT = '$APPDIR'\n"
        "SHOW_TEXT = 'a $PATH b ${APPDIR'\n"
        "DORX_PACKAGE_TYPE = 'set by the configuration'\n",
        {{"show.py", kShowScript}});

    RunResult r = start(launcher, {"user 1", "$APPDIR"});

    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison is exact, so order counts too. DORX_PACKAGE_NAME is followed by nothing,
    // which means set but empty; an absent variable would print "(unset)", as SHOW_UNSET does.
    EXPECT_EQ(r.out,
              "arg --fixed\n"
              "arg $APPDIRX\n"
              "arg $" +
                  root +
                  "\n"
                  "arg " +
                  root +
                  "/x\n"
                  "arg $HOME\n"
                  "arg \n"
                  "arg user 1\n"
                  "arg $APPDIR\n"  // the user's arguments are passed as they are
                  "SHOW_ROOT " +
                  root +
                  "\n"
                  "SHOW_TEXT a $PATH b ${APPDIR\n"
                  "SHOW_UNSET (unset)\n"
                  "DORX_PACKAGE_NAME \n"
                  "DORX_PACKAGE_TYPE none\n");  // what the launcher found wins
    EXPECT_EQ(r.err, "");
}

// Every broken configuration ends the launch with status 1 before the runtime starts. With the
// log on, the launcher library writes exactly one record, naming the file, the place and the
// fault; with it off, nothing at all.
TEST_F(AppConfig, BrokenConfigurationEndsWithStatusOneAndOneRecordNamingTheFault) {
    struct Case {
        const char* name;
        const char* toml;   // nullptr: no configuration file at all
        // Lines and columns count from 1. For "library = 3" the value follows ten characters,
        // hence ":2:11: "; an unknown key or a bad variable name is placed at the key instead, and
        // a missing key at its table.
        const char* where;  // expected ":line:column: " after the file name, or ": "
        const char* fault;  // part of the record's message
    };
    const Case cases[] = {
        {"missing file", nullptr, ": ", "No such file or directory"},
        {"empty file", "", ":1:1: ", "no [runtime] table"},
        {"unterminated string", "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\n",
         ":2:39: ", "Error while parsing string"},
        {"unclosed table header", "[runtime\nlibrary = 'x'\n", ":1:9: ", "expected ']'"},
        {"duplicate key", "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nlibrary = 'again'\n",
         ":3:11: ", "cannot redefine existing string 'library'"},
        {"no runtime table", "[env]\nA = 'b'\n", ":1:1: ", "no [runtime] table"},
        {"no runtime library", "\n[runtime]\nargs = []\n",
         ":2:1: ", "[runtime] has no key \"library\""},
        {"runtime library missing", "[runtime]\nlibrary = '$APPDIR/lib/nothere.so'\n",
         ":2:11: ", "/lib/nothere.so: No such file or directory"},
        {"runtime library is a directory", "[runtime]\nlibrary = '$APPDIR/lib'\n",
         ":2:11: ", "is not a file"},
        {"relative runtime library", "[runtime]\nlibrary = 'libqelpython.so'\n",
         ":2:11: ", "runtime.library: \"libqelpython.so\" is not an absolute path"},
        {"library not a string", "[runtime]\nlibrary = 3\n",
         ":2:11: ", "runtime.library: expected a string, found an integer"},
        {"args not an array", "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nargs = 'x.py'\n",
         ":3:8: ", "runtime.args: expected an array of strings, found a string"},
        {"args entry not a string",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nargs = ['x.py', true]\n",
         ":3:17: ", "runtime.args[1]: expected a string, found a boolean"},
        {"runtime not a table", "runtime = 'python'\n",
         ":1:11: ", "runtime: expected a table, found a string"},
        {"env not a table", "env = ['A']\n[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n",
         ":1:7: ", "env: expected a table, found an array"},
        {"env value not a string",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n[env]\nLEVEL = 2.5\n",
         ":4:9: ", "env.LEVEL: expected a string, found a float"},
        {"env name with =",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n[env]\n\"A=B\" = 'x'\n",
         ":4:1: ", "env: \"A=B\" is not a valid variable name"},
        {"unknown table", "[runtim]\nlibrary = '$APPDIR/lib/libqelpython.so'\n",
         ":1:2: ", "unknown key runtim"},
        {"unknown runtime key", "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nargv = []\n",
         ":3:1: ", "unknown key runtime.argv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case keeps one case's image from reaching the next.
        dorxtest::TempDir dir;
        const std::string root = dir / "app";
        // A null text is written as an empty file at first and removed below, which keeps "missing
        // file" distinct from "empty file".
        const std::string launcher = makePythonImage(root, "app", c.toml != nullptr ? c.toml : "");
        const std::string config = root + "/lib/app/app.toml";
        if (c.toml == nullptr) {
            ASSERT_EQ(unlink(config.c_str()), 0);
        }

        RunResult quiet = start(launcher, {"arg"});
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");

        RunResult logged = start(launcher, {"arg"}, {"QUARNEL_DEBUG=true"});
        EXPECT_EQ(logged.status, 1);
        EXPECT_EQ(logged.out, "");
        const std::vector<dorxtest::LogRecord> records = recordsOf(logged.err, "AppConfig.cpp");
        // An ASSERT, because records[0] is read next; a failure here ends the whole test, so the
        // remaining cases do not run.
        ASSERT_EQ(records.size(), 1u) << logged.err;
        EXPECT_GT(records[0].pid, 0) << "a whole record: [pid]: file:line: message";
        const std::string& record = records[0].message;
        const std::string prefix = config + c.where;
        const size_t at = record.find(prefix);
        ASSERT_NE(at, std::string::npos) << record;
        // The search starts behind the prefix, so text in the path or position cannot pass for the
        // fault.
        EXPECT_NE(record.find(c.fault, at + prefix.size()), std::string::npos) << record;
        // The runtime never started: the parent logged no launch data.
        EXPECT_EQ(recordsOf(logged.err, "DorxLauncherLib.cpp").size(), 0u) << logged.err;
        // Nothing else of the launcher library's own.
        EXPECT_EQ(recordsOf(logged.err, "AppLauncherLib.cpp").size(), 0u) << logged.err;
    }
}

}  // namespace
