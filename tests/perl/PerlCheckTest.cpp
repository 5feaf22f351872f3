// applauncher-check on a Perl application: the runtime describes itself, and what it says is
// what the application then sees, while none of the application's code, BEGIN blocks and
// modules named with -M included, runs for the check.
#include "CheckView.h"
#include "PerlTestSupport.h"

#include <nlohmann/json.hpp>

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
// is not there or a runtime.home the runtime refuses, is the launch's failure in the check, while
// a script or module that is there is none.
TEST_F(PerlCheck, WhatWouldStopTheLaunchIsItsFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string sentence;  // what the failure's sentence holds; "" for none
    };
    const std::string app = "$APPDIR/lib/app/app/";
    // The missing script must stay the first case, since its sentence spells out the directory
    // img-0, built from the case's index. In the missing module case "=x" is an import list, which
    // the sentence leaves out of the module's name. Own is found only through config.path, and the
    // -e case has no script file to look for.
    const Case cases[] = {
        {"missing script",
         {app + "gone.pl"},
         "the script " + (tmp_ / "img-0") +
             "/lib/app/app/gone.pl that the application starts does not exist"},
        {"missing module",
         {"-MNo::Such::Module=x", app + "run.pl"},
         "the module No::Such::Module that the application loads with -M or -m is not in @INC"},
        {"module in runtime.path", {"-MOwn", app + "run.pl"}, ""},
        {"system module, -e", {"-MJSON::PP", "-e", "print 1"}, ""},
        {"-- before the script", {"--", app + "run.pl"}, ""},
        {"runtime.home",
         {app + "run.pl"},
         "runtime.home: the Perl runtime runs /usr/bin/perl only"},
    };
    // The distance from the start of the array is the case's index and gives each case an image of
    // its own: the third one uses img-2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerlConfig config;
        config.args = c.args;
        config.path = {"$APPDIR/lib/app/app/lib"};
        const std::string launcher = dorxtest::makePerlImage(
            tmp_ / ("img-" + std::to_string(&c - cases)), "app", config,
            {{"run.pl", "print 1;\n"}, {"lib/Own.pm", "package Own; 1;\n"}});
        // Compared as std::string because == on two char pointers would compare addresses. The key
        // is appended to the finished app.toml, so it falls into the table that the file ends
        // with; a table added after runtime would take it instead.
        if (std::string(c.name) == "runtime.home") {
            const std::string toml =
                tmp_ / ("img-" + std::to_string(&c - cases)) + "/lib/app/app.toml";
            dorxtest::writeFile(toml, dorxtest::readFile(toml) + "home = '$APPDIR/lib/perl'\n");
        }
        dorxtest::RunOptions options;
        options.env = env();
        const RunResult raw = dorxtest::run({APPLAUNCHER_CHECK_PATH, "--json", launcher}, options);
        const json report = json::parse(raw.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << raw.out;
        // An empty sentence marks a launch that nothing stops: status 0 and a null failure are
        // expected, and the checks on the failure below are skipped.
        if (c.sentence.empty()) {
            EXPECT_EQ(raw.status, 0) << raw.out;
            EXPECT_TRUE(report["failure"].is_null()) << raw.out;
            continue;
        }
        EXPECT_EQ(raw.status, 1) << raw.out;
        EXPECT_EQ(report["failure"]["step"], "application") << raw.out;
        // Only a part of the sentence is compared, so wording around it may change.
        // get<std::string>() throws if the failure holds no string.
        EXPECT_NE(report["failure"]["sentence"].get<std::string>().find(c.sentence),
                  std::string::npos)
            << raw.out;
        // The launch itself ends at once, with perl's own message.
        EXPECT_NE(launch({launcher}).status, 0);
    }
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
