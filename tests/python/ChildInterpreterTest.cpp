// Applications that start Python again: every case runs through a real image and under
// /usr/bin/python3.11 with the same command line (-s, as the image runs without user site), and
// both must end alike. A child that re-ran the application would print the application's output
// again, respawn workers until the 60-second limits below, or fail with BrokenProcessPool or
// EOFError.
#include "PythonTestSupport.h"

using namespace dorxtest;

namespace {

// Put before a script: an application started again by one of its children ends at once
// instead of starting children of its own without end.
#define DORX_RUN_ONCE                                         \
    "import os, sys\n"                                        \
    "if __name__ == '__main__':\n"                            \
    "    if os.environ.get('DORX_TEST_STARTED'):\n"           \
    "        sys.exit('the application was started again')\n" \
    "    os.environ['DORX_TEST_STARTED'] = '1'\n"

const char kSees[] = R"py(import os, sys
print(sys.executable, sys._base_executable, sys.prefix, sys.base_prefix, sys.exec_prefix)
print(sys.argv, sys.path, sys.flags.no_user_site, sys.flags.ignore_environment)
print(sys.orig_argv, os.readlink("/proc/self/exe"))
)py";

// An application that restarts itself as its interpreter was started gets its arguments once.
const char kRestart[] = R"py(import os, sys
print(sys.argv[1:], sys.orig_argv[1:], flush=True)
if "again" not in sys.argv:
    os.execv(sys.orig_argv[0], sys.orig_argv + ["again"])
)py";

const char kSubprocess[] = DORX_RUN_ONCE R"py(import subprocess, sys
r = subprocess.run([sys.executable, "-c", "import sys; print('child', sys.argv)"],
                   capture_output=True, text=True, timeout=60)
print(r.returncode, repr(r.stdout), repr(r.stderr))
)py";

// Each level starts the next with sys.executable; the application must not grow without bound.
const char kNested[] = R"py(import subprocess, sys
depth = int(sys.argv[1]) if len(sys.argv) > 1 else 0
print("depth", depth, flush=True)
if depth < 3:
    subprocess.run([sys.executable, __file__, str(depth + 1)], check=True, timeout=60)
)py";

const char kPool[] = DORX_RUN_ONCE R"py(import multiprocessing, sys
def square(x):
    return x * x
if __name__ == "__main__":
    context = multiprocessing.get_context(sys.argv[1])
    with context.Pool(2) as pool:
        print(sys.argv[1], pool.map_async(square, range(6)).get(timeout=60))
    process = context.Process(target=square, args=(3,))
    process.start()
    process.join(60)
    print("exit code", process.exitcode)
)py";

const char kExecutor[] = DORX_RUN_ONCE R"py(import concurrent.futures, multiprocessing, sys
def cube(x):
    return x ** 3
if __name__ == "__main__":
    context = multiprocessing.get_context(sys.argv[1])
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as executor:
        print(list(executor.map(cube, range(5), timeout=60)))
)py";

// The resource tracker is a child interpreter of its own; it reports leaked segments on
// standard error, which both runs must show alike (here: none).
const char kSharedMemory[] = DORX_RUN_ONCE R"py(import multiprocessing
from multiprocessing import shared_memory
def fill(name):
    segment = shared_memory.SharedMemory(name)
    segment.buf[0] = 42
    segment.close()
if __name__ == "__main__":
    segment = shared_memory.SharedMemory(create=True, size=16)
    process = multiprocessing.get_context("spawn").Process(target=fill, args=(segment.name,))
    process.start()
    process.join(60)
    print(process.exitcode, segment.buf[0])
    segment.close()
    segment.unlink()
    lock = multiprocessing.get_context("spawn").Lock()
    with lock:
        print("semaphore held")
)py";

// Run with -m: spawn's children import the main module by name, through sys.path.
const char kModule[] = DORX_RUN_ONCE R"py(import multiprocessing, sys
def name(_):
    return __name__
if __name__ == "__main__":
    print(sys.argv, __spec__.name, sys.path[1])
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        print(pool.map_async(name, [0]).get(timeout=60))
)py";

class ChildInterpreters : public PythonTest {};

TEST_F(ChildInterpreters, RunAsUnderPython311) {
    struct Case {
        const char* name;
        const char* script;             // lib/app/app/main.py (or tool.py for -m)
        std::vector<std::string> args;  // runtime.args
        std::vector<std::string> user;  // the user's arguments
        bool modulePath;                // lib/app/app in runtime.path (PYTHONPATH directly)
    };
    const std::string main = "$APPDIR/lib/app/app/main.py";
    const Case cases[] = {
        {"what the application sees", kSees, {main}, {"a", "b c"}, false},
        {"a restart through sys.orig_argv", kRestart, {main}, {"u1"}, false},
        {"subprocess with sys.executable", kSubprocess, {main}, {}, false},
        {"children of children", kNested, {main}, {}, false},
        {"multiprocessing fork", kPool, {main}, {"fork"}, false},
        {"multiprocessing spawn", kPool, {main}, {"spawn"}, false},
        {"multiprocessing forkserver", kPool, {main}, {"forkserver"}, false},
        {"ProcessPoolExecutor spawn", kExecutor, {main}, {"spawn"}, false},
        {"ProcessPoolExecutor forkserver", kExecutor, {main}, {"forkserver"}, false},
        {"shared memory and its resource tracker", kSharedMemory, {main}, {}, false},
        {"-m module with spawn", kModule, {"-m", "tool"}, {"x"}, true},
        {"-c command", nullptr, {"-c", "import sys; print(sys.argv, sys.path[0])"}, {"1"}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageConfig config{c.args, {}, nullptr};
        if (c.modulePath)
            config.path = {"$APPDIR/lib/app/app"};
        std::vector<std::pair<std::string, std::string>> files;
        if (c.script != nullptr)
            files.emplace_back(c.modulePath ? "tool.py" : "main.py", c.script);
        const std::string dir = "image" + std::to_string(index++);
        const std::string launcher = image(dir, config, files);
        const std::string root = tmp_ / dir;

        std::vector<std::string> args{"-s"};
        if (c.args[0][0] == '-')
            args.push_back("-P");  // -m and -c: the runtime keeps the working directory out
        for (const std::string& arg : c.args)
            args.push_back(withRoot(arg, root));
        args.insert(args.end(), c.user.begin(), c.user.end());
        std::vector<std::string> extra;
        if (c.modulePath)
            extra.push_back("PYTHONPATH=" + root + "/lib/app/app");

        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.user.begin(), c.user.end());
        const dorxtest::RunResult launched = launch(argv);
        const dorxtest::RunResult expected = direct(args, extra);
        EXPECT_EQ(expected.status, 0) << expected.err;
        EXPECT_TRUE(sameRun(launched, expected));
    }
}

}  // namespace
