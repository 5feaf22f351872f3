// Whole launches under memcheck, the launcher's parent and its forked child alike (valgrind
// follows a fork by itself). The stand-in rpm and dpkg are exec'd and therefore run untraced.
// Every process that reaches its end must report no error, and a definitely or indirectly lost
// block counts as an error. Not built with the sanitizers, which do not mix with valgrind.
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

using dorxtest::expectCleanEnd;
using dorxtest::FakeLaunchTest;
using dorxtest::RunResult;

namespace {

struct ProcessLog {
    std::string name;
    std::string text;
};

// Valgrind's logs of one launch: one file per process, named by its pid.
std::vector<ProcessLog> logsIn(const std::string& dir) {
    std::vector<ProcessLog> logs;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, 3, "vg.") == 0)
                logs.push_back({name, dorxtest::readFile(dir + "/" + name)});
        }
        closedir(d);
    }
    return logs;
}

}  // namespace

using ValgrindLaunch = dorxtest::FakeLaunchTest;

TEST_F(ValgrindLaunch, NoErrorAndNoLostBlockInParentOrChild) {
    DORX_REQUIRE(false, VALGRIND_PATH);
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    const std::string malformed = dorxtest::makeImage(tmp_ / "bad", MALFORMED_LAUNCHER_LIB);
    const std::string missing = dorxtest::makeImage(tmp_ / "bare", "");
    const std::string packagedLib = packagedCopy(tmp_ / "elsewhere/lib");

    struct Case {
        const char* name;
        std::string launcher;
        bool packaged;  // stand-in rpm owns the launcher, its library lies elsewhere
        std::vector<std::string> extra;
        int status;
    };
    const Case cases[] = {
        {"default location", launcher, false, {"FAKE_LAUNCHER_ENV=APP_MODE\x1fvalgrind"}, 5},
        {"package branch", launcher, true, {"QUARNEL_DEBUG=true"}, 5},
        {"no launcher library", missing, false, {}, 1},
        {"malformed block", malformed, false, {"HARDENING_BLOCK=lib-outside"}, 1},
        {"launcher library gives no handle",
         launcher,
         false,
         {"FAKE_LAUNCHER_MODE=null-handle"},
         1},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetRecords();
        (void)unlink((tmp_ / "bin/rpm").c_str());
        (void)unlink((tmp_ / "bin/dpkg").c_str());
        if (c.packaged)
            dorxtest::installOwningRpm(tmp_ / "bin", c.launcher, packagedLib);
        const std::string logDir = tmp_ / ("valgrind-" + std::to_string(++serial));
        dorxtest::makeDirs(logDir);

        dorxtest::Start start({VALGRIND_PATH, "--tool=memcheck", "--leak-check=full",
                               "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
                               "--child-silent-after-fork=no", "--trace-children=no",
                               "--log-file=" + logDir + "/vg.%p", c.launcher, "arg"},
                              env(c.extra));
        start.timeoutSeconds = 180;
        RunResult o = dorxtest::launch(tmp_, start);
        expectCleanEnd(o);
        EXPECT_EQ(o.status, c.status) << o.err;

        // The parent and the launcher's child reach their ends under valgrind; the owner
        // queries' forks hand over to rpm or dpkg at exec, or end in _exit when none is found.
        int finished = 0;
        for (const ProcessLog& log : logsIn(logDir)) {
            if (log.text.find("ERROR SUMMARY:") == std::string::npos)
                continue;
            finished++;
            EXPECT_NE(log.text.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos)
                << log.name << ":\n"
                << log.text;
        }
        EXPECT_GE(finished, 2) << "the parent and the child each end with a summary";
    }
}
