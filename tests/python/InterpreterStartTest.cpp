// How the runtime starts the interpreter: the installation an image names with runtime.home, the
// module search path handed over without reaching the environment or a child, and the one line
// a user gets when the interpreter cannot be started.
#include "PythonTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace dorxtest;

namespace {

const char kShow[] = R"py(import subprocess, sys
print(sys.executable, sys.prefix, sys.base_prefix, sys.exec_prefix)
child = subprocess.run([sys.executable, "-c", "import sys; print(sys.executable, sys.prefix)"],
                       capture_output=True, text=True, timeout=60)
print(child.stdout, end="")
import json
print(json.__file__)
)py";

// What a process holds that the launcher could have left behind: descriptors, the module
// search path, PYTHONPATH.
#define DORX_HELD                  \
    "import os, subprocess, sys\n" \
    "print(sorted(os.listdir('/proc/self/fd')), os.environ.get('PYTHONPATH'))\n"
const char kChildCode[] = DORX_HELD "print(sys.path)\n";
const char kParent[] = DORX_HELD R"py(print(sys.path[:3])
import vendored
child = subprocess.run([sys.executable, "-c", sys.argv[1]], capture_output=True, text=True,
                       timeout=60)
print(child.stdout + child.stderr, end="")
)py";

class InterpreterStart : public PythonTest {
protected:
    // An installation at `home`: the interpreter copied, the standard library linked.
    void makeHome(const std::string& home) {
        dorxtest::makeDirs(home + "/bin");
        dorxtest::makeDirs(home + "/lib");
        dorxtest::copyFile(kPython, home + "/bin/python3.11", 0755);
        ASSERT_EQ(symlink("/usr/lib/python3.11", (home + "/lib/python3.11").c_str()), 0);
    }
};

TEST_F(InterpreterStart, TheImagesInstallationIsTheInterpreterAndThePrefix) {
    const std::string root = tmp_ / "image";
    const std::string launcher = dorxtest::makePythonImage(
        root, "app",
        toml({{"$APPDIR/lib/app/app/show.py"}, {}, nullptr}) + "home = '$APPDIR/lib/python'\n",
        {{"show.py", kShow}});
    makeHome(root + "/lib/python");
    const std::string home = root + "/lib/python";

    const dorxtest::RunResult r = launch({launcher});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, home + "/bin/python3.11 " + home + " " + home + " " + home + "\n" + home +
                         "/bin/python3.11 " + home + "\n" + home +
                         "/lib/python3.11/json/__init__.py\n");
    EXPECT_EQ(r.err, "");
}

// runtime.path is in the application's sys.path right after sys.path[0], as PYTHONPATH would
// put it, but neither its environment nor a plain child interpreter shows a trace of it, and no
// descriptor is left open: the child sees what a child of python3.11 itself sees.
TEST_F(InterpreterStart, ModulePathReachesNeitherTheEnvironmentNorAPlainChild) {
    const std::string root = tmp_ / "image";
    const std::string vendor = root + "/lib/app/app/vendor";
    const std::string launcher =
        image("image", {{"$APPDIR/lib/app/app/main.py", kChildCode}, {vendor}, nullptr},
              {{"main.py", kParent}, {"vendor/vendored.py", ""}});
    for (const char* inherit : {"false", "true"}) {
        SCOPED_TRACE(std::string("inherit-environment = ") + inherit);
        const std::string config =
            toml({{"$APPDIR/lib/app/app/main.py", kChildCode}, {vendor}, inherit});
        dorxtest::writeFile(root + "/lib/app/app.toml", withRoot(config, root));
        const dorxtest::RunResult launched = launch({launcher});
        // The same script run by python3.11 with PYTHONPATH, and the child's command alone.
        const dorxtest::RunResult parent =
            direct({"-s", root + "/lib/app/app/main.py", kChildCode}, {"PYTHONPATH=" + vendor});
        const dorxtest::RunResult child = direct({"-c", kChildCode});
        ASSERT_EQ(launched.status, 0) << launched.err;
        const std::vector<std::string> got = dorxtest::lines(launched.out);
        const std::vector<std::string> held = dorxtest::lines(parent.out);
        ASSERT_EQ(got.size(), 4u) << launched.out;
        ASSERT_EQ(held.size(), 4u) << parent.out;
        // The same descriptors as python3.11, and no PYTHONPATH left in the environment.
        EXPECT_EQ(got[0], held[0].substr(0, held[0].rfind(' ')) + " None");
        EXPECT_EQ(got[1], held[1]);
        // The child's descriptors are subprocess's; its module search path and environment
        // are those of any child of python3.11.
        const std::vector<std::string> alone = dorxtest::lines(child.out);
        ASSERT_EQ(alone.size(), 2u) << child.out;
        EXPECT_EQ(got[2].substr(got[2].rfind(' ')), " None");
        EXPECT_EQ(got[3], alone[1]);
        EXPECT_EQ(launched.err, "");
    }
}

// The line is written whatever the log says; the status is 1.
TEST_F(InterpreterStart, AnInterpreterThatCannotStartEndsWithOneLine) {
    struct Case {
        const char* name;
        std::string keys;  // more [runtime] keys
        std::vector<std::string> args;
        const char* where;  // after the image's root
        const char* what;
    };
    const Case cases[] = {
        {"no interpreter in the home",
         "home = '$APPDIR/lib/python'\n",
         {"-c", "pass"},
         "/lib/python/bin/python3.11",
         "No such file or directory"},
        {"runtime.path with -E",
         "path = ['$APPDIR/lib']\n",
         {"-E", "-c", "pass"},
         nullptr,
         "runtime.path cannot reach an interpreter started with -E, -I or -S"},
        {"runtime.path with -I among other options",
         "path = ['$APPDIR/lib']\n",
         {"-W", "error", "-BI", "-c", "pass"},
         nullptr,
         "runtime.path cannot reach an interpreter started with -E, -I or -S"},
        {"runtime.path with -S",
         "path = ['$APPDIR/lib']\n",
         {"-S", "x.py"},
         nullptr,
         "runtime.path cannot reach an interpreter started with -E, -I or -S"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "image" + std::to_string(index++);
        const std::string root = tmp_ / dir;
        const std::string launcher =
            dorxtest::makePythonImage(root, "app", toml({c.args, {}, nullptr}) + c.keys);
        const std::string where = c.where != nullptr ? root + c.where : kPython;
        const dorxtest::RunResult r = launch({launcher});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "app: " + where + ": " + c.what + "; run applauncher-check " + launcher +
                             " for details\n");
        EXPECT_EQ(r.out, "");
    }
    // Options given as values of other options, or after the command, are not the
    // interpreter's: the path reaches it.
    const std::string root = tmp_ / "values";
    const std::string launcher = dorxtest::makePythonImage(
        root, "app",
        toml({{"-X", "-I", "-W", "-E", "-c", "import sys; print(sys.argv)", "-S"},
              {"$APPDIR/lib"},
              nullptr}));
    const dorxtest::RunResult r = launch({launcher});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "['-c', '-S']\n");
}

}  // namespace
