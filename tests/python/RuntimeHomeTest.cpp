// Images that name their own interpreter installation with runtime.home: a copy of python3.11 at
// <home>/bin beside a standard library at <home>/lib/python3.11 (here a link to the system's, so
// the test stays small) is the application's interpreter, its prefix and every child's.
#include "PythonTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace pytest;

namespace {

const char kShow[] = R"py(import subprocess, sys
print(sys.executable, sys.prefix, sys.base_prefix, sys.exec_prefix)
child = subprocess.run([sys.executable, "-c", "import sys; print(sys.executable, sys.prefix)"],
                       capture_output=True, text=True, timeout=60)
print(child.stdout, end="")
import json
print(json.__file__)
)py";

class RuntimeHome : public PythonTest {
protected:
    // An installation at `home`: the interpreter copied, the standard library linked.
    void makeHome(const std::string& home) {
        dorxtest::makeDirs(home + "/bin");
        dorxtest::makeDirs(home + "/lib");
        dorxtest::copyFile(kPython, home + "/bin/python3.11", 0755);
        ASSERT_EQ(symlink("/usr/lib/python3.11", (home + "/lib/python3.11").c_str()), 0);
    }
};

TEST_F(RuntimeHome, TheImagesInstallationIsTheInterpreterAndThePrefix) {
    const std::string root = tmp_ / "image";
    const std::string launcher = imagetest::makePythonImage(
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

}  // namespace
