// The environment an unprivileged launch hands its interpreter: the configuration's [env] is the
// packager's and reaches it whole, the interpreter's own variables among them; of the caller's,
// only what the interpreter and its tools read for themselves is removed, and an application's
// own settings pass. With runtime.inherit-environment the caller's pass too. (The privileged
// launch's allow-list is in PrivilegedLaunchTest.cpp.)
#include "PerlTestSupport.h"

#include <gtest/gtest.h>

namespace {

class RuntimeEnvironment : public dorxtest::ImageTest {
protected:
    dorxtest::RunResult launch(const std::string& launcher, const std::vector<std::string>& env) {
        dorxtest::RunOptions options;
        options.env = dorxtest::imageEnv(tmp_ / "empty", env);
        return dorxtest::run({launcher}, options);
    }
};

struct Case {
    const char* inherit;  // runtime.inherit-environment
    std::string expected;
};

TEST_F(RuntimeEnvironment, PythonGetsTheConfigurationsVariablesAndNoneOfTheCallersOwn) {
    const std::string script = R"py(import os, sys, sysconfig, zoneinfo
print(sys.flags.utf8_mode, sys.warnoptions, ":".join(zoneinfo.TZPATH), sysconfig.get_platform(),
      sys.flags.dont_write_bytecode)
print(" ".join(sorted(name for name in os.environ if "PYTHON" in name)), os.environ["BROWSER"])
)py";
    const std::vector<std::string> callers = {
        "PYTHONWARNINGS=error",
        "PYTHONUTF8=0",
        "PYTHONTZPATH=/caller",
        "_PYTHON_HOST_PLATFORM=caller-platform",
        "_PYTHON_SYSCONFIGDATA_NAME=_sysconfigdata__x86_64-linux-gnu",
        "PYTHONDONTWRITEBYTECODE=1",
        "PYTHON_KEYRING_BACKEND=app.Backend",
        "BROWSER=caller-browser"};
    const Case cases[] = {
        {"false",
         "1 ['ignore::UserWarning'] $APPDIR/zones linux-x86_64 0\n"
         "PYTHONTZPATH PYTHONUTF8 PYTHONWARNINGS PYTHON_KEYRING_BACKEND caller-browser\n"},
        {"true",
         "1 ['ignore::UserWarning'] $APPDIR/zones caller-platform 1\n"
         "PYTHONDONTWRITEBYTECODE PYTHONTZPATH PYTHONUTF8 PYTHONWARNINGS PYTHON_KEYRING_BACKEND "
         "_PYTHON_HOST_PLATFORM _PYTHON_SYSCONFIGDATA_NAME caller-browser\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("inherit-environment = ") + c.inherit);
        const std::string root = tmp_ / (std::string("py-") + c.inherit);
        const std::string launcher = dorxtest::makePythonImage(
            root, "app",
            "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n"
            "args = ['$APPDIR/lib/app/app/main.py']\ninherit-environment = " +
                std::string(c.inherit) +
                "\n[env]\nPYTHONTZPATH = '$APPDIR/zones'\nPYTHONWARNINGS = 'ignore::UserWarning'\n"
                "PYTHONUTF8 = '1'\n",
            {{"main.py", script}});
        const dorxtest::RunResult r = launch(launcher, callers);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dorxtest::withRoot(c.expected, root)) << r.err;
    }
}

TEST_F(RuntimeEnvironment, PerlGetsTheConfigurationsVariablesAndNoneOfTheCallersOwn) {
    const std::string script =
        "print qq($^W ), join(' ', sort grep { /PERL|HARNESS/ } keys %ENV), qq(\\n);\n";
    const std::vector<std::string> callers = {
        "PERL5OPT=-Mcaller",          "PERL5LIB=/caller",
        "PERL_HASH_SEED=0",           "HARNESS_PERL_SWITCHES=-MDevel::Cover",
        "HARNESS_OPTIONS=j9",         "PERL_MM_OPT=INSTALL_BASE=/x",
        "PERL_JSON_BACKEND=JSON::PP", "HARNESS_TIMER=1"};
    const Case cases[] = {
        {"false", "1 HARNESS_TIMER PERL5OPT PERL_JSON_BACKEND\n"},
        {"true",
         "1 HARNESS_OPTIONS HARNESS_PERL_SWITCHES HARNESS_TIMER PERL5LIB PERL5OPT "
         "PERL_HASH_SEED PERL_JSON_BACKEND PERL_MM_OPT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("inherit-environment = ") + c.inherit);
        dorxtest::PerlConfig config;
        config.args = {"$APPDIR/lib/app/app/main.pl"};
        config.inherit = c.inherit;
        config.env = "PERL5OPT = '-w'\n";
        const std::string launcher = dorxtest::makePerlImage(
            tmp_ / (std::string("pl-") + c.inherit), "app", config, {{"main.pl", script}});
        const dorxtest::RunResult r = launch(launcher, callers);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected) << r.err;
    }
}

}  // namespace
