// examples/prettier and examples/markdownlint-cli2 as outside projects meet the kit: configured
// from the installed kit alone (their packages fetched from the npm registry at the versions
// and hashes of their lock files), packaged by CPack, checked by lintian and rpmlint, and their
// .deb installed into a private dpkg database and run beside the same program under node. These
// tests need the npm registry: without it they skip, saying so (in the ci-* presets they fail).
#include "NodeTestSupport.h"
#include "PackageDatabases.h"

#include <cctype>
#include <unistd.h>

using dorxtest::RunOptions;
using dorxtest::RunResult;
using dorxtest::runTool;

namespace {

struct Example {
    const char* dir;      // under examples/
    const char* package;  // its package name and command
    const char* version;
    const char* script;  // the program node runs, under lib/app/ of the image
};

constexpr Example kPrettier = {"prettier", "dorx-prettier", "3.10.3",
                               "prettier/node_modules/prettier/bin/prettier.cjs"};
constexpr Example kMarkdownlint = {
    "markdownlint-cli2", "dorx-markdownlint-cli2", "0.22.1",
    "markdownlint-cli2/node_modules/markdownlint-cli2/markdownlint-cli2-bin.mjs"};

// One invocation: the arguments, standard input, and the status the program ends with.
struct Invocation {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    bool intoHead = false;  // its output piped into `head -c 300`
};

class NodeExample : public dorxtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // npm gets a cache of this test's own: tests run side by side, and one removing a
        // shared cache while another's npm wrote to it failed the other's probe.
        static const bool reachable = [this] {
            RunOptions options;
            options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "HOME=/nonexistent"};
            options.timeoutSeconds = 60;
            return access("/usr/bin/npm", X_OK) == 0 &&
                   dorxtest::run({"/usr/bin/npm", "view", "--cache", tmp_ / "npm-probe",
                                  "prettier@3.10.3", "version"},
                                 options)
                           .out == "3.10.3\n";
        }();
        if (!reachable)
            DORX_MISSING_PREREQUISITE() << "needs npm and the npm registry, which it cannot reach";
    }

    // The kit installed from the product's build, `example` configured against it only (npm
    // fetching its packages) and built, and its `generator` package made for the root `root`.
    void buildPackage(const Example& example, const std::string& generator,
                      const std::string& root) {
        const std::string kit = tmp_ / "kit";
        const std::string build = tmp_ / ("build-" + std::string(example.dir));
        const std::vector<std::string> env = {"HOME=" + tmp_.path()};
        if (access(kit.c_str(), F_OK) != 0) {
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component",
                                 "sdk", "--prefix", kit}));
        }
        if (access(build.c_str(), F_OK) != 0) {
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "-S",
                                 std::string(DORX_SOURCE_DIR) + "/examples/" + example.dir, "-B",
                                 build, "-DCMAKE_PREFIX_PATH=" + kit},
                                env));
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", build}, env));
        }
        ASSERT_TRUE(
            runTool({DORX_CPACK_COMMAND, "--config", build + "/CPackConfig.cmake", "-G", generator,
                     "-B", tmp_ / "out", "-D", "CPACK_PACKAGING_INSTALL_PREFIX=" + root},
                    env));
    }

    // A tool's whole output with the system's PATH, its home and temporary files in the test's
    // directory; its status in `status`.
    std::string tool(const std::vector<std::string>& argv, int* status = nullptr) {
        RunOptions options;
        dorxtest::makeDirs(tmp_ / "tools");
        options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "LC_ALL=C",
                       "HOME=" + (tmp_ / "tools"), "TMPDIR=" + (tmp_ / "tools")};
        const RunResult r = dorxtest::run(argv, options);
        if (status != nullptr)
            *status = r.status;
        return r.out + r.err;
    }

    // `argv` run in the directory `work`, its output piped into head when asked, with `path`
    // as PATH.
    RunResult runIn(const std::string& work, const std::string& path, std::vector<std::string> argv,
                    const Invocation& call) {
        const std::string shell = call.intoHead ? "cd \"$0\" && \"$@\" | /usr/bin/head -c 300"
                                                : "cd \"$0\" && exec \"$@\"";
        argv.insert(argv.begin(), {"/bin/sh", "-c", shell, work});
        argv.insert(argv.end(), call.args.begin(), call.args.end());
        RunOptions options;
        options.env = dorxtest::imageEnv(path);
        options.input = call.input;
        return dorxtest::run(argv, options);
    }

    // The example's .deb installed into a private database, each invocation run by its command
    // and by node on the same program; both end alike, byte for byte.
    void compareWithNode(const Example& example, const std::vector<Invocation>& calls) {
        const std::string root = tmp_ / "root";
        ASSERT_NO_FATAL_FAILURE(buildPackage(example, "DEB", root));
        const std::string deb =
            tmp_ / ("out/" + std::string(example.package) + "_" + example.version + "-1_amd64.deb");
        const std::string depends = tool({"/usr/bin/dpkg-deb", "-f", deb, "Depends"});
        EXPECT_EQ(depends.rfind("nodejs, ", 0), 0u) << depends;
        dorxtest::PackageManagers managers(tmp_ / "pm");
        managers.dpkg({"--force-depends", "-i", deb});
        const std::string command = root + "/usr/bin/" + example.package;
        const std::string script =
            root + "/opt/" + example.package + "/lib/app/" + std::string(example.script);
        for (const Invocation& call : calls) {
            SCOPED_TRACE(call.name);
            const RunResult launched = runIn(tmp_ / "work", managers.bin(), {command}, call);
            const RunResult expected =
                runIn(tmp_ / "work", tmp_ / "empty", {dorxtest::kNode, script}, call);
            EXPECT_EQ(expected.status, call.status) << expected.out << expected.err;
            EXPECT_TRUE(dorxtest::sameRun(launched, expected, "node"));
        }
    }

    // The files the invocations work on, in tmp_/work.
    void writeWork(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, content] : files)
            dorxtest::writeTree(tmp_ / ("work/" + name), content);
        dorxtest::makeDirs(tmp_ / "empty");
    }
};

// `times` lines of `line`, each with its number in place of every "%".
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; i++) {
        std::string numbered = line;
        for (size_t at; (at = numbered.find('%')) != std::string::npos;)
            numbered.replace(at, 1, std::to_string(i));
        text += numbered + "\n";
    }
    return text;
}

TEST_F(NodeExample, PrettierFromTheInstalledKitRunsAsUnderNode) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/objcopy");
    const std::string unformatted = "const a = {b:1,\n  c: [1,2,3]}\nfunction f( x ){return x}\n";
    writeWork({{"good.js", "const a = { b: 1 };\n"},
               {"bad.js", unformatted},
               {"broken.js", "const = ;\n"},
               {"caf\xe9.js", unformatted},
               {"doc.md", "# Title\n\n* one\n* two\n"},
               {"big.js", repeated("let v% = {key:%}", 20000)}});
    compareWithNode(
        kPrettier,
        {{"--version", {"--version"}, "", 0},
         {"--help", {"--help"}, "", 0},
         {"a formatted file", {"good.js"}, "", 0},
         {"--check on a formatted file", {"--check", "good.js"}, "", 0},
         {"--check on an unformatted file", {"--check", "bad.js"}, "", 1},
         {"an unformatted file", {"bad.js"}, "", 0},
         {"a syntax error", {"broken.js"}, "", 2},
         {"a missing file", {"missing.js"}, "", 2},
         {"an unknown option", {"--no-such-option", "good.js"}, "", 0},
         {"standard input", {"--stdin-filepath", "x.ts"}, "let x:number=1\n", 0},
         {"JSON on standard input", {"--parser", "json"}, "{\"a\":[1,2,{\"b\":null}]}", 0},
         // prettier finds no file of a name that is not UTF-8, under node too.
         {"a non-UTF-8 file name", {"caf\xe9.js"}, "", 2},
         {"Markdown", {"doc.md"}, "", 0},
         {"a large input piped into head", {"big.js"}, "", 0, true},
         {"a large input, --check", {"--check", "big.js"}, "", 1}});
}

TEST_F(NodeExample, MarkdownlintFromTheInstalledKitRunsAsUnderNode) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/objcopy");
    const std::string bad = "# Title\n\ntext  \n#bad\n* item\n";
    writeWork({{"good.md", "# Title\n\nSome text.\n"},
               {"bad.md", bad},
               {"caf\xe9.md", bad},
               {"docs/one.md", bad},
               {"docs/two.md", "# Two\n"},
               {"custom.jsonc", "{ \"config\": { \"MD018\": false } }\n"},
               {"big.md", "# Big\n\n" + repeated("#heading % without a space", 8000)}});
    compareWithNode(kMarkdownlint,
                    {{"--help", {"--help"}, "", 2},
                     {"a clean file", {"good.md"}, "", 0},
                     {"errors", {"bad.md"}, "", 1},
                     {"a missing file", {"missing.md"}, "", 0},
                     {"standard input", {"-"}, bad, 1},
                     // markdownlint-cli2 finds no file of a name that is not UTF-8, under node too.
                     {"a non-UTF-8 file name", {"caf\xe9.md"}, "", 0},
                     {"a glob", {"docs/*.md"}, "", 1},
                     {"a configuration file", {"--config", "custom.jsonc", "bad.md"}, "", 1},
                     {"--no-globs", {"--no-globs", "bad.md"}, "", 1},
                     {"a large input", {"big.md"}, "", 1},
                     {"a large input piped into head", {"big.md"}, "", 0, true}});
}

// lintian (pedantic) and rpmlint find nothing beyond the kit's overrides; the .rpm requires
// /usr/bin/node and holds the runtime's preload beside it and the package.json that fixes the
// scripts' module type.
TEST_F(NodeExample, PackagesPassTheDistributionsChecks) {
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/rpm", "/usr/bin/dpkg-deb",
                 "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild", "/usr/bin/objcopy");
    for (const Example& example : {kPrettier, kMarkdownlint}) {
        SCOPED_TRACE(example.package);
        ASSERT_NO_FATAL_FAILURE(buildPackage(example, "DEB", "/"));
        ASSERT_NO_FATAL_FAILURE(buildPackage(example, "RPM", "/"));
        const std::string name = example.package;
        int status = -1;
        const std::string lintian =
            tool({"/usr/bin/lintian", "--pedantic", "--fail-on", "error,warning,info,pedantic",
                  tmp_ / ("out/" + name + "_" + example.version + "-1_amd64.deb")},
                 &status);
        EXPECT_EQ(status, 0) << lintian;
        const std::string rpm = tmp_ / ("out/" + name + "-" + example.version + "-1.x86_64.rpm");
        const std::string rpmlint = tool({"/usr/bin/rpmlint", "-c",
                                          tmp_ / ("build-" + std::string(example.dir) +
                                                  "/applauncher-" + name + "/rpmlint.toml"),
                                          rpm},
                                         &status);
        EXPECT_EQ(status, 0) << rpmlint;
        EXPECT_NE(rpmlint.find("0 errors, 0 warnings"), std::string::npos) << rpmlint;
        const std::string required = tool({"/usr/bin/rpm", "-qp", "--requires", rpm});
        EXPECT_NE(required.find("/usr/bin/node\n"), std::string::npos) << required;
        const std::string files = tool({"/usr/bin/rpm", "-qlp", rpm});
        for (const char* file :
             {"/lib/libqelnode.so", "/lib/libqelnode-require.cjs", "/lib/app/package.json"})
            EXPECT_NE(files.find("/opt/" + name + file + "\n"), std::string::npos) << files;
    }
}

}  // namespace

namespace {

// RUNTIME node in a project of the test's own, built from the installed kit (no registry
// needed): the image gets the runtime's preload and a package.json that fixes its scripts'
// module type, and a handed-over tree's links are checked when the project is configured.
class NodeKit : public dorxtest::NodeTest {};

TEST_F(NodeKit, ImagesGetThePreloadAndATypeAndTreesLinksAreChecked) {
    const std::string kit = tmp_ / "kit";
    ASSERT_TRUE(runTool(
        {DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component", "sdk", "--prefix", kit}));
    const std::string project = tmp_ / "project";
    dorxtest::writeTree(
        project + "/CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(dorx-nodetree LANGUAGES NONE)\n"
        "find_package(applauncher 1.0 CONFIG REQUIRED)\n"
        "applauncher_add_package(NAME dorx-nodetree VERSION 1.0 SUMMARY \"A tree\"\n"
        "  DESCRIPTION \"A tree.\" MAINTAINER \"m <m@example.org>\" LICENSE MIT\n"
        "  COPYRIGHT copyright CHANGELOG changelog LAUNCHER app RUNTIME node\n"
        "  CONFIG app.toml DIRECTORIES tree)\n");
    dorxtest::writeTree(project + "/copyright",
                        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
                        "\n\nFiles: *\nCopyright: 2027 m\nLicense: MIT\n");
    dorxtest::writeTree(project + "/changelog",
                        "dorx-nodetree (1.0-1) unstable; urgency=medium\n\n  * A tree.\n\n"
                        " -- m <m@example.org>  Sun, 03 Jan 2027 12:00:00 +0000\n");
    dorxtest::writeTree(project + "/app.toml",
                        "[runtime]\nlibrary = \"$APPDIR/lib/libqelnode.so\"\n"
                        "args = [\"$APPDIR/lib/app/tree/main.js\"]\n"
                        "path = [\"$APPDIR/lib/app/tree/vendor\"]\n");
    // main.js is CommonJS only by the kit's package.json: the tree has none, and the one above
    // the project says otherwise.
    dorxtest::writeTree(tmp_ / "package.json", "{\"type\": \"module\"}\n");
    dorxtest::writeTree(
        project + "/tree/main.js",
        "console.log(require('@scope/pkg'), require('vendored'), typeof module);\n");
    dorxtest::writeTree(project + "/tree/node_modules/@scope/pkg/index.js",
                        "module.exports = 'scoped';\n");
    dorxtest::writeTree(project + "/tree/vendor/vendored/index.js", "module.exports = 'vendor';\n");
    dorxtest::makeDirs(project + "/tree/node_modules/.bin");
    ASSERT_EQ(symlink("../@scope/pkg/index.js", (project + "/tree/node_modules/.bin/pkg").c_str()),
              0);
    ASSERT_EQ(symlink("pkg/index.js", (project + "/tree/node_modules/@scope/main.js").c_str()), 0);

    struct Case {
        const char* name;
        std::string target;  // a link tree/node_modules/link points to; none when empty
        bool builds;
    };
    const Case cases[] = {
        {"relative links inside the tree", "", true},
        {"an absolute link", "/etc/passwd", false},
        {"a link out of the tree", "../../outside.js", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = project + "/tree/node_modules/link";
        (void)unlink(link.c_str());
        if (!c.target.empty()) {
            ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        }
        const std::string build = tmp_ / ("build-" + std::to_string(&c - cases));
        RunOptions options;
        options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "LC_ALL=C",
                       "HOME=" + tmp_.path()};
        const RunResult configured = dorxtest::run(
            {DORX_CMAKE_COMMAND, "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + kit},
            options);
        if (!c.builds) {
            EXPECT_NE(configured.status, 0) << configured.out;
            // CMake wraps the message: compare its words.
            std::string words;
            for (char ch : configured.out + configured.err)
                if (!isspace(static_cast<unsigned char>(ch)) ||
                    (!words.empty() && words.back() != ' '))
                    words += isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
            EXPECT_NE(words.find(link + " links to " + c.target +
                                 ": a link in a directory of the image must be relative and stay "
                                 "inside it"),
                      std::string::npos)
                << configured.out << configured.err;
            continue;
        }
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", build}));
        const std::string root = tmp_ / "root";
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", build, "--component", "dorx-nodetree",
                             "--prefix", root}));
        const std::string image = root + "/opt/dorx-nodetree";
        EXPECT_EQ(dorxtest::readFile(image + "/lib/app/package.json"),
                  "{\"type\": \"commonjs\"}\n");
        EXPECT_EQ(dorxtest::readFile(image + "/lib/libqelnode-require.cjs"),
                  dorxtest::readFile(NODE_RUNTIME_PRELOAD));
        EXPECT_NE(access((image + "/lib/app/tree/node_modules/.bin").c_str(), F_OK), 0);
        const RunResult ran = launch({image + "/bin/app"});
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, "scoped vendor object\n");
    }
}

}  // namespace
