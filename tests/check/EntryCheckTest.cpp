// applauncher-check on Python images whose script or module cannot be found: the launch would
// reach the runtime and end there, so the check says so with status 1, without running any of
// the application's code; what is found gives status 0.
#include "ImageTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

class EntryCheck : public dorxtest::ImageTest {};

// Leaves a mark when it runs: no case may run it.
const char kMarking[] = "import os\nopen(os.environ['ENTRY_MARK'], 'w').close()\n";

TEST_F(EntryCheck, AScriptOrModuleThatCannotBeFoundFailsWithoutRunningTheApplication) {
    const std::string root = tmp_ / "app";
    const std::string mark = tmp_ / "ran";
    const std::string library = "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n";
    struct Case {
        const char* name;
        std::string args;      // runtime.args
        std::string sentence;  // empty: the launch would reach QEL_Launch
    };
    const Case cases[] = {
        {"missing module", "['-P', '-m', 'nothere']",
         "the module nothere that the application starts with -m is not on its module search "
         "path: ship it in lib/app/app/ or name its directory in runtime.path"},
        {"submodule of a missing package", "['-m', 'nothere.sub']", "the module nothere "},
        {"missing script", "['-s', '$APPDIR/lib/app/app/gone.py']",
         "the script " + root + "/lib/app/app/gone.py that the application starts does not exist"},
        {"module in the application's directory", "['-P', '-m', 'entry']", ""},
        {"module of the interpreter's library", "['-m', 'json.tool']", ""},
        {"script", "['-s', '$APPDIR/lib/app/app/entry.py']", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = dorxtest::makePythonImage(
            root, "app", library + "args = " + c.args + "\n", {{"entry.py", kMarking}});
        dorxtest::RunOptions options;
        options.env = dorxtest::imageEnv(tmp_ / "empty", {"ENTRY_MARK=" + mark});
        const dorxtest::RunResult r =
            dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
        EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the application ran";
        const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << r.out << r.err;
        // The look-up is the interpreter's, asked through its audit hook in the check's child;
        // a runtime that starts its interpreter by exec is not asked that way.
        if (!report["python"].is_object() || report["python"]["version"].is_null())
            GTEST_SKIP() << "applauncher-check does not ask this runtime's interpreter: "
                         << report["python"].dump();
        if (c.sentence.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(report["failure"].is_null()) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out;
        ASSERT_TRUE(report["failure"].is_object()) << r.out;
        EXPECT_EQ(report["failure"]["step"], "application");
        EXPECT_EQ(report["failure"]["sentence"].get<std::string>().rfind(c.sentence, 0), 0u)
            << report["failure"]["sentence"];
        EXPECT_EQ(report["reachesQelLaunch"], false);
    }
}

}  // namespace
