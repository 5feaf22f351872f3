// The user's Python setup does not reach an application: each hostile setting runs through an
// image as if it were absent (python3.11 -s in a clean environment), while an image whose
// configuration inherits the environment runs exactly as python3.11 with it. Start-up fatal
// errors print the interpreter's own report.
#include "PythonTestSupport.h"

#include <regex>
#include <unistd.h>

using namespace dorxtest;

namespace {

// Each line shows one way in for the user's setup: a shadowed module, a changed prefix, variables
// left in the environment, then path entries and flags. sys.path[0], the script's own directory,
// is left out.
const char kShow[] = R"py(import json, os, sys
print(json.__file__)
print(sys.prefix, sys.base_prefix, sys.executable)
print(sorted(name for name in os.environ if name.startswith(("PYTHON", "DORX_RUNTIME"))))
print(sys.path[1:], sys.flags.optimize, sys.flags.dont_write_bytecode)
)py";

// The thread's address differs from run to run.
std::string normalized(const std::string& text) {
    // Static, so the pattern is compiled once. "Current thread 0x00007f12 (most recent call
    // first)" becomes "Current thread 0x? (most recent call first)"; the rest of the report must
    // still match exactly.
    static const std::regex thread("Current thread 0x[0-9a-f]+");
    return std::regex_replace(text, thread, "Current thread 0x?");
}

// Works on its own copy and changes standard error only, so status and standard output are
// compared as they came.
dorxtest::RunResult normalized(dorxtest::RunResult result) {
    result.err = normalized(result.err);
    return result;
}

// Standard error without the launcher's records.
std::string withoutRecords(const std::string& err) {
    // An entry with an empty file name counts as plain text, not as a launcher record. Each one
    // kept gets a line break, so the result matches the interpreter's report only if that ends
    // with one too.
    std::string rest;
    for (const dorxtest::LogRecord& record : dorxtest::parseLogRecords(err))
        if (record.file.empty())
            rest += record.message + "\n";
    return rest;
}

// rfind with position 0 matches at the start of an entry only: without({"PYTHONOPTIMIZE=2",
// "HOME=/h"}, "PYTHON") keeps just "HOME=/h". The order of the kept entries does not change.
std::vector<std::string> without(const std::vector<std::string>& env, const char* prefix) {
    std::vector<std::string> kept;
    for (const std::string& entry : env)
        if (entry.rfind(prefix, 0) != 0)
            kept.push_back(entry);
    return kept;
}

class Isolation : public PythonTest {
protected:
    // A standard library found by searching upward from a launcher placed below it.
    void plantStdlib(const std::string& lib) {
        // The directory must exist first, as symlink() creates no parents. A failed ASSERT below
        // leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        dorxtest::makeDirs(lib);
        // os.py and lib-dynload are the landmarks by which Python recognizes a prefix and an
        // exec_prefix; the other entries let an interpreter that settles here start and run the
        // script.
        for (const char* entry : {"os.py",
                                  "encodings",
                                  "codecs.py",
                                  "io.py",
                                  "abc.py",
                                  "site.py",
                                  "stat.py",
                                  "posixpath.py",
                                  "genericpath.py",
                                  "_collections_abc.py",
                                  "_sitebuiltins.py",
                                  "json",
                                  "re",
                                  "enum.py",
                                  "functools.py",
                                  "keyword.py",
                                  "operator.py",
                                  "reprlib.py",
                                  "types.py",
                                  "collections",
                                  "copyreg.py",
                                  "sysconfig.py",
                                  "_sysconfigdata__x86_64-linux-gnu.py",
                                  "lib-dynload"})
            ASSERT_EQ(symlink((std::string("/usr/lib/python3.11/") + entry).c_str(),
                              (lib + "/" + entry).c_str()),
                      0);
        // site imports sitecustomize at start-up, so an interpreter that picked this library
        // prints the line and no longer matches the reference run.
        dorxtest::writeFile(lib + "/sitecustomize.py", "print('planted standard library ran')\n");
    }
};

TEST_F(Isolation, TheUsersPythonSetupReachesOnlyAnImageThatInheritsIt) {
    const std::string shadow = tmp_ / "shadow";
    writeTree(shadow + "/json.py", "print('shadowing json imported')\n");
    dorxtest::writeFile(tmp_ / "startup.py", "print('startup file ran')\n");
    const std::string home = tmp_ / "home";
    // site imports usercustomize from the user's site-packages only when user site is enabled; -s
    // turns that off.
    writeTree(home + "/.local/lib/python3.11/site-packages/usercustomize.py",
              "print('user site-packages ran')\n");
    ASSERT_NO_FATAL_FAILURE(plantStdlib(tmp_ / "planted/lib/python3.11"));
    dorxtest::makeDirs(tmp_ / "planted/bin");

    // hostile and inheritable are separate: the first demands proof that the row disturbs a plain
    // python3.11, the second says whether the "true" image must show the same disturbance.
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> args;  // runtime.args; main.py when empty
        const char* input;
        bool hostile;       // python3.11 itself is affected
        bool inheritable;   // the opt-in key lets it in
        std::string argv0;  // the launcher started under this name, when not empty
    };
    // PYTHONSTARTUP is read only by an interactive interpreter, hence that row's -i and its
    // program on standard input. The two rows that are not inheritable must look clean under both
    // values of the key.
    const Case cases[] = {
        {"PYTHONPATH with a shadowing module", {"PYTHONPATH=" + shadow}, {}, "", true, true, ""},
        {"PYTHONHOME", {"PYTHONHOME=/nonexistent"}, {}, "", true, true, ""},
        {"PYTHONSTARTUP",
         {"PYTHONSTARTUP=" + (tmp_ / "startup.py")},
         {"-i"},
         "import json; print(json.__file__)\n",
         true,
         true,
         ""},
        {"user site-packages", {"HOME=" + home}, {}, "", true, true, ""},
        {"other PYTHON* variables",
         {"PYTHONOPTIMIZE=2", "PYTHONDONTWRITEBYTECODE=1"},
         {},
         "",
         true,
         true,
         ""},
        {"the runtime's own variables set by the user",
         {"DORX_RUNTIME_PATH=" + shadow, "DORX_RUNTIME_INHERIT_ENVIRONMENT=1",
          "DORX_RUNTIME_HOME=/nonexistent"},
         {},
         "",
         false,
         false,
         ""},
        {"a standard library above the launcher and argv[0]",
         {},
         {},
         "",
         false,
         false,
         tmp_ / "planted/bin/python3.11"},
    };
    // Counts images, not rows: seven rows with two values each give image0 to image13, so no image
    // reuses another's directory.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* inherit : {"false", "true"}) {
            SCOPED_TRACE(std::string("inherit-environment = ") + inherit);
            // For the row with DORX_RUNTIME_PATH this stays false even when the key is "true", so
            // that launch is still held against the clean run.
            const bool inherited = c.inheritable && std::string(inherit) == "true";
            // Below the planted standard library, as an image unpacked under /tmp would be.
            const std::string dir = "planted/a/image" + std::to_string(index++);
            ImageConfig config{
                c.args.empty() ? std::vector<std::string>{"$APPDIR/lib/app/app/main.py"} : c.args,
                {},
                inherit};
            const std::string launcher = image(dir, config, {{"main.py", kShow}});
            std::vector<std::string> args;
            for (const std::string& arg : config.args)
                args.push_back(withRoot(arg, tmp_ / dir));

            // Bash takes the first argument after the command string as $0, and exec -a passes it
            // on as the launcher's argv[0]. The launcher's path stands unquoted in the command, so
            // it must hold no blanks or shell characters.
            std::vector<std::string> argv{launcher};
            if (!c.argv0.empty())
                argv = {"/bin/bash", "-c", "exec -a \"$0\" " + launcher, c.argv0};
            const dorxtest::RunResult launched = normalized(launch(argv, c.env, c.input));

            // HOME survives this filter, so in the user site-packages row it is -s alone that
            // keeps usercustomize out of the reference run. DORX_RUNTIME names must go because the
            // script would list them.
            std::vector<std::string> clean = without(without(c.env, "PYTHON"), "DORX_RUNTIME");
            // -s has to come before the script's path; after it, Python would hand it to the
            // script as an argument.
            std::vector<std::string> cleanArgs{"-s"};
            cleanArgs.insert(cleanArgs.end(), args.begin(), args.end());
            const dorxtest::RunResult unaffected = normalized(direct(cleanArgs, clean, c.input));
            // Without this, a launch and a reference that both failed in the same way would pass
            // as equal.
            EXPECT_EQ(unaffected.status, 0) << unaffected.err;
            if (inherited) {
                // No -s here: the user's site-packages are among the things an inheriting image
                // lets in. With PYTHONHOME both sides end in a fatal error, whose thread address
                // is why the results are normalized.
                const dorxtest::RunResult affected =
                    normalized(direct(args, without(c.env, "DORX_RUNTIME"), c.input));
                EXPECT_TRUE(sameRun(launched, affected));
            } else {
                EXPECT_TRUE(sameRun(launched, unaffected));
            }
            if (c.hostile) {
                // Guards the row itself: if the setting did not disturb a plain python3.11, a
                // matching launch would prove nothing.
                const dorxtest::RunResult affected = direct(args, c.env, c.input);
                EXPECT_FALSE(sameRun(affected, unaffected)) << "the row changes nothing";
            }
        }
    }
}

// Each import is settled by a different directory: vendored by the first of runtime.path, although
// the user has one too, more by the second, and json by the user's directory ahead of the standard
// library.
TEST_F(Isolation, ModulePathComesBeforeTheUsersAndTheStandardLibrary) {
    const std::string shadow = tmp_ / "shadow";
    writeTree(shadow + "/json.py", "print('shadowing json imported')\n");
    writeTree(shadow + "/vendored.py", "print('the user shadowed a dependency')\n");
    const std::string launcher =
        image("image",
              {{"-P", "-c", "import vendored, json; print(json.__file__)"},
               {"$APPDIR/lib/app/app/vendor", "$APPDIR/lib/app/app/more"},
               "true"},
              {{"vendor/vendored.py", "import more; print('vendored dependency')\n"},
               {"more/more.py", "print('second directory')\n"}});
    // direct() expands no $APPDIR, so the expected PYTHONPATH is spelled out with the image's real
    // root.
    const std::string root = tmp_ / "image";

    // -P keeps Python from putting the current directory first in sys.path, so runtime.path leads
    // the search on both sides.
    const dorxtest::RunResult launched = launch({launcher}, {"PYTHONPATH=" + shadow}, "");
    // As PYTHONPATH would place the directories, ahead of the user's own.
    const dorxtest::RunResult expected = direct(
        {"-P", "-c", "import vendored, json; print(json.__file__)"},
        {"PYTHONPATH=" + root + "/lib/app/app/vendor:" + root + "/lib/app/app/more:" + shadow}, "");
    // "second directory" comes first because vendored.py imports more before it prints. substr(5)
    // drops the five characters of "/tmp/" that are put back in front, so the temporary directory
    // must lie below /tmp.
    EXPECT_EQ(launched.out,
              "second directory\nvendored dependency\nshadowing json imported\n"
              "/tmp/" +
                  shadow.substr(5) + "/json.py\n");
    EXPECT_TRUE(sameRun(launched, expected));
}

// The interpreter's own report, as python3.11 prints it, whatever QUARNEL_DEBUG says, and
// status 1. An isolated image never sees the variables that cause them.
TEST_F(Isolation, StartUpFatalErrorsPrintTheInterpretersReport) {
    const std::string inheriting = image("inherit", {{"-c", "print('ran')"}, {}, "true"});
    // The null leaves inherit-environment out of the configuration, so this image also checks that
    // isolation is the default.
    const std::string isolated = image("isolated", {{"-c", "print('ran')"}, {}, nullptr});
    for (const char* variable : {"PYTHONUTF8=x", "PYTHONMALLOC=bogus", "PYTHONHOME=/nonexistent",
                                 "PYTHONHASHSEED=nonsense"}) {
        SCOPED_TRACE(variable);
        const dorxtest::RunResult expected =
            normalized(direct({"-c", "print('ran')"}, {variable}, ""));
        ASSERT_EQ(expected.status, 1);
        // Status 1 alone could come from a script's own failure; this text shows that the
        // interpreter gave up during start-up.
        EXPECT_NE(expected.err.find("Fatal Python error: "), std::string::npos) << expected.err;
        // The empty string stands for a launch with QUARNEL_DEBUG not set at all; it is never
        // added to the environment.
        for (const char* debug : {"", "QUARNEL_DEBUG=true", "QUARNEL_DEBUG=false"}) {
            SCOPED_TRACE(debug);
            std::vector<std::string> env{variable};
            if (*debug != '\0')
                env.push_back(debug);
            dorxtest::RunResult launched = normalized(launch({inheriting}, env, ""));
            // Launcher records may share standard error with the report, and python3.11 writes
            // none, so they are taken out before the comparison.
            launched.err = withoutRecords(launched.err);
            EXPECT_TRUE(sameRun(launched, expected));

            const dorxtest::RunResult ignored = launch({isolated}, env, "");
            EXPECT_EQ(ignored.status, 0) << ignored.err;
            EXPECT_EQ(ignored.out, "ran\n");
        }
    }
}

// The new keys are checked like every other: one record naming the place and the fault.
TEST_F(Isolation, BrokenRuntimeKeysEndTheLaunchWithOneRecord) {
    struct Case {
        const char* name;
        const char* keys;
        const char* where;
        const char* fault;
    };
    const Case cases[] = {
        {"path not an array", "path = '$APPDIR'\n",
         ":3:8: ", "runtime.path: expected an array of strings, found a string"},
        {"path entry not a string", "path = ['$APPDIR', 1]\n",
         ":3:20: ", "runtime.path[1]: expected a string, found an integer"},
        {"relative path entry", "path = ['lib/app']\n",
         ":3:9: ", "runtime.path[0]: \"lib/app\" is not an absolute path (start it with $APPDIR)"},
        {"path entry with a line break", "path = [\"$APPDIR/a\\nb\"]\n",
         ":3:9: ", "runtime.path[0]: holds a line break"},
        {"home not a string", "home = ['$APPDIR']\n",
         ":3:8: ", "runtime.home: expected a string, found an array"},
        {"relative home", "home = 'lib/python'\n",
         ":3:8: ", "runtime.home: \"lib/python\" is not an absolute path (start it with $APPDIR)"},
        {"home with a line break", "home = \"$APPDIR/a\\nb\"\n",
         ":3:8: ", "runtime.home: holds a line break"},
        {"inherit-environment not a boolean", "inherit-environment = 'yes'\n",
         ":3:23: ", "runtime.inherit-environment: expected a boolean, found a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name is the directory's name, so names must differ; their blanks do no harm,
        // as no shell starts this launcher.
        const std::string root = tmp_ / c.name;
        const std::string launcher = dorxtest::makePythonImage(
            root, "app",
            std::string("[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n") + c.keys);
        const dorxtest::RunResult logged = launch({launcher}, {"QUARNEL_DEBUG=true"}, "");
        EXPECT_EQ(logged.status, 1);
        const std::vector<dorxtest::LogRecord> records =
            dorxtest::recordsOf(logged.err, "AppConfig.cpp");
        // Has to be an ASSERT: records[0] below does not exist when nothing was logged.
        ASSERT_EQ(records.size(), 1u) << logged.err;
        EXPECT_EQ(records[0].message, root + "/lib/app/app.toml" + c.where + c.fault);
    }
}

}  // namespace
