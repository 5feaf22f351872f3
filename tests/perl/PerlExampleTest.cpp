// examples/json_pp as an outside project meets the kit: configured and built from the installed
// kit alone, packaged by CPack, checked by lintian and rpmlint, and its .deb installed into a
// private dpkg database and run beside the system's json_pp.
#include "PackageDatabases.h"
#include "PerlTestSupport.h"

#include <unistd.h>

using dorxtest::RunOptions;
using dorxtest::RunResult;
using dorxtest::runTool;

namespace {

constexpr const char* kDeb = "dorx-json-pp_4.07-1_amd64.deb";
constexpr const char* kRpm = "dorx-json-pp-4.07-1.x86_64.rpm";

class PerlExample : public dorxtest::PerlTest {
protected:
    // The kit installed from the product's build, the project `source` (examples/json_pp
    // unless named) configured against it only and built, and its `generator` package made for
    // the file-system root `root` in out/.
    void buildPackage(const std::string& generator, const std::string& root,
                      const std::string& source = std::string(DORX_SOURCE_DIR) +
                                                  "/examples/json_pp") {
        const std::string kit = tmp_ / "kit";
        const std::string build = tmp_ / "build";
        if (access(build.c_str(), F_OK) != 0) {
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component",
                                 "sdk", "--prefix", kit}));
            ASSERT_TRUE(runTool(
                {DORX_CMAKE_COMMAND, "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + kit}));
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", build}));
        }
        ASSERT_TRUE(
            runTool({DORX_CPACK_COMMAND, "--config", build + "/CPackConfig.cmake", "-G", generator,
                     "-B", tmp_ / "out", "-D", "CPACK_PACKAGING_INSTALL_PREFIX=" + root},
                    {"HOME=" + tmp_.path()}));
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

    // Starts `argv` as launch() does, with the private package managers alone on PATH.
    RunResult withPackageManagers(const std::vector<std::string>& argv,
                                  const dorxtest::PackageManagers& managers,
                                  const std::vector<std::string>& extra, const std::string& input) {
        RunOptions options;
        options.env = dorxtest::imageEnv(managers.bin(), extra);
        options.input = input;
        return dorxtest::run(argv, options);
    }
};

// The command from the installed .deb and the system's json_pp, on the same inputs, give the
// same output and exit status; the package depends on the distribution's perl.
TEST_F(PerlExample, DebFromTheInstalledKitRunsAsTheSystemsJsonPp) {
    DORX_REQUIRE(true, "/usr/bin/json_pp", "/usr/bin/dpkg", "/usr/bin/dpkg-deb",
                 "/usr/bin/dpkg-shlibdeps", "/usr/bin/objcopy");
    const std::string root = tmp_ / "root";
    ASSERT_NO_FATAL_FAILURE(buildPackage("DEB", root));
    const std::string deb = tmp_ / ("out/" + std::string(kDeb));
    const std::string depends = tool({"/usr/bin/dpkg-deb", "-f", deb, "Depends"});
    EXPECT_EQ(depends.rfind("perl, ", 0), 0u) << depends;
    EXPECT_EQ(depends.find("perl", 1), std::string::npos) << "perl named twice: " << depends;

    dorxtest::PackageManagers managers(tmp_ / "pm");
    // The private database holds none of the system's packages, perl included.
    managers.dpkg({"--force-depends", "-i", deb});
    const std::string command = root + "/usr/bin/dorx-json-pp";

    const std::string file = tmp_ / "in.json";
    dorxtest::writeFile(file, "{\"b\":[1,2.5,\"x\"],\"a\":{\"c\":null,\"d\":true}}");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const Case cases[] = {
        {"pretty", {}, dorxtest::readFile(file), 0},
        {"canonical", {"-json_opt", "pretty,canonical"}, dorxtest::readFile(file), 0},
        {"to dumper", {"-t", "dumper"}, dorxtest::readFile(file), 0},
        {"to null", {"-t", "null"}, dorxtest::readFile(file), 0},
        {"malformed input", {}, "{\"a\": [1,", 255},
        {"empty input", {}, "", 255},
        {"unknown format", {"-f", "yaml"}, "{}", 2},
        {"version", {"-v"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{command};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = withPackageManagers(argv, managers, {}, c.input);
        argv[0] = "/usr/bin/json_pp";
        const RunResult system = launch(argv, {}, c.input);
        EXPECT_EQ(system.status, c.status) << system.out << system.err;
        EXPECT_TRUE(dorxtest::sameRun(launched, system, "json_pp"));
    }

    // The launcher found its library through the package's file list.
    const RunResult logged =
        withPackageManagers({command, "-t", "null"}, managers, {"QUARNEL_DEBUG=true"}, "{}");
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(logged.err.find("DorxLauncherDesc(dorx-json-pp|2|" + root +
                              "/opt/dorx-json-pp/lib/libapplauncher.so)"),
              std::string::npos)
        << logged.err;
}

// lintian and rpmlint find nothing beyond the kit's overrides, and the .rpm requires perl.
TEST_F(PerlExample, PackagesPassTheDistributionsChecks) {
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/rpm", "/usr/bin/dpkg-deb",
                 "/usr/bin/dpkg-shlibdeps", "/usr/bin/rpmbuild", "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(buildPackage("DEB", "/"));
    ASSERT_NO_FATAL_FAILURE(buildPackage("RPM", "/"));
    int status = -1;
    const std::string lintian = tool(
        {"/usr/bin/lintian", "--fail-on", "error,warning", tmp_ / ("out/" + std::string(kDeb))},
        &status);
    EXPECT_EQ(status, 0) << lintian;
    const std::string rpm = tmp_ / ("out/" + std::string(kRpm));
    const std::string rpmlint =
        tool({"/usr/bin/rpmlint", "-c", tmp_ / "build/applauncher-dorx-json-pp/rpmlint.toml", rpm},
             &status);
    EXPECT_EQ(status, 0) << rpmlint;
    EXPECT_NE(rpmlint.find("0 errors, 0 warnings"), std::string::npos) << rpmlint;
    const std::string required = tool({"/usr/bin/rpm", "-qp", "--requires", rpm});
    EXPECT_NE(required.find("/usr/bin/perl\n"), std::string::npos) << required;
    const std::string files = tool({"/usr/bin/rpm", "-qlp", rpm});
    EXPECT_NE(files.find("/opt/dorx-json-pp/lib/libqelperl.so\n"), std::string::npos) << files;
    EXPECT_NE(files.find("/usr/bin/dorx-json-pp\n"), std::string::npos) << files;
}

// An application of one's own: its Perl script, shipped through DIRECTORIES, is installed
// executable and its module is not, lintian finds nothing, and the .deb names perl once.
TEST_F(PerlExample, OwnScriptIsInstalledAsAScript) {
    DORX_REQUIRE(false, "/usr/bin/lintian", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/objcopy");
    ASSERT_NO_FATAL_FAILURE(
        buildPackage("DEB", "/", std::string(DORX_SOURCE_DIR) + "/tests/perl/own-tool"));
    const std::string deb = tmp_ / "out/dorx-own-tool_1.0-1_amd64.deb";
    const std::string contents = tool({"/usr/bin/dpkg-deb", "-c", deb});
    for (const auto& [file, mode] :
         {std::pair{"tool/tool.pl", "-rwxr-xr-x"}, std::pair{"tool/lib/Tool.pm", "-rw-r--r--"}}) {
        SCOPED_TRACE(file);
        const size_t at = contents.find(std::string("/opt/dorx-own-tool/lib/app/") + file + "\n");
        ASSERT_NE(at, std::string::npos) << contents;
        EXPECT_EQ(contents.substr(contents.rfind('\n', at) + 1, 10), mode) << contents;
    }
    const std::string depends = tool({"/usr/bin/dpkg-deb", "-f", deb, "Depends"});
    EXPECT_EQ(depends.rfind("perl, ", 0), 0u) << depends;
    EXPECT_EQ(depends.find("perl", 1), std::string::npos) << "perl named twice: " << depends;
    int status = -1;
    const std::string lintian =
        tool({"/usr/bin/lintian", "--fail-on", "error,warning", deb}, &status);
    EXPECT_EQ(status, 0) << lintian;

    // rpm reads an executable Perl script for the modules it uses: those of the image's own
    // are no requirement of the package.
    if (access("/usr/bin/rpmbuild", X_OK) != 0 && !DORX_TESTS_REQUIRE_TOOLS)
        return;
    ASSERT_NO_FATAL_FAILURE(
        buildPackage("RPM", "/", std::string(DORX_SOURCE_DIR) + "/tests/perl/own-tool"));
    const std::string required =
        tool({"/usr/bin/rpm", "-qp", "--requires", tmp_ / "out/dorx-own-tool-1.0-1.x86_64.rpm"});
    EXPECT_NE(required.find("/usr/bin/perl\n"), std::string::npos) << required;
    EXPECT_EQ(required.find("perl(Tool)"), std::string::npos) << required;
}

}  // namespace
