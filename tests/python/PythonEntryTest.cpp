// What a python3.11 command line starts, as the Python runtime reads its arguments: each option
// form python3.11 takes, where its entry stands and the flags before it; and the module search
// path the runtime gives it.
#include "PythonEntry.h"

#include <gtest/gtest.h>

namespace {

TEST(PythonEntry, ReadsTheOptionsAsPython311Does) {
    using K = PythonEntryKind;
    struct Case {
        std::vector<std::string> args;
        K kind;
        size_t index;
        std::string name;
        std::string flags;
    };
    const Case cases[] = {
        {{}, K::None, 0, "", ""},
        {{"-s", "-B"}, K::None, 0, "", "sB"},
        {{"-s", "/app/main.py", "-m", "x"}, K::Script, 1, "/app/main.py", "s"},
        {{"-sB", "-m", "pkg.tool", "arg"}, K::Module, 2, "pkg.tool", "sB"},
        {{"-Pmtool"}, K::Module, 0, "tool", "P"},
        {{"-c", "import x", "-I", "-m", "y"}, K::Command, 1, "import x", ""},
        {{"-W", "error", "-X", "utf8", "main.py"}, K::Script, 4, "main.py", ""},
        {{"-Werror", "-Xdev", "-Sm", "json.tool"}, K::Module, 3, "json.tool", "S"},
        {{"-X", "-I", "-E", "-c", "pass"}, K::Command, 4, "pass", "E"},
        {{"--check-hash-based-pycs", "always", "main.py"}, K::Script, 2, "main.py", ""},
        {{"-I", "--", "-script.py"}, K::Script, 2, "-script.py", "I"},
        {{"-u", "-"}, K::Stdin, 1, "-", "u"},
        {{"--version", "main.py"}, K::Information, 0, "--version", ""},
        {{"-V"}, K::Information, 0, "-V", ""},
        {{"-m"}, K::Information, 0, "-m", ""},
        {{"-s", "--"}, K::None, 0, "", "s"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += "[" + arg + "]";
        SCOPED_TRACE(shown);
        const PythonEntry entry = pythonEntry(c.args);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.index, c.index);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.flags, c.flags);
    }
}

}  // namespace
