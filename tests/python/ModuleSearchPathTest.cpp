// The module search path the Python runtime gives an application: the image's application
// directory for -m when runtime.path names none (and nothing of it for another runtime), no
// working directory ahead of the image's modules, and the isolating options that cannot take
// the path refused alike by the launch and by the check.
#include "PerlTestSupport.h"
#include "PythonTestSupport.h"

using namespace dorxtest;

namespace {

class ModuleSearchPath : public PythonTest {
protected:
    // `launcher` started with `args` from the working directory `cwd`.
    RunResult launchIn(const std::string& cwd, const std::string& launcher,
                       const std::vector<std::string>& args = {}, const std::string& input = "") {
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd, launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        return launch(argv, {}, input);
    }

    // applauncher-check's report on `launcher`.
    RunResult check(const std::string& launcher) {
        return launch({APPLAUNCHER_CHECK_PATH, launcher});
    }
};

// Without runtime.path a Python -m start finds the image's lib/app/; a Perl image whose -m
// loads a module gets @INC exactly as perl gives it.
TEST_F(ModuleSearchPath, TheApplicationDirectoryDefaultIsPythonsAlone) {
    const std::string python = tmp_ / "python";
    const std::string launcher =
        makePythonImage(python, "app", toml({{"-m", "tool"}, {}, nullptr}));
    writeTree(python + "/lib/app/tool.py", "import sys; print(sys.path[0])\n");
    const RunResult r = launch({launcher});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, python + "/lib/app\n");

    const std::string perl = tmp_ / "perl";
    PerlConfig config;
    config.args = {"-mstrict", "-e", "print qq{$_\\n} for @INC"};
    const std::string perlLauncher = makePerlImage(perl, "app", config);
    const RunResult launched = launch({perlLauncher});
    const RunResult expected = launch({kPerl, "-mstrict", "-e", "print qq{$_\\n} for @INC"});
    EXPECT_TRUE(sameRun(launched, expected, "perl"));
    EXPECT_EQ(launched.out.find(perl), std::string::npos) << launched.out;
}

// A module or a command of the user's working directory shadows nothing of the image (the
// runtime adds -P), unless the configuration lets the user's Python setup in.
TEST_F(ModuleSearchPath, TheWorkingDirectoryShadowsNothing) {
    const std::string cwd = tmp_ / "work";
    writeTree(cwd + "/tool.py", "print('the working directory shadowed tool')\n");
    writeTree(cwd + "/json.py", "print('the working directory shadowed json')\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* inherit;
        std::string input;
        const char* out;
    };
    const Case cases[] = {
        {"-m", {"-m", "tool"}, nullptr, "", "the image's tool\n"},
        {"-m with other options", {"-sB", "-m", "tool"}, nullptr, "", "the image's tool\n"},
        {"-c", {"-c", "import json; print(json.__name__)"}, nullptr, "", "json\n"},
        {"standard input", {"-"}, nullptr, "import json; print(json.__name__)\n", "json\n"},
        {"inherited environment",
         {"-m", "tool"},
         "true",
         "",
         "the working directory shadowed tool\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_ / ("image" + std::to_string(index++));
        const std::string launcher = makePythonImage(root, "app", toml({c.args, {}, c.inherit}));
        writeTree(root + "/lib/app/tool.py", "print(\"the image's tool\")\n");
        const RunResult r = launchIn(cwd, launcher, {}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // A script's own directory, in the image, stays first: its neighbours are found.
    const std::string root = tmp_ / "script";
    const std::string launcher =
        image("script", {{"$APPDIR/lib/app/app/main.py"}, {}, nullptr},
              {{"main.py", "import helper\n"}, {"helper.py", "print('the neighbour')\n"}});
    const RunResult r = launchIn(cwd, launcher);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the neighbour\n");
}

// -E, -I and -S keep the hook that hands over the module search path from the interpreter: a
// configuration that needs it is refused by the launch and by the check in the same words, and
// one that does not starts as python3.11 does.
TEST_F(ModuleSearchPath, IsolatingOptionsThatCannotTakeThePathAreRefusedAlike) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> path;
        std::string what;  // after the image's root; empty when the launch starts
    };
    const std::string sentence =
        ", where -m finds the image's modules, cannot reach an interpreter started with -E, -I "
        "or -S";
    const Case cases[] = {
        {"-I -m", {"-I", "-m", "json.tool", "--help"}, {}, "/lib/app" + sentence},
        {"-E -m", {"-E", "-m", "json.tool", "--help"}, {}, "/lib/app" + sentence},
        {"-S joined", {"-sSm", "json.tool", "--help"}, {}, "/lib/app" + sentence},
        {"-I -m with runtime.path",
         {"-I", "-m", "json.tool", "--help"},
         {"$APPDIR/lib"},
         "runtime.path cannot reach an interpreter started with -E, -I or -S"},
        {"-I -c", {"-I", "-c", "import json.tool"}, {}, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_ / ("image" + std::to_string(index++));
        const std::string launcher = makePythonImage(root, "app", toml({c.args, c.path, nullptr}));
        const RunResult launched = launch({launcher});
        const RunResult checked = check(launcher);
        if (c.what.empty()) {
            EXPECT_EQ(launched.status, 0) << launched.err;
            continue;
        }
        const std::string what = c.what[0] == '/' ? root + c.what : c.what;
        EXPECT_EQ(launched.status, 1);
        EXPECT_EQ(launched.err, "app: " + std::string(kPython) + ": " + what +
                                    "; run applauncher-check " + launcher + " for details\n");
        EXPECT_NE(checked.status, 0);
        // The check names what to change: the option, or the path.
        EXPECT_NE(checked.out.find("The launch would fail: " + what +
                                   "; leave that option out of runtime.args"),
                  std::string::npos)
            << checked.out;
    }
}

}  // namespace
