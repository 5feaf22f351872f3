// The Node.js runtime end to end: real images started by the real launcher, library and runtime,
// beside /usr/bin/node running the same command line: exit statuses and signals, what the
// application and its children see of themselves, where runtime.path goes, isolation from the
// user's NODE_* and the other variables node reads, and the line of a launch that cannot start.
#include "NodeTestSupport.h"

#include <csignal>

using dorxtest::kNode;
using dorxtest::NodeConfig;
using dorxtest::RunResult;
using dorxtest::sameRun;

namespace {

NodeConfig withArgs(std::vector<std::string> args) {
    NodeConfig config;
    config.args = std::move(args);
    return config;
}

class NodeRuntime : public dorxtest::NodeTest {};

// How a program ends, through the launcher and under node, with and without the preload.
TEST_F(NodeRuntime, ExitStatusAndSignalsAreNodesOwn) {
    const std::string script = tmp_ / "script.js";
    dorxtest::writeFile(script,
                        "console.log('args', process.argv.slice(2).join(' '));\n"
                        "process.exitCode = Number(process.argv[2] || 0);\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;  // -1: ended by `signal`
        int signal;
    };
    const Case cases[] = {
        {"falls off the end", {"-e", "console.log(1)"}, 0, 0},
        {"throw", {"-e", "throw new Error('gone')"}, 1, 0},
        {"process.exit(3)", {"-e", "process.exit(3)"}, 3, 0},
        {"a bad option", {"--no-such-option", "-e", "0"}, 9, 0},
        {"SIGINT",
         {"-e", "process.kill(process.pid, 'SIGINT'); setTimeout(() => {}, 5000)"},
         -1,
         SIGINT},
        {"SIGTERM handled, then exit",
         {"-e",
          "process.on('SIGTERM', () => { console.log('term'); process.exit(7) });"
          "process.kill(process.pid, 'SIGTERM'); setTimeout(() => {}, 5000)"},
         7,
         0},
        {"abort", {"-e", "process.abort()"}, -1, SIGABRT},
        {"a syntax error", {"-e", "1 +;"}, 1, 0},
        {"a missing script", {tmp_ / "missing.js"}, 1, 0},
        {"a script and its arguments", {script, "11", "two"}, 11, 0},
        {"the program on standard input", {"-", "a"}, 0, 0},
        {"-p", {"-p", "6 * 7"}, 0, 0},
    };
    for (const bool preloaded : {false, true}) {
        NodeConfig config;
        if (preloaded)
            config.path = {tmp_ / "mods"};
        dorxtest::makeDirs(tmp_ / "mods");
        const std::string launcher = image(preloaded ? "exit-path" : "exit", config);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (preloaded ? ", with runtime.path" : ""));
            std::vector<std::string> argv{launcher};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const std::string input = "console.log('stdin', process.argv.slice(2));\n";
            const RunResult launched = launch(argv, {}, input);
            const RunResult expected = direct(c.args, {}, input);
            EXPECT_EQ(expected.status, c.status) << expected.err;
            EXPECT_EQ(expected.signal, c.signal);
            EXPECT_TRUE(sameRun(launched, expected, kNode));
        }
    }
}

// What the application and the node children it starts see of themselves: arguments,
// executable, node's own options, the environment. With a runtime.path its preload is loaded,
// and shows nowhere.
TEST_F(NodeRuntime, TheApplicationAndItsChildrenSeeNodeAsNodeShowsIt) {
    const std::string script = tmp_ / "me.js";
    dorxtest::writeFile(
        script,
        "const cp = require('child_process');\n"
        "const { Worker } = require('worker_threads');\n"
        "const who = process.env.WHO || 'main';\n"
        "const env = Object.keys(process.env).filter((k) => !k.startsWith('DORX_PACKAGE'))\n"
        "  .sort().map((k) => k + '=' + process.env[k]).join(' ');\n"
        "console.log(who, JSON.stringify([process.argv, process.argv0, process.execPath,\n"
        "  process.execArgv, require('fs').readlinkSync('/proc/self/exe'), env]));\n"
        "if (who === 'main') {\n"
        "  const w = new Worker(__filename, { argv: ['w'], env: { WHO: 'worker' } });\n"
        "  w.on('exit', () => cp.fork(__filename, ['f'], { env: { ...process.env, WHO: 'fork' } "
        "})\n"
        "    .on('exit', () => process.stdout.write(cp.execFileSync(process.execPath,\n"
        "      [__filename, 's'], { env: { ...process.env, WHO: 'spawn' } }))));\n"
        "}\n");
    dorxtest::makeDirs(tmp_ / "mods");
    struct Case {
        const char* name;
        NodeConfig config;
        std::vector<std::string> args;
    };
    NodeConfig withPath;
    withPath.path = {tmp_ / "mods"};
    const Case cases[] = {
        {"a script", {}, {script, "one", "two words", ""}},
        {"a script, with runtime.path", withPath, {script, "x"}},
        {"node's options, with runtime.path", withPath, {"--no-warnings", "--", script, "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = image("self-" + std::to_string(&c - cases), c.config);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = launch(argv, {"APP_VALUE=v"});
        const RunResult expected = direct(c.args, {"APP_VALUE=v"});
        EXPECT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(dorxtest::lines(expected.out).size(), 4u) << expected.out;
        EXPECT_TRUE(sameRun(launched, expected, kNode));
    }
}

// runtime.path reaches require() of a bare name in the application and its workers, before the
// node_modules directories above the script, and leaves relative names, built-ins and ESM
// imports to node; fork() and spawned children start without it, as node's own children do.
TEST_F(NodeRuntime, RuntimePathReachesRequireInTheProcessAndItsWorkers) {
    const std::string mods = tmp_ / "mods";
    const std::string app = tmp_ / "app";
    dorxtest::writeTree(mods + "/shared/index.js", "module.exports = 'runtime.path';\n");
    dorxtest::writeTree(mods + "/only/package.json", "{\"main\": \"main.js\"}\n");
    dorxtest::writeTree(mods + "/only/main.js", "module.exports = 'only in runtime.path';\n");
    dorxtest::writeTree(mods + "/fs/index.js", "module.exports = 'not the built-in';\n");
    dorxtest::writeTree(app + "/node_modules/shared/index.js", "module.exports = 'beside';\n");
    dorxtest::writeTree(app + "/node_modules/esm/index.js", "module.exports = 'esm beside';\n");
    dorxtest::writeTree(app + "/shared.js", "module.exports = 'relative';\n");
    const std::string probe =
        "const who = require('worker_threads').isMainThread ? (process.argv[2] || 'main') :"
        " 'worker';\n"
        "const get = (n) => { try { return String(require(n)); } catch (e) { return e.code; } };\n"
        "const fsKind = typeof require('fs').readFileSync;\n"
        "console.log(who, get('shared'), get('only'), get('./shared'), fsKind,"
        " JSON.stringify(process.execArgv));\n";
    dorxtest::writeTree(app + "/probe.js",
                        probe +
                            "if (who === 'main') {\n"
                            "  const { Worker } = require('worker_threads');\n"
                            "  const cp = require('child_process');\n"
                            "  new Worker(__filename).on('exit', () =>\n"
                            "    new Worker(__filename, { execArgv: [] }).on('exit', () =>\n"
                            "      cp.fork(__filename, ['fork']).on('exit', () =>\n"
                            "        process.stdout.write(cp.execFileSync(process.execPath,\n"
                            "          [__filename, 'spawn'])))));\n"
                            "}\n");
    dorxtest::writeTree(app + "/probe.mjs",
                        "import esm from 'esm';\nimport { createRequire } from 'module';\n"
                        "const require = createRequire(import.meta.url);\n"
                        "let shared; try { shared = await import('only'); } catch (e) {"
                        " shared = e.code; }\n"
                        "console.log(esm, require('only'), shared);\n");
    NodeConfig config;
    config.path = {mods};
    const std::string launcher = image("path", config);

    const RunResult cjs = launch({launcher, app + "/probe.js"});
    EXPECT_EQ(cjs.status, 0) << cjs.err;
    EXPECT_EQ(cjs.out,
              "main runtime.path only in runtime.path relative function []\n"
              "worker runtime.path only in runtime.path relative function []\n"
              // A worker started without node's options runs no preload, as documented.
              "worker beside MODULE_NOT_FOUND relative function []\n"
              "fork beside MODULE_NOT_FOUND relative function []\n"
              "spawn beside MODULE_NOT_FOUND relative function []\n")
        << cjs.err;
    // The children are node's own: plain node gives them the same.
    const RunResult plain = direct({app + "/probe.js", "fork"});
    EXPECT_EQ(plain.out, "fork beside MODULE_NOT_FOUND relative function []\n") << plain.err;

    const RunResult esm = launch({launcher, app + "/probe.mjs"});
    EXPECT_EQ(esm.status, 0) << esm.err;
    EXPECT_EQ(esm.out, "esm beside only in runtime.path ERR_MODULE_NOT_FOUND\n") << esm.err;
}

// The user's NODE_* variables and the others node reads reach neither the application nor its
// children unless the packager inherits the environment; those of [env] are the packager's.
// NODE_EXTRA_CA_CERTS, which only adds certificates the user trusts, is kept.
TEST_F(NodeRuntime, UsersNodeVariablesAreRemovedUnlessInherited) {
    const std::string evil = tmp_ / "evil";
    const std::string marker = tmp_ / "marker";
    dorxtest::writeTree(evil + "/evil.js",
                        "require('fs').appendFileSync('" + marker + "', 'evil\\n');\n");
    dorxtest::writeTree(evil + "/shadow/index.js", "module.exports = 'shadow';\n");
    const std::string program =
        "let s; try { s = require('shadow'); } catch (e) { s = e.code; }\n"
        "const names = /^(NODE_|UV_|OPENSSL_|ICU_|FORCE_COLOR$|NO_COLOR$)/;\n"
        "const seen = Object.keys(process.env).filter((k) => names.test(k)).sort();\n"
        "console.log(s, seen.join(' '), process.execArgv.length);\n"
        "process.stdout.write(require('child_process').execFileSync(process.execPath, ['-e',\n"
        "  'console.log(\"child\", Object.keys(process.env).filter((k) => /^NODE_/.test(k))'\n"
        "  + '.sort().join(\" \"))']));\n";
    const std::vector<std::string> hostile = {"NODE_OPTIONS=--require " + evil + "/evil.js",
                                              "NODE_PATH=" + evil,
                                              "NODE_EXTRA_CA_CERTS=/nonexistent/ca.pem",
                                              "NODE_PENDING_DEPRECATION=1",
                                              "UV_THREADPOOL_SIZE=1",
                                              "OPENSSL_CONF=" + evil + "/openssl.cnf",
                                              "OPENSSL_CONF_INCLUDE=" + evil,
                                              "ICU_TIMEZONE_FILES_DIR=" + evil,
                                              "FORCE_COLOR=1"};
    struct Case {
        const char* name;
        NodeConfig config;
        std::vector<std::string> directEnv;  // what /usr/bin/node must be given to match
    };
    NodeConfig withEnv = withArgs({"-e", program});
    withEnv.env = "NODE_PATH = '" + evil + "'\nUV_THREADPOOL_SIZE = '1'\n";
    NodeConfig inherited = withArgs({"-e", program});
    inherited.inherit = "true";
    NodeConfig notInherited = withArgs({"-e", program});
    notInherited.inherit = "false";
    const std::vector<std::string> kept = {"NODE_EXTRA_CA_CERTS=/nonexistent/ca.pem"};
    const Case cases[] = {
        {"isolated", withArgs({"-e", program}), kept},
        // The packager's own variables reach node and its children.
        {"[env]", withEnv, {kept[0], "NODE_PATH=" + evil, "UV_THREADPOOL_SIZE=1"}},
        {"inherited", inherited, hostile},
        {"not inherited", notInherited, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = image("iso-" + std::to_string(&c - cases), c.config);
        const RunResult launched = launch({launcher}, hostile);
        const RunResult expected = direct({"-e", program}, c.directEnv);
        EXPECT_TRUE(sameRun(launched, expected, kNode));
    }
    // The inherited case really was hostile: the comparison above is not trivially equal.
    (void)unlink(marker.c_str());
    const RunResult shadowed = direct({"-e", program}, hostile);
    EXPECT_EQ(dorxtest::lines(shadowed.out).at(0).substr(0, 7), "shadow ") << shadowed.out;
    EXPECT_EQ(dorxtest::readFile(marker), "evil\nevil\n");
}

// A launch the runtime cannot start says why in one line, whatever QUARNEL_DEBUG says, and ends
// with status 1 (runtime.entry among them: node would read its script from standard input);
// runtime.home names the node that runs.
TEST_F(NodeRuntime, RuntimeHomeAndTheLineOfALaunchThatCannotStart) {
    const std::string home = tmp_ / "home";
    dorxtest::makeDirs(home + "/bin");
    ASSERT_EQ(symlink(kNode, (home + "/bin/node").c_str()), 0);
    NodeConfig withHome = withArgs({"-p", "process.version"});
    withHome.home = home;
    const RunResult ran = launch({image("home", withHome)});
    EXPECT_TRUE(sameRun(ran, direct({"-p", "process.version"}), kNode));

    struct Case {
        const char* name;
        std::string library;
        std::string home;  // runtime.home; none when empty
        std::string where, what;
        std::string entry = "";  // runtime.entry, which stands only without runtime.args
    };
    const Case cases[] = {
        {"missing interpreter", MISSING_NODE_RUNTIME_LIB, "", "/nonexistent/bin/node",
         "No such file or directory"},
        {"runtime.home without bin/node", NODE_RUNTIME_LIB, tmp_ / "empty-home",
         tmp_ / "empty-home/bin/node", "No such file or directory"},
        {"runtime.entry", NODE_RUNTIME_LIB, "", "runtime.entry",
         "the Node.js runtime calls no entry point: runtime.args name the script", "app:main"},
    };
    dorxtest::makeDirs(tmp_ / "empty-home");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeConfig config = c.entry.empty() ? withArgs({"-e", "console.log(1)"}) : NodeConfig{};
        config.library = c.library;
        config.home = c.home;
        config.entry = c.entry;
        const std::string launcher = image("cannot-" + std::to_string(&c - cases), config);
        const RunResult r = launch({launcher}, {}, "console.log(2)\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "app: " + c.where + ": " + c.what + "; run applauncher-check " + launcher +
                             " for details\n");
    }
}

}  // namespace
