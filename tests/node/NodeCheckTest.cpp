// applauncher-check on a Node.js application: the runtime describes itself, and what it says is
// what the application then sees, while none of the application's code, its preloaded modules
// included, runs for the check; a missing script or preloaded module is the launch's failure.
#include "CheckView.h"
#include "NodeTestSupport.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

using checktest::viewValues;
using json = nlohmann::json;
using dorxtest::NodeConfig;
using dorxtest::RunResult;

namespace {

class NodeCheck : public dorxtest::NodeTest {
protected:
    json check(const std::string& launcher, const std::vector<std::string>& args, int* status) {
        dorxtest::RunOptions options;
        options.env = env();
        std::vector<std::string> argv{APPLAUNCHER_CHECK_PATH, "--json", launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult raw = dorxtest::run(argv, options);
        *status = raw.status;
        const json report = json::parse(raw.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << raw.out << raw.err;
        return report;
    }
};

TEST_F(NodeCheck, ShowsNodeAsTheApplicationSeesIt) {
    const std::string root = tmp_ / "img";
    const std::string marker = tmp_ / "ran";
    const std::string mark =
        "require('fs').appendFileSync(process.env.SHOW_MARKER, "
        "require('path').basename(__filename) + '\\n');\n";
    NodeConfig config;
    config.args = {"-r", "mark", "$APPDIR/lib/app/app/show.js"};
    config.path = {"$APPDIR/lib/app/app/vendor"};
    config.env = "SHOW_MARKER = '" + marker + "'\n";
    const std::string launcher = dorxtest::makeNodeImage(
        root, "app", config,
        {{"vendor/mark/index.js", mark},
         {"show.js", mark + "console.log(process.execPath);\n"
                            "for (const dir of require.resolve.paths('x')) console.log(dir);\n"}});
    int status = 0;
    const json report = check(launcher, {"arg"}, &status);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the application's code ran";
    ASSERT_EQ(status, 0) << report.dump();
    EXPECT_EQ(report["runtime"]["describes"], true);
    const json& view = report["view"];
    EXPECT_EQ(view["status"], 0) << view.dump();
    EXPECT_TRUE(viewValues(view, "problem").empty()) << view.dump();
    EXPECT_EQ(viewValues(view, "interpreter"), std::vector<std::string>{dorxtest::kNode});
    const std::vector<std::string> words = viewValues(view, "command line");
    ASSERT_EQ(words.size(), 7u) << view.dump();
    EXPECT_EQ(words[1], "--require");
    EXPECT_EQ(std::vector<std::string>(words.begin() + 3, words.end()),
              (std::vector<std::string>{"-r", "mark", root + "/lib/app/app/show.js", "arg"}));

    // The launch itself: the same executable and search path, and now the code runs.
    const RunResult real = launch({launcher, "arg"});
    ASSERT_EQ(real.status, 0) << real.err;
    const std::vector<std::string> seen = dorxtest::lines(real.out);
    ASSERT_GT(seen.size(), 2u);
    EXPECT_EQ(seen[1], root + "/lib/app/app/vendor");
    EXPECT_EQ(viewValues(view, "executable"), std::vector<std::string>{seen[0]});
    EXPECT_EQ(viewValues(view, "module search path"),
              std::vector<std::string>(seen.begin() + 1, seen.end()));
    EXPECT_EQ(dorxtest::readFile(marker), "index.js\nshow.js\n");
    EXPECT_EQ(viewValues(view, "version"),
              std::vector<std::string>{dorxtest::lines(direct({"--version"}).out).at(0)});
}

// What would stop the launch before the application's first line, a script or a preloaded
// module that is not there or a runtime.entry the runtime refuses, is the launch's failure in
// the check, while a script or module that is there is none.
TEST_F(NodeCheck, WhatWouldStopTheLaunchIsItsFailure) {
    const std::string app = "$APPDIR/lib/app/app/";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string sentence;    // what the failure's sentence holds; "" for none
        std::string entry = "";  // runtime.entry; none when empty
    };
    const Case cases[] = {
        {"missing script",
         {app + "gone.js"},
         "the script " + (tmp_ / "img-0") +
             "/lib/app/app/gone.js that the application starts does not exist"},
        {"missing module",
         {"--require", "no-such-module", app + "run.js"},
         "the module no-such-module that the application preloads is in no directory of the "
         "module search path"},
        {"missing module given with =",
         {"--import=@scope/gone", app + "run.js"},
         "the module @scope/gone that"},
        {"module in runtime.path", {"-r", "own", app + "run.js"}, ""},
        // node looks for a preloaded module from the working directory, not the script's.
        {"module beside the script", {"-r", "beside", app + "run.js"}, "the module beside that"},
        {"a built-in, -e", {"-r", "node:fs", "-e", "1"}, ""},
        {"-- before the script", {"--", app + "run.js"}, ""},
        {"runtime.entry",
         {},
         "runtime.entry: the Node.js runtime calls no entry point",
         "app:main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeConfig config;
        config.args = c.args;
        config.path = {"$APPDIR/lib/app/app/lib"};
        config.entry = c.entry;
        const std::string launcher =
            dorxtest::makeNodeImage(tmp_ / ("img-" + std::to_string(&c - cases)), "app", config,
                                    {{"run.js", "console.log(1);\n"},
                                     {"lib/own/index.js", "\n"},
                                     {"node_modules/beside/index.js", "\n"}});
        int status = 0;
        const json report = check(launcher, {}, &status);
        if (c.sentence.empty()) {
            EXPECT_EQ(status, 0) << report.dump();
            EXPECT_TRUE(report["failure"].is_null()) << report.dump();
            EXPECT_EQ(launch({launcher}).status, 0);
            continue;
        }
        EXPECT_EQ(status, 1) << report.dump();
        EXPECT_EQ(report["failure"]["step"], "application") << report.dump();
        // Placed at the argument that names it: the script, or the word after -r; or at the
        // setting.
        const std::vector<std::string> kind = viewValues(report["view"], "problem kind");
        const std::vector<std::string> argument = viewValues(report["view"], "problem argument");
        const std::vector<std::string> setting = viewValues(report["view"], "problem setting");
        ASSERT_EQ(kind.size(), 1u) << report.dump();
        if (!c.entry.empty()) {
            EXPECT_EQ(kind[0], "setting");
            EXPECT_EQ(setting, std::vector<std::string>{"runtime.entry"}) << report.dump();
            EXPECT_TRUE(argument.empty()) << report.dump();
        } else {
            ASSERT_EQ(argument.size(), 1u) << report.dump();
            EXPECT_EQ(kind[0], c.args.size() == 1 ? "script" : "module");
            EXPECT_EQ(argument[0], c.args.size() == 1 ? "1" : c.args.size() == 2 ? "1" : "2");
        }
        EXPECT_NE(report["failure"]["sentence"].get<std::string>().find(c.sentence),
                  std::string::npos)
            << report.dump();
        // The launch itself ends at once, with node's own message.
        EXPECT_NE(launch({launcher}).status, 0);
    }
}

}  // namespace
