// The product's launcher library and its configuration file lib/app/<name>.toml, read from
// places and contents that a packager's mistake or a hostile image could put there: what is not
// a regular file, what is too large, NUL bytes in strings and keys, keys and nesting deep enough
// to exhaust the parser's stack, and a launcher replaced while it starts. Each ends with one
// record and status 1, or, where the file is sound, with the launch.
#include "PackageTools.h"
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = dorxtest::makeImage(tmp_ / "app", APPLAUNCHER_LIB);
        dorxtest::makeDirs(tmp_ / "app/lib/app");
        dorxtest::makeDirs(tmp_ / "empty");
    }

    void TearDown() override { leaks_.expectClean(); }

    std::string config() const { return tmp_ / "app/lib/app/app.toml"; }
    static std::string valid() {
        return std::string("[runtime]\nlibrary = \"") + FAKE_RUNTIME_LIB + "\"\n";
    }

    struct ConfigRun {
        int status = -1;
        std::vector<std::string> records;  // AppConfig.cpp's messages
        std::string err;
    };

    ConfigRun start(dorxtest::Start run = {}) {
        run.argv = {launcher_};
        run.env = dorxtest::LaunchEnv(tmp_ / "empty").debug("true").runtimeStatus(kLaunched);
        const dorxtest::RunResult ran = dorxtest::launch(tmp_, run);
        ConfigRun o;
        o.status = ran.signal != 0 ? -ran.signal : ran.status;
        o.err = ran.err;
        o.records = dorxtest::messagesOf(o.err, "AppConfig.cpp");
        return o;
    }

    void expectRefused(const ConfigRun& o, const std::string& message) const {
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.records, std::vector<std::string>{config() + message}) << o.err;
        EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
    }

    dorxtest::TempDir tmp_;
    std::string launcher_;
    dorxtest::LeakCheck leaks_;
};

// A FIFO would block the launch for ever, a device never end: only a regular file is read, and
// the check is made on what was opened. A symlink to a regular file still serves.
TEST_F(ConfigFile, OnlyARegularFileIsRead) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* message;  // after the file's path; empty: the launch goes on
    };
    const std::string target = tmp_ / "elsewhere.toml";
    dorxtest::writeFile(target, valid());
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         ": not a regular file"},
        {"a symlink to /dev/zero",
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         ": not a regular file"},
        {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         ": not a regular file"},
        {"a symlink to a regular file",
         [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(config().c_str());
        (void)rmdir(config().c_str());
        c.make(config());
        const ConfigRun o = start();
        if (*c.message == '\0')
            EXPECT_EQ(o.status, kLaunched) << o.err;
        else
            expectRefused(o, c.message);
    }
    (void)rmdir(config().c_str());
}

TEST_F(ConfigFile, SizeIsBoundedAtOneMebibyte) {
    const size_t bound = 1 << 20;
    const std::string head = valid() + "#";
    for (size_t size : {bound, bound + 1}) {
        SCOPED_TRACE(size);
        dorxtest::writeFile(config(), head + std::string(size - head.size() - 1, 'x') + "\n");
        const ConfigRun o = start();
        if (size <= bound)
            EXPECT_EQ(o.status, kLaunched) << o.err;
        else
            expectRefused(o, ": larger than 1048576 bytes");
    }
}

// A NUL would cut the value or the variable's name short where the C strings are read.
TEST_F(ConfigFile, NulInAnyStringOrKeyIsAnError) {
    struct Case {
        const char* name;
        std::string toml;
        const char* message;
    };
    const Case cases[] = {
        {"in a variable's value", valid() + "[env]\nA = \"x\\u0000y\"\n",
         ":4:5: env.A: a string holding a NUL character"},
        {"in a variable's name", valid() + "[env]\n\"A\\u0000B\" = \"x\"\n",
         ":4:1: \"env.A\\u0000B\": a key holding a NUL character"},
        {"in the runtime library", "[runtime]\nlibrary = \"/lib\\u0000x\"\n",
         ":2:11: runtime.library: a string holding a NUL character"},
        {"in an argument", valid() + "args = ['a', \"b\\u0000\"]\n",
         ":3:14: runtime.args[1]: a string holding a NUL character"},
        {"in a literal string's escape-free twin", valid() + "[env]\nB = '\\u0000'\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dorxtest::writeFile(config(), c.toml);
        const ConfigRun o = start();
        if (*c.message == '\0')
            EXPECT_EQ(o.status, kLaunched) << o.err;  // a literal string holds "\u0000" as text
        else
            expectRefused(o, c.message);
    }
}

// What the TOML library does not survive, refused before it parses, in one record: keys and
// nesting deep enough to take its recursion past the stack's end, and the non-ASCII characters
// that take its whitespace test into undefined behaviour.
TEST_F(ConfigFile, WhatTheParserDoesNotSurviveIsRefusedBeforeParsing) {
    auto repeated = [](const std::string& part, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; i++)
            text += part;
        return text;
    };
    struct Case {
        const char* name;
        std::string toml;
        const char* message;  // empty: the launch goes on
    };
    const Case cases[] = {
        {"a dotted key of 300000 parts", valid() + "[env]\n" + repeated("a.", 300000) + "a = 'x'\n",
         ":4:64: a key of more than 32 parts"},
        {"a table header of 100000 parts", "[" + repeated("a.", 100000) + "a]\n",
         ":1:65: a key of more than 32 parts"},
        {"quoted parts count too", valid() + "[env]\n" + repeated("'a'.", 40) + "a = 'x'\n",
         ":4:128: a key of more than 32 parts"},
        {"arrays nested 100000 deep", valid() + "args = " + repeated("[", 100000) + "\n",
         ":3:40: nested more than 32 levels deep"},
        {"inline tables nested 100000 deep", valid() + "[env]\nX = " + repeated("{a=", 100000),
         ":4:101: nested more than 32 levels deep"},
        {"dots inside strings and comments are not key parts",
         valid() + "args = ['" + repeated("a.", 100) + "', \"" + repeated(".", 100) + "\"]\n# " +
             repeated(".", 100) + "\n",
         ""},
        {"a non-ASCII character outside a string", valid() + "[env]\n\xd1\x96 = 'x'\n",
         ":4:1: a non-ASCII character outside a string or comment"},
        {"a non-ASCII character after a line-ending backslash",
         valid() + "[env]\nB = \"\"\"x\\\n  \xd1\x96\"\"\"\n",
         ":5:3: a non-ASCII character after a backslash in a multi-line string"},
        {"a non-ASCII character after a backslash and a tab in a multi-line string",
         valid() + "[env]\nB = \"\"\"x\\\t\xd1\x96\"\"\"\n",
         ":4:11: a non-ASCII character after a backslash in a multi-line string"},
        {"a non-ASCII character right after a backslash in a multi-line string",
         valid() + "[env]\nB = \"\"\"x\\\xd1\x96\"\"\"\n",
         ":4:10: a non-ASCII character after a backslash in a multi-line string"},
        {"a non-ASCII character in a bare value that a quote continues",
         valid() + "[env]\nB = 0\"\xd1\x96\"\n",
         ":4:7: a non-ASCII character outside a string or comment"},
        {"non-ASCII characters in strings and comments are fine",
         valid() +
             "[env]\nA = 'caf\xc3\xa9 \xd1\x96'\nB = \"\"\"\xd1\x96\\\n  x\"\"\" # \xd1\x96\n",
         ""},
        {"a table header without a key", "[ = 'x'\n" + valid(),
         ":1:1: a table header without a key"},
        {"an input that breaks the parser's own invariants (a 'T' without a time)",
         valid() + "when = 1979-05-27T/7:32:00\n",
         ":3:19: malformed beyond what the TOML parser handles"},
        {"32 parts are allowed (the parser then finds the key unknown)",
         valid() + "[env]\n" + repeated("a.", 31) + "a = 'x'\n", ":4:1: env: expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dorxtest::writeFile(config(), c.toml);
        const ConfigRun o = start();
        if (*c.message == '\0') {
            EXPECT_EQ(o.status, kLaunched) << o.err;
        } else if (std::string(c.message).find("expected") != std::string::npos) {
            EXPECT_EQ(o.status, 1) << o.err;
            ASSERT_EQ(o.records.size(), 1u) << o.err;
            EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
        } else {
            expectRefused(o, c.message);
        }
    }
}

// A launcher replaced while it starts reads "/proc/self/exe" as "<path> (deleted)"; its
// configuration is still lib/app/<name>.toml.
TEST_F(ConfigFile, ReplacedLauncherStillFindsItsConfiguration) {
    dorxtest::writeFile(config(), valid());
    const std::string upgrade = tmp_ / "upgrade";
    dorxtest::copyFile(APPLAUNCHER_PATH, upgrade, 0755);
    struct Case {
        const char* name;
        std::string replaceWith;
    };
    const Case cases[] = {{"unlinked", ""}, {"replaced by a new file", upgrade}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dorxtest::Start run;
        run.unlinkBeforeExec = true;
        run.replaceWith = c.replaceWith;
        const ConfigRun o = start(run);
        EXPECT_EQ(o.status, kLaunched) << o.err;
        EXPECT_TRUE(o.records.empty()) << o.err;
        dorxtest::copyFile(APPLAUNCHER_PATH, launcher_, 0755);
    }
    // A file whose real name ends in " (deleted)" keeps its name: it has its own configuration.
    const std::string odd = tmp_ / "app/bin/app (deleted)";
    dorxtest::copyFile(APPLAUNCHER_PATH, odd, 0755);
    dorxtest::writeFile(tmp_ / "app/lib/app/app (deleted).toml", "[runtime]\n");
    launcher_ = odd;
    const ConfigRun o = start();
    EXPECT_EQ(o.status, 1) << o.err;
    ASSERT_EQ(o.records.size(), 1u) << o.err;
    EXPECT_NE(o.records[0].find("app (deleted).toml:1:1: [runtime] has no key"), std::string::npos)
        << o.err;
}

}  // namespace
