// Console-script entry points (runtime.entry = "module:function"): an image behaves as the
// command a distribution generates for the entry point, byte for byte; what the check finds
// wrong in an entry point, a -m module or a script without running any of it.
#include "PythonTestSupport.h"

using namespace dorxtest;

namespace {

const char kRst2htmlModule[] = R"py(# /usr/bin/rst2html's body, as a function.
def main():
    try:
        import locale
        locale.setlocale(locale.LC_ALL, '')
    except:
        pass

    from docutils.core import publish_cmdline, default_description

    description = ('Generates (X)HTML documents from standalone reStructuredText '
                   'sources.  ' + default_description)

    publish_cmdline(writer_name='html', description=description)
)py";

// A traceback's first frame is the command's own code: the generated script's line there, the
// entry point's one-line call here. The frames below it are the application's.
RunResult belowTheCommandsFrame(RunResult run) {
    const size_t first = run.err.find("\n  File \"");
    const size_t second =
        first == std::string::npos ? first : run.err.find("\n  File \"", first + 1);
    if (run.err.rfind("Traceback", 0) == 0 && second != std::string::npos)
        run.err.erase(first, second - first);
    return run;
}

class EntryPoint : public PythonTest {
protected:
    // An image at tmp_/<dir> whose bin/<name> calls `entry`; `files` go to lib/app/.
    std::string entryImage(const std::string& dir, const std::string& name,
                           const std::string& entry,
                           const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const std::string root = tmp_ / dir;
        const std::string launcher = makePythonImage(
            root, name,
            "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nentry = " + tomlString(entry) +
                "\n");
        for (const auto& [file, content] : files)
            writeTree(root + "/lib/app/" + file, content);
        return launcher;
    }

    // applauncher-check's report on `launcher`.
    RunResult check(const std::string& launcher) {
        return launch({APPLAUNCHER_CHECK_PATH, launcher});
    }
};

TEST_F(EntryPoint, DebiansCommandsRunAsThemselves) {
    DORX_REQUIRE(false, {"/usr/bin/pygmentize", "/usr/bin/rst2html", "/usr/bin/markdown_py"});
    const std::string code = tmp_ / "code.py", text = tmp_ / "text.rst", page = tmp_ / "page.md";
    writeFile(code, "def f(x):\n    return x * 2  # twice\n");
    writeFile(text, "Title\n=====\n\nSome *text* and ``code``.\n\n* a\n* b\n");
    writeFile(page, "# Title\n\nSome *text*, a [link](http://example.org).\n\n- a\n- b\n");
    const std::string missing = tmp_ / "missing";
    struct Command {
        const char* name;
        const char* entry;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::vector<std::string>> runs;
    };
    const Command commands[] = {
        {"pygmentize",
         "pygments.cmdline:main",
         {},
         {{"--help"},
          {"-V"},
          {"-l", "python", "-f", "html", code},
          {"-f", "terminal256", code},
          {"-l", "nosuchlexer", code},
          {"--no-such-option"},
          {missing}}},
        {"rst2html",
         "rst2html_main:main",
         {{"rst2html_main.py", kRst2htmlModule}},
         {{"--help"}, {"--no-datestamp", text}, {"--no-such-option"}, {missing}}},
        {"markdown_py",
         "markdown.__main__:run",
         {},
         {{"--help"}, {page}, {"-o", "xhtml", page}, {"--no-such-option"}, {missing}}},
    };
    int index = 0;
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        const std::string launcher = entryImage("image" + std::to_string(index++), command.name,
                                                command.entry, command.files);
        for (const std::vector<std::string>& args : command.runs) {
            SCOPED_TRACE(args[0]);
            std::vector<std::string> argv{launcher},
                debian{std::string("/usr/bin/") + command.name};
            argv.insert(argv.end(), args.begin(), args.end());
            debian.insert(debian.end(), args.begin(), args.end());
            const RunResult expected = launch(debian);
            EXPECT_TRUE(sameRun(belowTheCommandsFrame(launch(argv)),
                                belowTheCommandsFrame(expected), command.name));
            EXPECT_FALSE(expected.out.empty() && expected.err.empty()) << "the run shows nothing";
        }
    }
}

// sys.argv[0] is the command as the user typed it, the function's result the exit status as
// sys.exit takes it, and neither the working directory nor the code's text is on the path.
TEST_F(EntryPoint, TheCommandAsTypedAndTheResultAsStatus) {
    const std::string tool = R"py(import sys
def show():
    print(sys.argv, sys.path[0] == sys.prefix + "/lib/python311.zip" or sys.path[0])
    return int(sys.argv[1])
class Commands:
    @staticmethod
    def fail():
        return "the reason, on standard error"
)py";
    const std::string launcher = entryImage("image", "tool", "tool:show", {{"tool.py", tool}});
    const std::string root = tmp_ / "image";
    writeTree(tmp_ / "work/tool.py", "print('the working directory shadowed tool')\n");
    const RunResult typed = launch({"/bin/sh", "-c", "cd \"$0\" && PATH=\"$1\" exec tool 3 'b c'",
                                    tmp_ / "work", root + "/bin"});
    EXPECT_EQ(typed.status, 3) << typed.err;
    EXPECT_EQ(typed.out, "['tool', '3', 'b c'] " + root + "/lib/app\n");
    EXPECT_EQ(typed.err, "");

    const std::string method =
        entryImage("method", "tool", "tool:Commands.fail", {{"tool.py", tool}});
    const RunResult failed = launch({method});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "the reason, on standard error\n");
}

// Each fault is found by reading the files: no module of the image runs (each would print).
TEST_F(EntryPoint, TheCheckFindsWhatTheStartWouldMissWithoutRunningIt) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mytool/__init__.py", "print('mytool ran')\nfrom .cli import main as start\n"},
        {"mytool/cli.py", "print('cli ran')\nif True:\n    def main():\n        return 0\n"},
        {"mytool/admin.py", "print('admin ran')\n"},
        {"single.py", "print('single ran')\n"},
    };
    struct Case {
        const char* name;
        std::string keys;         // after [runtime]'s library
        std::string problem;      // after the image's root where it starts with "/"; none if empty
        std::string remedy = "";  // what the check's line goes on with; not looked at if empty
    };
    const std::string fixEntry = "; correct runtime.entry, or ship its module in lib/app/";
    const std::string appDir = "/lib/app";
    const Case cases[] = {
        {"entry function", "entry = 'mytool.cli:main'\n", ""},
        {"entry bound by an import", "entry = 'mytool:start'\n", ""},
        {"missing entry module", "entry = 'mytool.cly:main'\n",
         "the module mytool.cly that the application names in runtime.entry is not on its module "
         "search path: the package mytool (@/lib/app/mytool) has no cly",
         fixEntry},
        {"missing entry function", "entry = 'mytool.cli:mian'\n",
         "the module mytool.cli (@/lib/app/mytool/cli.py) defines no mian, which runtime.entry "
         "names",
         fixEntry},
        {"malformed entry", "entry = 'mytool.cli'\n",
         "\"mytool.cli\" is not module:function, each a dotted name of identifiers"},
        {"-m submodule", "args = ['-m', 'mytool.admin']\n", ""},
        {"missing -m submodule", "args = ['-m', 'mytool.admn']\n",
         "the module mytool.admn that the application starts with -m is not on its module search "
         "path: the package mytool (@/lib/app/mytool) has no admn"},
        {"-m below a module", "args = ['-m', 'single.sub']\n",
         "the module single.sub that the application starts with -m cannot be found: single is "
         "a module, not a package"},
        {"-m package without __main__", "args = ['-m', 'mytool']\n",
         "the package mytool that the application starts with -m has no __main__ module "
         "(@/lib/app/mytool)"},
        {"relative script", "args = ['main.py']\n",
         "the script main.py that the application starts is a relative path, which python3.11 "
         "looks up in the user's working directory"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_ / ("image" + std::to_string(index++));
        const std::string launcher = makePythonImage(
            root, "app", "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n" + c.keys);
        for (const auto& [file, content] : files)
            writeTree(root + "/lib/app/" + file, content);
        const RunResult r = check(launcher);
        EXPECT_EQ(r.out.find(" ran\n"), std::string::npos) << r.out;
        if (c.problem.empty()) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("The launch would reach QEL_Launch."), std::string::npos) << r.out;
            continue;
        }
        std::string problem = c.problem;
        for (size_t at = problem.find('@'); at != std::string::npos; at = problem.find('@'))
            problem.replace(at, 1, root);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("The launch would fail: " + problem + c.remedy), std::string::npos)
            << r.out;
    }
}

// The user's arguments follow an entry point, so runtime.args cannot stand beside it.
TEST_F(EntryPoint, EntryBesideRuntimeArgsIsAConfigurationFault) {
    const std::string root = tmp_ / "image";
    const std::string launcher =
        makePythonImage(root, "app",
                        "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'"
                        "\nargs = ['-O']\nentry = 'tool:main'\n");
    const RunResult r = launch({launcher});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "app: " + root +
                  "/lib/app/app.toml line 4, column 9: runtime.entry: cannot "
                  "be combined with runtime.args, since every argument after the entry point "
                  "is the user's; remove runtime.args; run applauncher-check " +
                  launcher + " for details\n");
}

}  // namespace
