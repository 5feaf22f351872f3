// The sample's .deb and .rpm as CPack builds them from the kit, installed into private databases
// of the real dpkg and rpm, and started from where they were installed. The packages' root is
// moved into the test's own directory, so installing writes nowhere else.
#include "ImageTestSupport.h"
#include "PackageDatabases.h"
#include "TestSupport.h"

#include "DorxLauncherLib.h"
#include "DorxLogRecords.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using dorxtest::run;
using dorxtest::RunOptions;
using dorxtest::RunResult;
using namespace dorxtest;

namespace {

// The only file in `dir` that ends in `suffix`, the debug packages aside; "" when there is none
// or more than one.
std::string onlyFile(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.find("-dbgsym_") == std::string::npos &&
                name.find("-debuginfo-") == std::string::npos && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return found.size() == 1 ? found[0] : "";
}

// The debug package in `dir` whose name holds `infix`; "" when there is none or more than one.
std::string onlyDebugPackage(const std::string& dir, const std::string& infix) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (std::string(entry->d_name).find(infix) != std::string::npos)
                found.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    return found.size() == 1 ? found[0] : "";
}

class SamplePackage : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        prefix_ = tmp_ / "opt/dorx-hello";
    }

    // Runs CPack's `generator` with the install prefix moved here; the package file.
    std::string buildPackage(const std::string& generator, const std::string& suffix) {
        const std::string out = tmp_ / "out";
        EXPECT_TRUE(
            runTool({DORX_CPACK_COMMAND, "--config",
                     std::string(DORX_SAMPLE_BUILD_DIR) + "/CPackConfig.cmake", "-G", generator,
                     "-B", out, "-D", "CPACK_PACKAGING_INSTALL_PREFIX=" + tmp_.path()},
                    {"HOME=" + tmp_.path()}));
        return onlyFile(out, suffix);
    }

    // The installed sample started with only the wrappers on PATH, through `program`: the
    // launcher itself or the package's command.
    RunResult start(const std::string& program, const std::vector<std::string>& extraEnv = {}) {
        RunOptions options;
        options.env = imageEnv(bin_, extraEnv);
        return run({program, "from", "the package"}, options);
    }

    void expectStartsAsPackage(const char* type, int typeNumber) {
        struct stat info;
        ASSERT_EQ(stat((prefix_ + "/bin/" + kSampleName).c_str(), &info), 0)
            << "the package did not install the launcher";
        // The command on PATH is a symlink to the launcher, which resolves it to the image.
        for (const std::string& program :
             {prefix_ + "/bin/" + kSampleName, tmp_ / "usr/bin/dorx-hello"}) {
            SCOPED_TRACE(program);
            RunResult r = start(program);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Hello from the sample application in " + prefix_ + "\n" +
                                 "installed from package " + kSamplePackage + " (" + type + ")\n" +
                                 "python 3.11, 2 arguments\n"
                                 "  arg 1: from\n"
                                 "  arg 2: the package\n");
            EXPECT_EQ(r.err, "");
        }

        // Started through its command, the launcher that the kit bound to this package took the
        // launcher library from the package's file list, with that one query.
        RunResult logged = start(tmp_ / "usr/bin/dorx-hello", {"QUARNEL_DEBUG=true"});
        EXPECT_EQ(logged.status, 0) << logged.err;
        const std::string pkg = std::string(kSamplePackage) + "|" + std::to_string(typeNumber);
        EXPECT_EQ(messagesOf(logged.err, DORX_SOURCE_LINUX_PACKAGE),
                  (std::vector<std::string>{
                      "binding: (" + pkg + ")", "binding confirmed: (" + pkg + ")",
                      "DorxLauncherDesc(" + pkg + "|" + prefix_ + "/lib/libapplauncher.so)"}))
            << logged.err;
        EXPECT_EQ(commandLines(logged.err),
                  std::vector<std::string>{
                      (typeNumber == PackageTypeDeb ? "dpkg-query -L " : "rpm -ql ") +
                      std::string(kSamplePackage)});
    }

    // The debug package holds the debug information of the packaged launcher, which its build id
    // names: binding the launcher changed no byte that the id stands for.
    void expectDebugPackageMatches(const std::string& contents) {
        RunOptions options;
        options.env = {std::string("PATH=") + dorxtest::kSystemPath};
        const RunResult notes =
            run({"/usr/bin/readelf", "-n", prefix_ + "/bin/" + kSampleName}, options);
        const size_t at = notes.out.find("Build ID: ");
        ASSERT_NE(at, std::string::npos) << notes.out;
        const std::string id = notes.out.substr(at + 10, notes.out.find('\n', at) - at - 10);
        EXPECT_NE(contents.find("/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) +
                                ".debug"),
                  std::string::npos)
            << id << "\n"
            << contents;
    }

    // The private databases, and on PATH their "dpkg" and "rpm" wrappers.
    const dorxtest::PackageManagers managers_{tmp_ / "pm"};
    const std::string bin_ = managers_.bin();
    std::string prefix_;
};

TEST_F(SamplePackage, DebInstalledByTheRealDpkgReportsItsPackage) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps",
                 "/usr/bin/rpm");
    const std::string deb = buildPackage("DEB", "_amd64.deb");
    ASSERT_NE(deb, "") << "CPack made no single .deb";

    // The private database knows nothing of the system's packages: its dependencies are unmet.
    ASSERT_TRUE(runTool({bin_ + "/dpkg", "--force-depends", "-i", deb}));
    EXPECT_TRUE(runTool({bin_ + "/dpkg", "-s", kSamplePackage}));

    expectStartsAsPackage("deb", PackageTypeDeb);
    RunOptions options;
    options.env = {std::string("PATH=") + dorxtest::kSystemPath};
    const std::string debug = onlyDebugPackage(tmp_ / "out", "-dbgsym_");
    expectDebugPackageMatches(run({"/usr/bin/dpkg-deb", "-c", debug}, options).out);
}

TEST_F(SamplePackage, RpmInstalledByTheRealRpmReportsItsPackage) {
    DORX_REQUIRE(true, "/usr/bin/rpm", "/usr/bin/rpmbuild", "/usr/bin/dpkg");
    const std::string rpm = buildPackage("RPM", ".x86_64.rpm");
    ASSERT_NE(rpm, "") << "CPack made no single .rpm";

    // Packaged under the test's directory, the .rpm must not own that directory or those above
    // it: rpm would give them the package's modes when it installs (/tmp would lose its 1777).
    RunOptions query;
    query.env = {std::string("PATH=") + dorxtest::kSystemPath, "HOME=" + tmp_.path()};
    const RunResult listed = run({"/usr/bin/rpm", "-qlp", rpm}, query);
    for (std::string dir = tmp_.path(); dir.size() > 1; dir = dir.substr(0, dir.rfind('/')))
        EXPECT_EQ(("\n" + listed.out).find("\n" + dir + "\n"), std::string::npos) << dir;
    struct stat before {};
    ASSERT_EQ(stat("/tmp", &before), 0);

    ASSERT_TRUE(runTool({bin_ + "/rpm", "-i", "--nodeps", rpm}));
    struct stat after {};
    ASSERT_EQ(stat("/tmp", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (after.st_mode != before.st_mode)
        (void)chmod("/tmp", before.st_mode & 07777);  // the machine's, whatever the verdict
    EXPECT_TRUE(runTool({bin_ + "/rpm", "-q", kSamplePackage}));

    expectStartsAsPackage("rpm", PackageTypeRpm);
    expectDebugPackageMatches(
        run({"/usr/bin/rpm", "-qlp", onlyDebugPackage(tmp_ / "out", "-debuginfo-")}, query).out);
}

}  // namespace
