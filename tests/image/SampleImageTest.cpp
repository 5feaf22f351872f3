// The sample image as the kit's install rules lay it out, started through the launcher.
#include "ImageTestSupport.h"

#include <unistd.h>

using dorxtest::RunResult;
using namespace dorxtest;

namespace {

class SampleImage : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        root_ = tmp_ / "tree/opt/dorx-hello";
        launcher_ = installSample(tmp_ / "tree");
    }

    std::string greeting() const { return "Hello from the sample application in " + root_ + "\n"; }

    std::string root_, launcher_;
};

TEST_F(SampleImage, PrintsItsArgumentsTheConfiguredGreetingAndThatNoPackageOwnsIt) {
    RunResult r = start(launcher_, {"one", "two words", "", "caf\xc3\xa9", "-c", "--help"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, greeting() +
                         "installed from package (none) (none)\n"
                         "python 3.11, 6 arguments\n"
                         "  arg 1: one\n"
                         "  arg 2: two words\n"
                         "  arg 3: \n"
                         "  arg 4: caf\xc3\xa9\n"
                         "  arg 5: -c\n"
                         "  arg 6: --help\n");
    EXPECT_EQ(r.err, "") << "nothing on standard error without QUARNEL_DEBUG";
}

TEST_F(SampleImage, ExitStatusIsTheApplicationsAndAnUncaughtExceptionGivesATraceback) {
    struct Case {
        const char* arg;
        int status;
        const char* errPart;  // empty: standard error stays empty
    };
    const Case cases[] = {
        {"exit=0", 0, ""},
        {"exit=7", 7, ""},
        {"exit=255", 255, ""},
        {"fail", 1, "RuntimeError: the sample was asked to fail\n"},
        {"exit=x", 1, "ValueError: invalid literal for int()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        RunResult r = start(launcher_, {c.arg});

        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(greeting(), 0), 0u) << r.out;
        if (*c.errPart == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("Traceback (most recent call last):\n", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(root_ + "/lib/app/hello.py"), std::string::npos) << r.err;
        }
    }
}

// The configuration is chosen by the launcher's real file name: a symlink under another name
// reaches the same configuration, and a second launcher file in the image has its own.
TEST_F(SampleImage, ConfigurationFollowsTheLaunchersRealFileName) {
    dorxtest::makeDirs(tmp_ / "links");
    ASSERT_EQ(symlink(launcher_.c_str(), (tmp_ / "links/greet").c_str()), 0);
    dorxtest::copyFile(launcher_, root_ + "/bin/other", 0755);
    dorxtest::writeFile(root_ + "/lib/app/other.toml",
                        "[runtime]\n"
                        "library = \"$APPDIR/lib/libqelpython.so\"\n"
                        "args = [\"-c\", \"import sys; print('other', sys.argv[1:])\"]\n");

    // The installed command on PATH is such a link too, relative to the tree.
    for (const std::string& link : {tmp_ / "links/greet", tmp_ / "tree/usr/bin/dorx-hello"}) {
        SCOPED_TRACE(link);
        RunResult viaLink = start(link, {"x"});
        EXPECT_EQ(viaLink.status, 0) << viaLink.err;
        EXPECT_EQ(viaLink.out.rfind(greeting(), 0), 0u) << viaLink.out;
    }

    RunResult other = start(root_ + "/bin/other", {"x", "y"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, "other ['x', 'y']\n");

    // The sample itself is untouched by the second launcher's configuration.
    RunResult sample = start(launcher_, {});
    EXPECT_EQ(sample.out.rfind(greeting(), 0), 0u) << sample.out;
}

// With the log on, the records show what the launcher library handed over: the runtime library
// of the image, argv[0] as the launcher received it, the runtime's arguments before the user's.
TEST_F(SampleImage, DiagnosticRecordsShowTheLaunchData) {
    RunResult r = start(launcher_, {"u1", "u2"}, {"QUARNEL_DEBUG=true"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        dorxtest::logMessages(recordsOf(r.err, "DorxLauncherLib.cpp")),
        (std::vector<std::string>{
            "qel lib: [" + root_ + "/lib/libqelpython.so]",
            "qel arg[0]: [" + launcher_ + "]",
            "qel arg[1]: [-s]",
            "qel arg[2]: [" + root_ + "/lib/app/hello.py]",
            "qel arg[3]: [u1]",
            "qel arg[4]: [u2]",
            "env var[0]: HELLO_GREETING=[" + greeting().substr(0, greeting().size() - 1) + "]",
            "env var[1]: DORX_PACKAGE_NAME=[]",
            "env var[2]: DORX_PACKAGE_TYPE=[none]",
        }));
}

}  // namespace
