// applauncher-check on a Perl application: the runtime describes itself, and what it says is
// what the application then sees, while none of the application's code, BEGIN blocks and
// modules named with -M included, runs for the check.
#include "CheckView.h"
#include "PerlTestSupport.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using checktest::viewValues;
using json = nlohmann::json;
using dorxtest::RunResult;
using dorxtest::PerlConfig;

namespace {

class PerlCheck : public dorxtest::PerlTest {};

// The check runs twice, for text and for JSON, and its report is compared first with fixed
// expectations and then with what the same application prints in a real launch. The order matters:
// the marker file must be looked for before that launch, which creates it.
TEST_F(PerlCheck, ShowsPerlAsTheApplicationSeesIt) {
    const std::string root = tmp_ / "img";
    const std::string marker = tmp_ / "ran";
    PerlConfig config;
    // The -I directory is where perl finds mark.pm for -Mmark, so the module could run if the
    // check loaded it.
    config.args = {"-I$APPDIR/lib/app/app/own", "-Mmark", "$APPDIR/lib/app/app/show.pl"};
    config.path = {"$APPDIR/lib/app/app/vendor"};
    // Both the module and the BEGIN block append a line to the file named here, so its contents
    // tell which of them ran, how often and in what order.
    config.env = "SHOW_MARKER = '" + marker + "'\n";
    const std::string launcher =
        dorxtest::makePerlImage(root, "app", config,
                                {{"own/mark.pm",
                                  "package mark; open(my $f, '>>', $ENV{SHOW_MARKER}) or die;"
                                  " print $f \"module\\n\"; 1;\n"},
                                 {"vendor/.keep", ""},
                                 {"show.pl",
                                  "BEGIN { open(my $f, '>>', $ENV{SHOW_MARKER}) or die;"
                                  " print $f \"begin\\n\" }\n"
                                  "print \"$^X\\n\"; print \"$_\\n\" for @INC;\n"}});

    dorxtest::RunOptions options;
    // config.inherit keeps its default here, and the report is expected to show no perl variable
    // although PERL5LIB is set for the check.
    options.env = env({"PERL5LIB=" + (tmp_ / "user")});
    const RunResult text = dorxtest::run({APPLAUNCHER_CHECK_PATH, launcher, "arg"}, options);
    const RunResult raw =
        dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher, "arg"}, options);
    // Looked at after both runs, so that neither form of the report may have run the code.
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the application's code ran";
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
    // With exceptions turned off, malformed output gives a discarded value, which the next
    // assertion reports together with the raw text.
    const json report = json::parse(raw.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << raw.out;
    EXPECT_EQ(report["runtime"]["describes"], true);
    const json& view = report["view"];
    ASSERT_TRUE(view.is_object()) << raw.out;
    EXPECT_EQ(view["status"], 0) << view.dump();
    EXPECT_TRUE(view["note"].is_null()) << view.dump();
    EXPECT_EQ(viewValues(view, "interpreter"), std::vector<std::string>{dorxtest::kPerl});
    EXPECT_EQ(viewValues(view, "taint mode"), std::vector<std::string>{"off"});
    EXPECT_TRUE(viewValues(view, "perl variable").empty()) << view.dump();
    // $APPDIR has become the image's root. The config.path entry turns into an -I option placed
    // after the configured options and before the script, where perl still reads it as an option;
    // the launch's own argument comes last.
    const std::vector<std::string> commandLine = {dorxtest::kPerl,
                                                  "-I" + root + "/lib/app/app/own",
                                                  "-Mmark",
                                                  "-I" + root + "/lib/app/app/vendor",
                                                  root + "/lib/app/app/show.pl",
                                                  "arg"};
    EXPECT_EQ(viewValues(view, "command line"), commandLine);
    EXPECT_NE(text.out.find("The runtime, as the application would see it:\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  module search path: " + root + "/lib/app/app/vendor\n"),
              std::string::npos)
        << text.out;

    // The launch itself: the same $^X and @INC, and now the application's code runs.
    const RunResult real = launch({launcher, "arg"}, {"PERL5LIB=" + (tmp_ / "user")});
    ASSERT_EQ(real.status, 0) << real.err;
    // show.pl prints $^X on the first line and then one @INC entry a line, so seen[0] is the
    // executable and the rest is the search path, compared in order.
    const std::vector<std::string> seen = dorxtest::lines(real.out);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(viewValues(view, "executable"), std::vector<std::string>{seen[0]});
    EXPECT_EQ(viewValues(view, "module search path"),
              std::vector<std::string>(seen.begin() + 1, seen.end()));
    // Perl loads -M modules before it compiles the script, hence "module" before "begin". One line
    // of each also shows that this launch alone wrote the file.
    EXPECT_EQ(dorxtest::readFile(marker), "module\nbegin\n");
    // at(0) throws when the report has no version, which fails the test instead of reading past
    // the end. The %vd format prints $^V as dotted numbers without the leading v, such as 5.36.0.
    const std::string version = viewValues(view, "version").at(0);
    EXPECT_EQ(version, direct({"-e", "printf '%vd', $^V"}).out);
}

// What would stop the launch before the application's first line, a script or a -M module that
// is not there, switches perl refuses, a #! interpreter that cannot run or a runtime.home or
// runtime.entry the runtime refuses, is the launch's failure in the check, with the remedy for its kind, while a
// script or module that is there is none.
TEST_F(PerlCheck, WhatWouldStopTheLaunchIsItsFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string sentence;  // what the failure's sentence holds; "" for none
        std::string remedy;
        std::string setting = "";  // a line added to [runtime]; none when empty
    };
    const std::string app = "$APPDIR/lib/app/app/";
    const std::string addRemedy =
        "ship it in lib/app/ (the packaging function's FILES and "
        "DIRECTORIES go there), or correct the path in runtime.args";
    const Case cases[] = {
        {"missing script",
         {app + "gone.pl"},
         "the script " + (tmp_ / "img-0") +
             "/lib/app/app/gone.pl that the application starts does not exist",
         addRemedy},
        {"relative script",
         {"-w", "lib/app/app/run.pl"},
         "the script lib/app/app/run.pl that the application starts is a path relative to the "
         "working directory",
         "start the path with $APPDIR"},
        {"missing module",
         {"-MNo::Such::Module=x", app + "run.pl"},
         "the module No::Such::Module that the application loads with -M, -m or -d: is not in "
         "@INC",
         "install the package that provides it"},
        {"missing debugger module",
         {"-d:NoSuchTracer", app + "run.pl"},
         "the module Devel::NoSuchTracer that the application loads",
         "name its directory in runtime.path"},
        {"refused switch",
         {"-w", "-mstrict x", app + "run.pl"},
         "perl refuses the switches of -mstrict x: Can't use ' ' after -mname",
         "correct that argument in runtime.args"},
        {"#! interpreter missing",
         {app + "gone-sh.sh"},
         "the interpreter /nonexistent/sh that the #! line of the script names cannot be run",
         "correct the script's #! line"},
        {"#! interpreter there", {app + "tool.sh"}, "", ""},
        {"module in runtime.path", {"-MOwn", app + "run.pl"}, "", ""},
        {"system module, -e", {"-MJSON::PP", "-e", "print 1"}, "", ""},
        {"-- before the script", {"--", app + "run.pl"}, "", ""},
        {"runtime.home",
         {app + "run.pl"},
         "runtime.home: the Perl runtime runs /usr/bin/perl only",
         "remove that setting or correct it",
         "home = '$APPDIR/lib/perl'"},
        {"runtime.entry",
         {},
         "runtime.entry: the Perl runtime calls no entry point",
         "remove that setting or correct it",
         "entry = 'app.cli:main'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerlConfig config;
        config.args = c.args;
        config.path = {"$APPDIR/lib/app/app/lib"};
        const std::string root = tmp_ / ("img-" + std::to_string(&c - cases));
        const std::string launcher =
            dorxtest::makePerlImage(root, "app", config,
                                    {{"run.pl", "print 1;\n"},
                                     {"lib/Own.pm", "package Own; 1;\n"},
                                     {"tool.sh", "#!/bin/sh\necho sh\n"},
                                     {"gone-sh.sh", "#!/nonexistent/sh\necho sh\n"}});
        if (!c.setting.empty()) {
            const std::string toml = root + "/lib/app/app.toml";
            dorxtest::writeFile(toml, dorxtest::readFile(toml) + c.setting + "\n");
        }
        dorxtest::RunOptions options;
        options.env = env();
        const RunResult raw = dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
        const json report = json::parse(raw.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << raw.out;
        if (c.sentence.empty()) {
            EXPECT_EQ(raw.status, 0) << raw.out;
            EXPECT_TRUE(report["failure"].is_null()) << raw.out;
            EXPECT_EQ(launch({launcher}).status, 0);
            continue;
        }
        EXPECT_EQ(raw.status, 1) << raw.out;
        EXPECT_EQ(report["failure"]["step"], "application") << raw.out;
        const std::string sentence = report["failure"]["sentence"].get<std::string>();
        EXPECT_NE(sentence.find(c.sentence), std::string::npos) << raw.out;
        EXPECT_NE(sentence.find(c.remedy), std::string::npos) << raw.out;
        // The launch itself ends at once, with perl's own message.
        EXPECT_NE(launch({launcher}).status, 0);
    }
}

// The taint mode shown is the launch's: -T, -t and a setuid launcher turn it on, -dt (threads
// for the debugger) does not. Each case runs the launch too and compares.
TEST_F(PerlCheck, TaintModeShownIsTheLaunchs) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* taint;
        bool launches;  // the launch runs without a terminal (no interactive debugger)
    };
    const std::string show = "$APPDIR/lib/app/app/show.pl";
    const Case cases[] = {
        {"none", {show}, "off", true},
        {"-T", {"-T", show}, "on", true},
        {"-t in a cluster", {"-wt", show}, "on", true},
        {"-dt takes the t", {"-dt:Quiet", show}, "off", true},
        {"-dt followed by a word character is -d -t", {"-dtw", show}, "on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerlConfig config;
        config.args = c.args;
        config.path = {"$APPDIR/lib/app/app/lib"};
        const std::string launcher = dorxtest::makePerlImage(
            tmp_ / ("img-" + std::to_string(&c - cases)), "app", config,
            {{"show.pl", "print ${^TAINT} ? qq(on\\n) : qq(off\\n);\n"},
             {"lib/Devel/Quiet.pm", "package Devel::Quiet; package DB; sub DB {} 1;\n"}});
        dorxtest::RunOptions options;
        options.env = env();
        const RunResult raw = dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
        const json report = json::parse(raw.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << raw.out;
        EXPECT_EQ(viewValues(report["view"], "taint mode"), std::vector<std::string>{c.taint})
            << raw.out;
        if (c.launches) {
            EXPECT_EQ(launch({launcher}).out, std::string(c.taint) + "\n");
        }
    }
}

// A setuid launcher gives perl taint mode and -T at every launch, and so does its view, made by
// a check that runs without the privileges. Root runs the check; the launcher is setuid to
// nobody, so that root gains other ids at exec. Skips when not root or on a nosuid mount.
TEST_F(PerlCheck, ASetuidLaunchersViewIsTainted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a launcher setuid to another user";
    struct statvfs fs {};
    ASSERT_EQ(statvfs(tmp_.path().c_str(), &fs), 0);
    if ((fs.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << tmp_.path() << " lies on a filesystem mounted nosuid";
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    PerlConfig config;
    config.args = {"$APPDIR/lib/app/app/show.pl"};
    const std::string root = tmp_ / "img";
    const std::string launcher = dorxtest::makePerlImage(
        root, "app", config, {{"show.pl", "print ${^TAINT} ? qq(on\\n) : qq(off\\n);\n"}});
    ASSERT_EQ(chown(launcher.c_str(), nobody->pw_uid, 0), 0);
    ASSERT_EQ(chmod(launcher.c_str(), 04755), 0);
    dorxtest::RunOptions options;
    options.env = env();
    // The launcher is nobody's: root's check loads it only when told to.
    const RunResult raw =
        dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", "--load-untrusted", launcher}, options);
    const json report = json::parse(raw.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << raw.out;
    EXPECT_EQ(viewValues(report["view"], "taint mode"), std::vector<std::string>{"on"}) << raw.out;
    const std::vector<std::string> line = viewValues(report["view"], "command line");
    ASSERT_GE(line.size(), 2u) << raw.out;
    EXPECT_EQ(line[1], "-T");
    const RunResult ran = launch({launcher});
    EXPECT_EQ(ran.out, "on\n") << ran.err;
}

// With the environment inherited the description shows the user's PERL* variables, which then
// shape @INC as they will for the application; without, neither.
TEST_F(PerlCheck, InheritedPerlVariablesAreShown) {
    const std::string user = tmp_ / "user-lib";
    dorxtest::makeDirs(user);
    // The values are text because they go into the configuration as written; they also name the
    // two images, which keeps them apart.
    for (const char* inherit : {"true", "false"}) {
        SCOPED_TRACE(inherit);
        PerlConfig config;
        config.args = {"-e", "1"};
        config.inherit = inherit;
        const std::string launcher =
            dorxtest::makePerlImage(tmp_ / (std::string("img-") + inherit), "app", config);
        dorxtest::RunOptions options;
        options.env = env({"PERL5LIB=" + user});
        const RunResult raw = dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
        const json report = json::parse(raw.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << raw.out;
        const std::vector<std::string> inc = viewValues(report["view"], "module search path");
        // From here one flag decides both expectations: the variable is listed and its directory
        // leads @INC, or neither holds.
        const bool inherited = std::string(inherit) == "true";
        EXPECT_EQ(
            viewValues(report["view"], "perl variable"),
            inherited ? std::vector<std::string>{"PERL5LIB=" + user} : std::vector<std::string>{});
        // Perl puts PERL5LIB directories after those of -I and before its built-in ones. This
        // configuration gives no -I or path, so an inherited directory must be the very first. The
        // emptiness test guards front(), and comparing with the flag also demands that the
        // directory is not first when nothing is inherited.
        EXPECT_EQ(!inc.empty() && inc.front() == user, inherited) << raw.out;
    }
}

// A word with a line end or a backslash stays one entry: escaped in the text, as it is in JSON.
TEST_F(PerlCheck, AnEntryStaysOneLine) {
    PerlConfig config;
    // The third word holds a real line end and a single backslash; after -e and its code, perl
    // takes it as a plain argument.
    config.args = {"-e", "1", "two\nlines \\ here"};
    const std::string launcher = dorxtest::makePerlImage(tmp_ / "img", "app", config);
    dorxtest::RunOptions options;
    options.env = env();
    const RunResult text = dorxtest::run({APPLAUNCHER_CHECK_PATH, launcher}, options);
    // In the text the line end becomes backslash and n, and the backslash is doubled. The line
    // ends around the searched string make it match only a complete line, so an entry broken in
    // two would fail.
    EXPECT_NE(text.out.find("\n  command line: two\\nlines \\\\ here\n"), std::string::npos)
        << text.out;
    const RunResult raw = dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
    const json report = json::parse(raw.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << raw.out;
    const std::vector<std::string> words = viewValues(report["view"], "command line");
    ASSERT_FALSE(words.empty()) << raw.out;
    // Parsing has undone JSON's escapes, so the original word is expected. It is the last one
    // because the launcher is given no arguments here.
    EXPECT_EQ(words.back(), "two\nlines \\ here");
}

}  // namespace
