// The diagnostic log, driven in-process with stderr captured.
#include "DorxLauncherLib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using dorxtest::ScopedEnv;
using dorxtest::StderrCapture;

namespace {

// Builds the start of a record from this process's pid, which fits because the tests call the log
// in their own process. They append base name, line and message and compare the whole captured
// text, so a stray or repeated record fails them too.
std::string recordPrefix() { return "[" + std::to_string(getpid()) + "]: "; }

}  // namespace

TEST(LauncherLog, WritesOneRecordWithPidBaseNameLineAndMessage) {
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    StderrCapture err;
    // The macro passes this file's path (with its directories) and this line.
    const int line = __LINE__ + 1;
    DORX_LOG("DorxLauncherDesc(%s|%d|%s)", "(null)", 0, "/opt/app/lib/libapplauncher.so");

    // The expected number was taken as `__LINE__ + 1`, so the DORX_LOG call has to stay on the
    // very next line. Even a comment put between the two makes this comparison fail by one.
    EXPECT_EQ(err.text(), recordPrefix() + "LogTest.cpp:" + std::to_string(line) +
                              ": DorxLauncherDesc((null)|0|/opt/app/lib/libapplauncher.so)\n");
}

// The near misses each rule out a looser comparison: "True" one that ignores case, "truex" one
// that looks only at the first four characters, "true " one that trims blanks.
TEST(LauncherLog, IsOnOnlyWhenTheSwitchIsExactlyTrue) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"capitals", "TRUE", false},
        {"capitalised", "True", false},
        {"digit", "1", false},
        {"trailing blank", "true ", false},
        {"leading blank", " true", false},
        {"longer word", "truex", false},
        {"false", "false", false},
        {"exactly true", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `std::nullopt` stands for an unset variable, a case apart from one that is set to the
        // empty string.
        ScopedEnv debug("QUARNEL_DEBUG", c.value);
        StderrCapture err;
        dorxLauncherLog("DorxLauncherLib.cpp", 7, "%s", "message");
        EXPECT_EQ(err.text(), c.on ? recordPrefix() + "DorxLauncherLib.cpp:7: message\n" : "");
    }
}

TEST(LauncherLog, ReadsTheSwitchAnewOnEveryCall) {
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    StderrCapture err;
    dorxLauncherLog("a.cpp", 1, "first");
    // The switch changes between calls of one process. A value remembered from the first call
    // would let the second and third records through.
    setenv("QUARNEL_DEBUG", "false", 1);
    dorxLauncherLog("a.cpp", 2, "second");
    unsetenv("QUARNEL_DEBUG");
    dorxLauncherLog("a.cpp", 3, "third");
    setenv("QUARNEL_DEBUG", "true", 1);
    dorxLauncherLog("a.cpp", 4, "fourth");

    EXPECT_EQ(err.text(),
              recordPrefix() + "a.cpp:1: first\n" + recordPrefix() + "a.cpp:4: fourth\n");
}

TEST(LauncherLog, PrintsTheBaseNameOfTheSourcePath) {
    struct Case {
        const char* path;
        const char* baseName;
    };
    const Case cases[] = {
        {"LinuxLauncher.cpp", "LinuxLauncher.cpp"},
        {"linux/native/applauncher/LinuxLauncher.cpp", "LinuxLauncher.cpp"},
        {"/abs/src/Dorx.Launcher.cpp", "Dorx.Launcher.cpp"},
        {"dir//File.cpp", "File.cpp"},
        {"dir/", ""},  // the record goes on with ':' right after "]: "
        {"/", ""},
        {"", ""},
    };
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A capture for each case keeps the text down to one record. For "dir/" nothing follows
        // the last slash, so the record reads "[pid]: :12: m".
        StderrCapture err;
        dorxLauncherLog(c.path, 12, "m");
        EXPECT_EQ(err.text(), recordPrefix() + c.baseName + ":12: m\n");
    }
}

TEST(LauncherLog, WritesAnArgumentHoldingConversionsVerbatim) {
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    const std::string texts[] = {"%s %n", "%n%n%n%n", "100% done: %d%%",
                                 "/tmp/%s%n/lib.so: not found"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        StderrCapture err;
        // The text goes in as an argument to "%s". If the finished message were used as a format
        // again, "%n" would write through a pointer that nobody passed.
        dorxLauncherLog("x.cpp", 3, "%s", text.c_str());
        EXPECT_EQ(err.text(), recordPrefix() + "x.cpp:3: " + text + "\n");
    }
}

TEST(LauncherLog, KeepsErrnoWhetherOnOffOrFailingToWrite) {
    struct Case {
        const char* name;
        const char* debug;
        bool unwritableStderr;  // every write to stderr fails with EBADF
    };
    const Case cases[] = {
        {"off", "false", false},
        {"on", "true", false},
        {"on, stderr refuses writes", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv debug("QUARNEL_DEBUG", c.debug);
        StderrCapture err;
        int savedStderr = -1;
        if (c.unwritableStderr) {
            // The captured stderr is saved before dup2 replaces it. The replacement is open for
            // reading only, so a write to it fails with EBADF, which would show in errno if the
            // log let it through.
            savedStderr = dup(STDERR_FILENO);
            int readOnly = open("/dev/null", O_RDONLY);
            ASSERT_GE(readOnly, 0);
            ASSERT_GE(dup2(readOnly, STDERR_FILENO), 0);
            close(readOnly);
        }
        errno = ENOTRECOVERABLE;
        dorxLauncherLog("y.cpp", 5, "%s", "text");
        // errno is copied at once, because the dup2 and close that put stderr back may change it.
        const int after = errno;
        if (savedStderr >= 0) {
            dup2(savedStderr, STDERR_FILENO);
            close(savedStderr);
        }
        EXPECT_EQ(after, ENOTRECOVERABLE);
    }
}
