// An image that carries its node (BUNDLE_NODE), built from the installed kit: a small CommonJS
// application whose .deb the real dpkg installs into a root directory holding glibc's files and
// nothing else, run there in a private mount namespace beside the same script under the system's
// node; its packages checked by the distributions' tools, and its manifest accounting for every
// file's origin.
#include "BundleTestSupport.h"
#include "ImageTestSupport.h"
#include "PackageDatabases.h"

#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dorxtest::exists;
using dorxtest::inRoot;
using dorxtest::output;
using dorxtest::run;
using dorxtest::RunOptions;
using dorxtest::RunResult;
using dorxtest::runTool;

constexpr const char* kSystemNode = "/usr/bin/node";
constexpr const char* kName = "dorx-node-bundled";
constexpr const char* kDeb = "dorx-node-bundled_1.0-1_amd64.deb";
constexpr const char* kRpm = "dorx-node-bundled-1.0-1.x86_64.rpm";
constexpr const char* kImage = "/opt/dorx-node-bundled";
constexpr const char* kHome = "/opt/dorx-node-bundled/lib/node";

// What the application prints: node's own features that a copied node must still find in itself
// (ICU with its time zones, OpenSSL, the CA certificates), a module through runtime.path, and a
// forked child, which runs the same node.
constexpr const char* kApp = R"(const { fork } = require('child_process');
if (process.argv[2] === 'child') {
  console.log('child', process.execPath);
  process.exit(0);
}
if (process.argv[2] === 'exit') process.exit(3);
if (process.argv[2] === 'throw') throw new Error('thrown');
console.log(require('greet')('bundle'));
console.log(process.version, process.argv.slice(2).join(' '));
console.log(new Intl.DateTimeFormat('ja-JP-u-ca-japanese', { timeZone: 'Asia/Tokyo',
  dateStyle: 'full', timeStyle: 'long' }).format(new Date(Date.UTC(2026, 6, 1, 12))));
console.log(require('crypto').createHash('sha256').update('node').digest('hex'));
console.log('certificates', require('tls').rootCertificates.length > 100);
console.log('exec', process.execPath);
fork(__filename, ['child']).on('exit', (code) => console.log('child ended', code));
)";

class BundledNode : public dorxtest::ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        kit_ = tmp_ / "kit";
        tools_ = tmp_ / "tools";
        source_ = tmp_ / "source";
    }

    // The kit installed from the product's build, once.
    void installKit() {
        if (!exists(kit_)) {
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component",
                                 "sdk", "--prefix", kit_}));
        }
    }

    // The project: one launcher of the node runtime, `toml` its [runtime] table, `bundle` what
    // follows the package's other arguments.
    void writeProject(const std::string& toml, const std::string& bundle) {
        dorxtest::makeDirs(source_ + "/mods/greet");
        dorxtest::writeFile(source_ + "/CMakeLists.txt",
                            "cmake_minimum_required(VERSION 3.25)\n"
                            "project(dorx-node-bundled LANGUAGES NONE)\n"
                            "find_package(applauncher CONFIG REQUIRED)\n"
                            "applauncher_add_package(NAME dorx-node-bundled VERSION 1.0 "
                            "SUMMARY \"Greeter with its own node\" DESCRIPTION \"A greeter that "
                            "carries the node that runs it, with the libraries node needs, and "
                            "starts it through a native launcher. It needs nothing of the system "
                            "but the C library.\" MAINTAINER \"applauncher maintainers "
                            "<maintainers@applauncher.example.org>\" LICENSE MIT "
                            "HOMEPAGE https://applauncher.example.org "
                            "COPYRIGHT copyright CHANGELOG changelog LAUNCHER app CONFIG app.toml "
                            "RUNTIME node FILES app.js DIRECTORIES mods " +
                                bundle + ")\n");
        dorxtest::writeFile(source_ + "/app.toml", "# The greeter.\n[runtime]\n" + toml);
        dorxtest::writeFile(source_ + "/app.js", kApp);
        dorxtest::writeFile(source_ + "/mods/greet/index.js",
                            "module.exports = (name) => 'hello ' + name;\n");
        dorxtest::copyFile(std::string(DORX_SOURCE_DIR) + "/examples/yamllint-bundled/copyright",
                           source_ + "/copyright", 0644);
        dorxtest::writeFile(source_ + "/changelog",
                            "dorx-node-bundled (1.0-1) unstable; urgency=medium\n\n"
                            "  * A greeter with its own node.\n\n"
                            " -- applauncher maintainers <maintainers@applauncher.example.org>  "
                            "Sun, 03 Jan 2027 12:00:00 +0000\n");
    }

    static std::string goodConfig() {
        return "library = \"$APPDIR/lib/libqelnode.so\"\nhome = \"$APPDIR/lib/node\"\n"
               "path = [\"$APPDIR/lib/app/mods\"]\nargs = [\"$APPDIR/lib/app/app.js\"]\n";
    }

    // Configures and builds the project; the log, and the status in `status`.
    std::string build(const std::vector<std::string>& env, int* status) {
        EXPECT_NO_FATAL_FAILURE(installKit());
        const std::string dir = tmp_ / "build";
        std::filesystem::remove_all(dir);
        RunOptions options;
        options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "LC_ALL=C", "HOME=" + tools_};
        options.env.insert(options.env.end(), env.begin(), env.end());
        RunResult r = run(
            {DORX_CMAKE_COMMAND, "-S", source_, "-B", dir, "-DCMAKE_PREFIX_PATH=" + kit_}, options);
        std::string log = r.out + r.err;
        if (r.status == 0) {
            r = run({DORX_CMAKE_COMMAND, "--build", dir}, options);
            log += r.out + r.err;
        }
        *status = r.status;
        return log;
    }

    void buildGood(const std::vector<std::string>& env = {}) {
        writeProject(goodConfig(), "BUNDLE_NODE");
        int status = -1;
        const std::string log = build(env, &status);
        ASSERT_EQ(status, 0) << log;
    }

    void package(const std::string& generator) {
        ASSERT_TRUE(runTool({DORX_CPACK_COMMAND, "--config", tmp_ / "build/CPackConfig.cmake", "-G",
                             generator, "-B", tmp_ / "out"},
                            {"HOME=" + tools_}));
    }

    std::string kit_, tools_, source_;
};

// The .deb installed by dpkg into a root holding only glibc's files: the application runs there
// as the same script does under the system's node, ending alike, with ICU, OpenSSL and the
// certificates in the carried node; a setuid copy of the launcher, for which the loader ignores
// $ORIGIN, still loads the image's libstdc++.
TEST_F(BundledNode, DebRunsInARootOfGlibcAloneAsTheSystemsNode) {
    DORX_REQUIRE(true, "/usr/bin/node", "/usr/bin/python3.11", "/usr/bin/patchelf",
                 "/usr/bin/readelf", "/usr/bin/strip", "/usr/bin/dpkg-query", "/usr/bin/dpkg",
                 "/usr/bin/dpkg-deb", "/usr/bin/unshare", "/usr/bin/env", "/usr/bin/cp");
    ASSERT_NO_FATAL_FAILURE(buildGood());
    ASSERT_NO_FATAL_FAILURE(package("DEB"));
    const std::string deb = tmp_ / ("out/" + std::string(kDeb));

    // The one dependency is glibc, no newer than the one it was built on.
    const std::string depends = output({"/usr/bin/dpkg-deb", "-f", deb, "Depends"}, tools_);
    std::smatch floor;
    ASSERT_TRUE(std::regex_match(depends, floor, std::regex("libc6 \\(>= ([0-9.]+)\\)\n")))
        << depends;
    int status = -1;
    output({"/usr/bin/dpkg", "--compare-versions", floor[1], "le",
            output({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libc6"}, tools_)},
           tools_, &status);
    EXPECT_EQ(status, 0) << floor[1];

    const std::string root = tmp_ / "root";
    const std::string db = tmp_ / "db";
    ASSERT_NO_FATAL_FAILURE(dorxtest::makeGlibcRoot(root, db, tools_));
    ASSERT_TRUE(runTool({"/usr/bin/dpkg", "--instdir=" + root, "--admindir=" + db, "-i", deb}));
    EXPECT_FALSE(exists(root + "/usr/bin/node"));
    EXPECT_FALSE(exists(root + "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"));

    const std::string work = tmp_ / "work";
    dorxtest::makeDirs(work + "/node_modules/greet");
    dorxtest::writeFile(work + "/app.js", kApp);
    dorxtest::copyFile(source_ + "/mods/greet/index.js", work + "/node_modules/greet/index.js",
                       0644);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"features and a child", {"a", "b"}, 0},
        {"exit status", {"exit"}, 3},
        {"uncaught exception", {"throw"}, 1},
    };
    const std::string launcher = std::string(kImage) + "/bin/app";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult bundled = inRoot(root, work, env, argv);

        argv = {"/usr/bin/env", "-C", work, kSystemNode, "app.js"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.env = env;
        const RunResult system = run(argv, options);
        EXPECT_EQ(system.status, c.status) << system.err;
        EXPECT_EQ(bundled.status, system.status) << bundled.err;
        EXPECT_EQ(bundled.out, std::regex_replace(system.out, std::regex(kSystemNode),
                                                  std::string(kHome) + "/bin/node"));
        if (c.status == 1)
            EXPECT_NE(bundled.err.find("Error: thrown"), std::string::npos) << bundled.err;
        else
            EXPECT_EQ(bundled.err, system.err);
    }

    // A setuid-root copy of the launcher, run by a user without privileges.
    const std::string image = root + kImage;
    dorxtest::copyFile(image + "/bin/app", image + "/bin/app-setuid");
    dorxtest::copyFile(image + "/lib/app/app.toml", image + "/lib/app/app-setuid.toml", 0644);
    ASSERT_EQ(chmod((image + "/bin/app-setuid").c_str(), 04755), 0);
    const RunResult setuid = inRoot(root, work, env, {launcher + "-setuid", "exit"}, "",
                                    {"--setuid=65534", "--setgid=65534"});
    EXPECT_EQ(setuid.status, 3) << setuid.err;
}

// lintian and rpmlint find nothing beyond the kit's overrides; the packages ask for glibc alone,
// the .rpm provides none of the bundled libraries; and the manifest names every file's origin:
// Debian's package and version for the libraries, and for node, which no Debian package vouches
// for here, its path, sha256 and version.
TEST_F(BundledNode, PackagesPassTheDistributionsChecksAndTheManifestNamesEachOrigin) {
    DORX_REQUIRE(false, "/usr/bin/node", "/usr/bin/python3.11", "/usr/bin/patchelf",
                 "/usr/bin/readelf", "/usr/bin/strip", "/usr/bin/dpkg-query", "/usr/bin/sha256sum");
    ASSERT_NO_FATAL_FAILURE(buildGood());

    const std::string home = tmp_ / "build/applauncher-dorx-node-bundled/node";
    std::map<std::string, std::vector<std::string>> manifest;
    for (const std::string& line : dorxtest::lines(dorxtest::readFile(home + "/MANIFEST"))) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        ASSERT_EQ(fields.size(), 4u) << line;
        manifest[fields[0]] = fields;
    }
    const std::string sha = output({"/usr/bin/sha256sum", kSystemNode}, tools_).substr(0, 64);
    const std::string version = output({kSystemNode, "--version"}, tools_).substr(0, 64);
    ASSERT_EQ(manifest.count("bin/node"), 1u);
    const std::vector<std::string>& node = manifest["bin/node"];
    EXPECT_EQ(node[2] + "\n", version);
    // Its package, where dpkg vouches for the file; its path, sha256 and version otherwise.
    if (node[1] == "-")
        EXPECT_NE(node[3].find("copied from /usr/bin/node (sha256 " + sha), std::string::npos)
            << node[3];
    else
        EXPECT_EQ(node[3].rfind("copied, stripped", 0), 0u) << node[3];
    EXPECT_NE(node[3].find(", stripped, RUNPATH $ORIGIN/../lib:" + std::string(kHome) + "/lib"),
              std::string::npos)
        << node[3];
    for (const char* library : {"lib/libstdc++.so.6", "lib/libgcc_s.so.1"}) {
        SCOPED_TRACE(library);
        ASSERT_EQ(manifest.count(library), 1u);
        const std::vector<std::string>& entry = manifest[library];
        EXPECT_EQ(output({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", entry[1]}, tools_),
                  entry[2]);
    }
    for (const auto& [rel, entry] : manifest)
        EXPECT_TRUE(exists(home + "/" + rel)) << rel;
    EXPECT_TRUE(exists(home + "/LICENSE"));
    EXPECT_EQ(manifest.count("lib/libc.so.6"), 0u);

    if (BUNDLE_SANITIZED)
        GTEST_SKIP() << "a sanitized build's launcher needs the sanitizer runtimes, which the "
                        "bundle then carries unstripped, and a RUNPATH to find them";
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/rpm", "/usr/bin/rpmbuild",
                 "/usr/bin/dpkg-deb");
    for (const char* generator : {"DEB", "RPM"})
        ASSERT_NO_FATAL_FAILURE(package(generator));
    const std::string deb = tmp_ / ("out/" + std::string(kDeb));
    const std::string rpm = tmp_ / ("out/" + std::string(kRpm));
    dorxtest::expectDistributionChecksPass(
        deb, rpm, tmp_ / "build/applauncher-dorx-node-bundled/rpmlint.toml",
        std::string(kHome).substr(1), kName,
        "ld-linux-x86-64\\.so\\.2|libc\\.so\\.6|libdl\\.so\\.2|libm\\.so\\.6|libpthread\\.so\\.0",
        tools_);
}

// examples/prettier carrying its node (its configuration given the bundle's home, BUNDLE_NODE
// added), fetched from the npm registry: in a root holding only glibc, it formats, checks and
// fails as the same prettier does under the system's node.
TEST_F(BundledNode, PrettierCarryingItsNodeRunsInARootOfGlibcAloneAsUnderNode) {
    DORX_REQUIRE(true, "/usr/bin/node", "/usr/bin/npm", "/usr/bin/python3.11", "/usr/bin/patchelf",
                 "/usr/bin/readelf", "/usr/bin/strip", "/usr/bin/dpkg-query", "/usr/bin/dpkg",
                 "/usr/bin/dpkg-deb", "/usr/bin/unshare", "/usr/bin/env", "/usr/bin/cp");
    RunOptions probe;
    probe.env = {"PATH=" + std::string(dorxtest::kSystemPath), "HOME=/nonexistent"};
    probe.timeoutSeconds = 60;
    if (run({"/usr/bin/npm", "view", "--cache", tmp_ / "npm-probe", "prettier@3.10.3", "version"},
            probe)
            .out != "3.10.3\n")
        DORX_MISSING_PREREQUISITE() << "needs the npm registry, which it cannot reach";
    // Beside the file the npm examples share.
    dorxtest::makeDirs(tmp_ / "examples");
    for (const char* file : {"prettier", "NpmCi.cmake"})
        ASSERT_TRUE(
            runTool({"/usr/bin/cp", "-r", std::string(DORX_SOURCE_DIR) + "/examples/" + file,
                     tmp_ / "examples"}));
    source_ = tmp_ / "examples/prettier";
    const std::string lists = dorxtest::readFile(source_ + "/CMakeLists.txt");
    const std::string last = "MANPAGE dorx-prettier.1)";
    ASSERT_NE(lists.find(last), std::string::npos);
    dorxtest::writeFile(source_ + "/CMakeLists.txt",
                        std::regex_replace(lists, std::regex("MANPAGE dorx-prettier\\.1\\)"),
                                           "MANPAGE dorx-prettier.1 BUNDLE_NODE)"));
    const std::string toml = dorxtest::readFile(source_ + "/prettier.toml");
    dorxtest::writeFile(source_ + "/prettier.toml",
                        std::regex_replace(toml, std::regex("\\[runtime\\]\n"),
                                           "[runtime]\nhome = \"$APPDIR/lib/node\"\n"));
    int status = -1;
    const std::string log = build({}, &status);
    ASSERT_EQ(status, 0) << log;
    ASSERT_NO_FATAL_FAILURE(package("DEB"));
    const std::string root = tmp_ / "root";
    const std::string db = tmp_ / "db";
    ASSERT_NO_FATAL_FAILURE(dorxtest::makeGlibcRoot(root, db, tools_));
    ASSERT_TRUE(runTool({"/usr/bin/dpkg", "--instdir=" + root, "--admindir=" + db, "-i",
                         tmp_ / "out/dorx-prettier_3.10.3-1_amd64.deb"}));

    const std::string work = tmp_ / "work";
    dorxtest::makeDirs(work);
    dorxtest::writeFile(work + "/good.js", "const a = { b: 1 };\n");
    dorxtest::writeFile(work + "/bad.js", "const a  =  {b:1}\n");
    dorxtest::writeFile(work + "/broken.js", "const = ;\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {"version", {"--version"}, "", 0},
        {"formatted file", {"--check", "good.js"}, "", 0},
        {"unformatted file", {"--check", "bad.js"}, "", 1},
        {"formatting", {"bad.js"}, "", 0},
        {"standard input", {"--stdin-filepath", "x.ts"}, "let  x : number=1", 0},
        {"syntax error", {"broken.js"}, "", 2},
        {"missing file", {"missing.js"}, "", 2},
    };
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"/usr/bin/dorx-prettier"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult bundled = inRoot(root, work, env, argv, c.input);
        argv = {"/usr/bin/env", "-C", work, kSystemNode,
                tmp_ / "build/prettier/node_modules/prettier/bin/prettier.cjs"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.env = env;
        options.input = c.input;
        const RunResult system = run(argv, options);
        EXPECT_EQ(system.status, c.status) << system.err;
        EXPECT_EQ(bundled.status, system.status) << bundled.err;
        EXPECT_EQ(bundled.out, system.out);
        EXPECT_EQ(bundled.err, system.err);
    }
}

// Values that would make no sound image stop the configure or the build with a message naming
// them: a Node.js launcher that would not start the carried node, with its file, line and
// column; BUNDLE_NODE for another runtime, a value it does not know, a missing licence, both
// bundles at once. A dependency on the system's node gets a warning.
TEST_F(BundledNode, ValuesThatMakeNoImageStopTheBuild) {
    DORX_REQUIRE(false, "/usr/bin/node", "/usr/bin/python3.11", "/usr/bin/patchelf",
                 "/usr/bin/readelf", "/usr/bin/strip", "/usr/bin/dpkg-query");
    struct Case {
        const char* name;
        std::string toml;
        std::string bundle;
        std::string message;
    };
    const std::string library = "library = \"$APPDIR/lib/libqelnode.so\"\n";
    const std::vector<Case> cases = {
        {"no home", library + "args = [\"$APPDIR/lib/app/app.js\"]\n", "BUNDLE_NODE",
         (tmp_ / "source/app.toml") +
             ":2:1: error: the image carries its node (BUNDLE_NODE) but [runtime] names no home, "
             "so the launch needs a node the package does not depend on; set home = "
             "\"$APPDIR/lib/node\" in [runtime]"},
        {"another home", library + "home = \"/usr\"\n", "BUNDLE_NODE",
         (tmp_ / "source/app.toml") +
             ":4:1: error: the image carries its node (BUNDLE_NODE) but runtime.home is '/usr'"},
        {"value without its keyword", goodConfig(), "BUNDLE_NODE node",
         "BUNDLE_NODE: unknown arguments: node"},
        {"missing licence", goodConfig(), "BUNDLE_NODE LICENSE_FILE no-such-file",
         "no-such-file is missing"},
        {"both bundles", goodConfig(), "BUNDLE_PYTHON BUNDLE_NODE",
         "an image carries one interpreter"},
        {"another runtime", goodConfig(), "BUNDLE_NODE RUNTIME python",
         "BUNDLE_NODE needs the node runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeProject(c.toml, c.bundle);
        int status = -1;
        const std::string log = build({}, &status);
        EXPECT_NE(status, 0) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }

    // A dependency on the system's node is a leftover: a warning (which CMake wraps).
    writeProject(goodConfig(), "DEB_DEPENDS nodejs BUNDLE_NODE");
    int status = -1;
    const std::string log = build({}, &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(std::regex_replace(log, std::regex("\\s+"), " ")
                  .find("the image carries its node (BUNDLE_NODE), but the package depends on "
                        "nodejs; remove it from DEB_DEPENDS or RPM_REQUIRES"),
              std::string::npos)
        << log;
}

}  // namespace
