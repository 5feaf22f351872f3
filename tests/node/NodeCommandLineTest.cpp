// How the Node.js runtime reads a node command line: where node's options end and which word
// is the script, which preloads it names, and what a privileged launch refuses.
#include "NodeCommandLine.h"

#include <gtest/gtest.h>

using dorxnode::CommandLine;
using dorxnode::readCommandLine;

namespace {

TEST(NodeCommandLine, ScriptIsTheFirstWordAfterNodesOptions) {
    struct Case {
        std::vector<std::string> words;
        size_t script;  // words.size(): none
        bool stdinScript;
        bool missingValue;
    };
    const Case cases[] = {
        {{"app.js", "-r", "x"}, 0, false, false},
        {{"--no-warnings", "app.js"}, 1, false, false},
        {{"-r", "mod", "app.js"}, 2, false, false},
        {{"--require=mod", "app.js"}, 1, false, false},
        // node takes no word starting with "-" as a value, and stops.
        {{"--require", "--", "app.js"}, 2, false, true},
        {{"-r", "-x", "app.js"}, 2, false, true},
        {{"--", "-e"}, 1, false, false},  // a script named -e
        {{"--"}, 1, false, false},
        {{"-"}, 1, true, false},
        {{"--title", "t", "-", "a"}, 4, true, false},
        {{"-e", "code", "arg"}, 2, false, false},
        {{"-p"}, 1, false, false},  // prints undefined
        {{"-r"}, 1, false, true},
        {{"--stack-size=100", "--inspect", "x.js"}, 2, false, false},
        {{}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const CommandLine line = readCommandLine(c.words);
        EXPECT_EQ(line.script, c.script);
        EXPECT_EQ(line.stdinScript, c.stdinScript);
        EXPECT_EQ(line.missingValue, c.missingValue);
    }
}

TEST(NodeCommandLine, PreloadsAreNamedWithTheirWords) {
    const CommandLine line =
        readCommandLine({"-r", "a", "--import=@s/b", "--require", "./c.js", "--no-warnings", "x"});
    const std::vector<std::pair<size_t, std::string>> expected = {
        {1, "a"}, {2, "@s/b"}, {4, "./c.js"}};
    EXPECT_EQ(dorxnode::preloadedModules(line), expected);
    for (const auto& [name, bare] :
         std::vector<std::pair<std::string, bool>>{{"pkg", true},
                                                   {"@scope/pkg/sub", true},
                                                   {".hidden", true},
                                                   {"./x", false},
                                                   {"../x", false},
                                                   {".", false},
                                                   {"/abs", false},
                                                   {"node:fs", false},
                                                   {"file:///x", false}}) {
        EXPECT_EQ(dorxnode::isBareName(name), bare) << name;
    }
}

TEST(NodeCommandLine, PrivilegedLaunchesPassOnlyHarmlessOptions) {
    struct Case {
        std::vector<std::string> words;
        std::string refused;
    };
    const Case cases[] = {
        {{"--no-warnings", "--stack-size=500", "--tls-min-v1.2", "--no-experimental-fetch", "a.js"},
         ""},
        {{"--title", "t", "a.js", "-e", "x"}, ""},  // -e after the script is the script's
        {{"-e", "1"}, "-e"},
        {{"--eval=1"}, "--eval"},
        {{"-pe", "1"}, "-pe"},
        {{"-i"}, "-i"},
        {{"--inspect=0", "a.js"}, "--inspect"},
        {{"--inspect-port", "9", "a.js"}, "--inspect-port"},
        {{"-r", "x", "a.js"}, "-r"},
        {{"--env-file=.env", "a.js"}, "--env-file"},
        {{"--logfile=/etc/x", "a.js"}, "--logfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(dorxnode::refusedWhenPrivileged(readCommandLine(c.words)), c.refused);
    }
}

}  // namespace
