// A real application from Debian's packages, yamllint, with its pure-Python dependencies vendored
// into the image (runtime.path) and run with -m: as an image and as a .deb installed by the real
// dpkg into a private database, its output and exit status are those of python3.11 -m yamllint.
#include "PackageTools.h"
#include "PythonTestSupport.h"

#include <unistd.h>

using namespace dorxtest;

namespace {

const char kDistPackages[] = "/usr/lib/python3/dist-packages";
// yamllint and what it imports that the standard library does not hold.
const char* const kVendored[] = {"yamllint", "yaml", "_yaml", "pathspec"};

// The vendored packages' directories (Debian's yamllint and python3-yaml).
std::vector<std::string> vendoredPackages() {
    std::vector<std::string> dirs;
    for (const char* package : kVendored)
        dirs.push_back(std::string(kDistPackages) + "/" + package);
    return dirs;
}

class ThirdPartyApp : public PythonTest {
protected:
    // The image of yamllint at `root`, its dependencies copied from the system's.
    std::string makeYamllintImage(const std::string& root) {
        const std::string launcher = dorxtest::makePythonImage(
            root, "yamllint",
            toml({{"-P", "-m", "yamllint"}, {"$APPDIR/lib/app/yamllint/vendor"}, nullptr}));
        dorxtest::makeDirs(root + "/lib/app/yamllint/vendor");
        for (const char* package : kVendored)
            EXPECT_TRUE(
                dorxtest::runTool({"/bin/cp", "-R", std::string(kDistPackages) + "/" + package,
                                   root + "/lib/app/yamllint/vendor/"}));
        return launcher;
    }

    // Each input through `launcher` and through python3.11 -m yamllint: the same.
    void expectAsPython(const std::string& launcher, const std::string& path) {
        const std::string good = tmp_ / "good.yaml", bad = tmp_ / "bad.yaml";
        dorxtest::writeFile(good, "---\na: 1\nb: [1, 2]\n");
        dorxtest::writeFile(bad, "a: 1\na: 2\nb:   [1,2 ]\n  c\n");
        dorxtest::makeDirs(tmp_ / "home");
        const std::vector<std::string> extra{"HOME=" + (tmp_ / "home")};
        struct Case {
            const char* name;
            std::vector<std::string> args;
            int status;
        };
        const Case cases[] = {
            {"good input", {good}, 0},
            {"bad input", {bad}, 1},
            {"bad input, parsable format", {"-f", "parsable", bad}, 1},
            {"missing input", {tmp_ / "missing.yaml"}, 255},
            {"unknown option", {"--no-such-option"}, 2},
            {"version", {"--version"}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> argv{launcher};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            dorxtest::RunOptions options;
            options.env = this->env(path, extra);
            const dorxtest::RunResult launched = dorxtest::run(argv, options);

            std::vector<std::string> args{"-P", "-m", "yamllint"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const dorxtest::RunResult expected = direct(args, extra);
            EXPECT_EQ(expected.status, c.status) << expected.out << expected.err;
            EXPECT_TRUE(sameRun(launched, expected));
        }
    }
};

TEST_F(ThirdPartyApp, YamllintImageRunsAsUnderPython311) {
    DORX_REQUIRE(false, vendoredPackages());
    const std::string launcher = makeYamllintImage(tmp_ / "image");
    expectAsPython(launcher, tmp_ / "empty");
}

TEST_F(ThirdPartyApp, YamllintDebInstalledByTheRealDpkgRunsAsUnderPython311) {
    DORX_REQUIRE(true, vendoredPackages());  // dpkg installs as root
    const std::string work = tmp_ / "pkg";
    dorxtest::PackageManagers managers(work);
    const std::string prefix = work + "/opt/yamllint";
    const std::string stage = work + "/stage";
    makeYamllintImage(stage + prefix);
    // Staged directories that exist for real keep their modes, so unpacking changes none.
    const std::string deb = managers.buildDebOfTree("dorx-yamllint", stage, prefix);
    managers.dpkg({"-i", deb});

    expectAsPython(prefix + "/bin/yamllint", managers.bin());
}

}  // namespace
