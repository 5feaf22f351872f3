// The Perl runtime end to end: real images started by the real launcher, library and runtime,
// beside /usr/bin/perl running the same command line: real programs, exit statuses, what the
// application sees of itself, where runtime.path goes, and isolation from the user's PERL*.
#include "PerlTestSupport.h"

#include <algorithm>
#include <csignal>

using dorxtest::RunResult;
using dorxtest::kPerl;
using dorxtest::PerlConfig;
using dorxtest::sameRun;

namespace {

// A configuration with these runtime.args and nothing else set.
PerlConfig withArgs(std::vector<std::string> args) {
    PerlConfig config;
    config.args = std::move(args);
    return config;
}

class PerlRuntime : public dorxtest::PerlTest {
protected:
    // An image whose runtime.args are empty: its launcher takes a whole perl command line.
    std::string perlImage(const std::string& dir, PerlConfig config = {}) {
        return image(dir, config);
    }
};

// prove's summary holds the run's times, and with -j2 its lines come in the order the tests
// end: the lines, sorted, with the times left out.
std::vector<std::string> proveLines(const std::string& text) {
    std::vector<std::string> result;
    for (std::string line : dorxtest::lines(text)) {
        const size_t times = line.find(" wallclock secs");
        if (times != std::string::npos)
            line.erase(line.rfind(',', times) + 1);
        result.push_back(line);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Debian's own Perl programs, run through an image as its application and by /usr/bin/perl:
// the same output, error output and status.
TEST_F(PerlRuntime, DebiansPerlProgramsRunAsUnderPerl) {
    const std::string missing = tmp_ / "missing.pod";
    const std::string pod = tmp_ / "doc.pod";
    dorxtest::writeFile(pod, "=head1 NAME\n\ndoc - a document\n\n=head1 TEXT\n\nSome I<text>.\n");
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const Case cases[] = {
        {"json_pp", "/usr/bin/json_pp", {}, "{\"a\":[1,2,{\"b\":null}]}", 0},
        {"json_pp to dumper", "/usr/bin/json_pp", {"-t", "dumper"}, "{\"a\":[1]}", 0},
        {"json_pp, malformed input", "/usr/bin/json_pp", {}, "{\"a\":", 255},
        {"pod2text", "/usr/bin/pod2text", {pod}, "", 0},
        {"pod2text, a missing file", "/usr/bin/pod2text", {missing}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher =
            image(std::string("img-") + std::to_string(&c - cases), withArgs({c.program}));
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = launch(argv, {}, c.input);
        std::vector<std::string> args{c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult expected = direct(args, {}, c.input);
        EXPECT_EQ(expected.status, c.status) << expected.err;
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }
}

// prove starts every test with $^X: through the launcher that must be the real perl, or prove
// would start itself again without end. A failing test among them gives status 1.
TEST_F(PerlRuntime, ProveRunsItsTestsInParallelWithTheRealPerl) {
    const std::string tests = tmp_ / "t";
    dorxtest::makeDirs(tests);
    dorxtest::writeFile(tests + "/a.t",
                        "use Test::More tests => 2;\nok(1, 'one');\n"
                        "is($^X, '/usr/bin/perl', 'the tests run in perl');\n");
    dorxtest::writeFile(tests + "/b.t", "use Test::More tests => 1;\nok(0, 'fails');\n");
    dorxtest::writeFile(tests + "/c.t",
                        "use Test::More tests => 1;\nis(readlink('/proc/self/exe'), "
                        "'/usr/bin/perl', 'not the launcher');\n");
    const std::string launcher = image("prove", withArgs({"/usr/bin/prove"}));
    const std::vector<std::string> args = {"-j2", tests};
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult launched = launch(argv);
    std::vector<std::string> directArgs{"/usr/bin/prove"};
    directArgs.insert(directArgs.end(), args.begin(), args.end());
    const RunResult expected = direct(directArgs);

    EXPECT_EQ(expected.status, 1) << expected.out << expected.err;
    EXPECT_EQ(launched.status, expected.status) << launched.out << launched.err;
    EXPECT_FALSE(launched.timedOut);
    EXPECT_FALSE(launched.leftBehind);
    EXPECT_EQ(proveLines(launched.out), proveLines(expected.out)) << launched.out;
    EXPECT_EQ(proveLines(launched.err), proveLines(expected.err)) << launched.err;
    EXPECT_NE(launched.out.find("t/b.t (Wstat: 256 (exited 1) Tests: 1 Failed: 1)"),
              std::string::npos)
        << launched.out;
}

// How a program ends, through the launcher and under perl: exit, die, a signal, END blocks,
// perl's own errors.
TEST_F(PerlRuntime, ExitStatusIsPerlsOwn) {
    const std::string launcher = perlImage("exit");
    const std::string script = tmp_ / "script.pl";
    dorxtest::writeFile(script, "print \"args: @ARGV\\n\"; exit($ARGV[0] // 0);\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;  // -1: ended by `signal`
        int signal;
    };
    const Case cases[] = {
        {"falls off the end", {"-e", "print 1"}, 0, 0},
        {"exit 3", {"-e", "exit 3"}, 3, 0},
        {"exit 256 wraps", {"-e", "exit 256"}, 0, 0},
        {"die", {"-e", "die qq(gone\\n)"}, 255, 0},
        {"die with $! set", {"-e", "$! = 5; die qq(io\\n)"}, 5, 0},
        {"die with $? set", {"-e", "$? = 3 << 8; die qq(child\\n)"}, 3, 0},
        {"uncaught die in an eval's handler",
         {"-e", "local $SIG{__DIE__} = sub { print qq(handler\\n) }; die qq(x\\n)"},
         255,
         0},
        {"END runs and sets the status",
         {"-e", "END { print qq(end\\n); $? = 7 } print qq(main\\n)"},
         7,
         0},
        {"END runs after exit", {"-e", "END { print qq(end $?\\n) } exit 4"}, 4, 0},
        {"END runs after die", {"-e", "END { print qq(end\\n) } die qq(d\\n)"}, 255, 0},
        {"killed by SIGTERM", {"-e", "$| = 1; print 1; kill 'TERM', $$; sleep 5"}, -1, SIGTERM},
        {"SIGINT handled, then exit",
         {"-e", "$SIG{INT} = sub { print qq(int\\n); exit 9 }; kill 'INT', $$; sleep 5"},
         9,
         0},
        {"abort", {"-e", "use POSIX; POSIX::abort()"}, -1, SIGABRT},
        {"syntax error", {"-e", "1 +;"}, 255, 0},
        {"a missing script", {tmp_ / "missing.pl"}, 2, 0},
        {"an unknown switch", {"-Z", "-e", "1"}, 25, 0},
        {"no code after -e", {"-e"}, 25, 0},
        {"a script and its arguments", {script, "11", "two"}, 11, 0},
        {"the program on standard input", {"-", "a"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string input = "print qq(stdin @ARGV\\n);\n";
        const RunResult launched = launch(argv, {}, input);
        const RunResult expected = direct(c.args, {}, input);
        EXPECT_EQ(expected.status, c.status) << expected.err;
        EXPECT_EQ(expected.signal, c.signal);
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }
}

// What the application sees of itself, in BEGIN blocks as later: $^X, $0, @ARGV, %ENV, the
// executable, and a child started from $^X, which is perl again and not the application.
TEST_F(PerlRuntime, TheApplicationSeesPerlAsPerlShowsIt) {
    const std::string script = tmp_ / "me.pl";
    dorxtest::writeFile(script,
                        "BEGIN { print \"begin: $^X $0\\n\" }\n"
                        "print \"X: $^X\\n0: $0\\nargs: @ARGV\\n\";\n"
                        "print 'exe: ', readlink('/proc/self/exe'), \"\\n\";\n"
                        "print \"env: $_=$ENV{$_}\\n\" for sort grep { !/^DORX_/ } keys %ENV;\n"
                        "system($^X, '-e', 'print qq(child: $^X @ARGV\\n)', 'c1') == 0 or die;\n"
                        "print 'child status: ', system($^X, '-e', 'exit 6') >> 8, \"\\n\";\n");
    const std::string launcher = perlImage("self");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a script", {script, "one", "two words", ""}},
        {"-e", {"-e", "BEGIN { print qq($^X\\n) } print qq($0 @ARGV\\n)", "a", "b"}},
        {"-M and -l", {"-MList::Util=sum", "-le", "print sum(@ARGV), qq( $^X)", "2", "3"}},
        {"-n on standard input", {"-ne", "print qq($. $_)"}},
        {"-s switches for the script", {"-s", script, "-flag", "x"}},
        {"-- before the script", {"-w", "--", script, "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = launch(argv, {"APP_VALUE=v"}, "line1\nline2\n");
        const RunResult expected = direct(c.args, {"APP_VALUE=v"}, "line1\nline2\n");
        EXPECT_EQ(expected.status, 0) << expected.err;
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }
}

// runtime.path goes into @INC where PERL5LIB's directories go, after the command line's own -I
// (version and architecture subdirectories included), for every way a command line can end
// its switches; a child perl does not get it.
TEST_F(PerlRuntime, RuntimePathGoesWherePerl5libGoes) {
    const std::string a = tmp_ / "lib-a";
    const std::string b = tmp_ / "lib-b";
    dorxtest::makeDirs(a + "/x86_64-linux-gnu-thread-multi");
    dorxtest::makeDirs(b);
    PerlConfig config;
    config.path = {a, b};
    const std::string launcher = perlImage("path", config);
    const std::string script = tmp_ / "inc.pl";
    const std::string show = "print qq($_\\n) for @INC;";
    dorxtest::writeFile(script, show + "\n");
    const std::string embedded = tmp_ / "embedded.txt";
    dorxtest::writeFile(embedded, "Text before the program.\n#!/usr/bin/perl\n" + show + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"-e", {"-e", show}},
        {"-I before -e", {"-I/opt/one", "-I", "/opt/two", "-e", show}},
        {"-I after -e", {"-e", show, "-I/opt/one"}},
        {"switches in one word", {"-wle", show}},
        {"-I in a word", {"-wI/opt/one", "-e", show}},
        {"-M's argument holds e", {"-Mstrict=vars", "-e", show}},
        {"-0 with digits", {"-0777", "-e", show}},
        {"-l with digits", {"-l012", "-e", show}},
        {"a script", {script, "-I/not/a/switch"}},
        {"-- then the script", {"-I/opt/one", "--", script}},
        {"the program on standard input", {"-"}},
        {"-x", {"-x", embedded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult launched = launch(argv, {}, "#!perl\n" + show + "\n");
        const RunResult expected =
            direct(c.args, {"PERL5LIB=" + a + ":" + b}, "#!perl\n" + show + "\n");
        EXPECT_NE(expected.out.find(a + "\n"), std::string::npos) << expected.out << expected.err;
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }

    // A child perl gets the system's @INC, as perl's own children do without PERL5LIB.
    const RunResult child =
        launch({launcher, "-e", "system($^X, '-e', 'print qq($_\\n) for @INC')"});
    EXPECT_TRUE(sameRun(child, direct({"-e", show}), kPerl));
}

// Every switch that takes an argument, read as perl reads it, with the letters, spaces and
// digits that end or do not end it: runtime.path then lands where PERL5LIB's directories do,
// never inside an argument, and what perl refuses it refuses alike. Each program prints @INC
// first and then what its switches set.
TEST_F(PerlRuntime, EverySwitchWithAnArgumentReadsAsUnderPerl) {
    const std::string lib = tmp_ / "lib";
    dorxtest::makeDirs(lib + "/Devel");
    // A debugger module that runs nothing, for -d:Mod.
    dorxtest::writeFile(lib + "/Devel/Quiet.pm",
                        "package Devel::Quiet; package DB; sub DB {} 1;\n");
    const std::string xdir = tmp_ / "xdir";
    dorxtest::makeDirs(xdir);
    const std::string embedded = tmp_ / "embedded.txt";
    const std::string inc = "BEGIN { print qq(inc: $_\\n) for @INC } ";
    const std::string show =
        inc +
        "sub h { defined $_[0] ? unpack('H*', $_[0]) : 'undef' } "
        "print 'rs=', h($/), ' ors=', h($\\), qq( w=$^W taint=${^TAINT} u=${^UNICODE}), "
        "' i=', h($^I), qq( F=@F\\n);";
    dorxtest::writeFile(embedded, "Text before the program.\n#!/usr/bin/perl\n" + show + "\n");
    const std::string script = tmp_ / "script.pl";
    dorxtest::writeFile(script, show + "\n");
    PerlConfig config;
    config.path = {lib};
    const std::string launcher = perlImage("switches", config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool runs;  // perl runs the program, so its @INC shows runtime.path
    };
    const Case cases[] = {
        {"-0 octal", {"-0777", "-e", show}, true},
        {"-0 stops after four octal digits", {"-00777", "-e", show}, false},
        {"-0, then -e in the word", {"-0e", show}, true},
        {"-0x takes a word of hex digits, e included", {"-0x1e", "-e", show}, true},
        {"-0x with other letters is -0 then -x", {"-0x" + xdir, embedded}, true},
        {"-C letters", {"-CSD", "-e", show}, true},
        {"-C digits, a space, then a switch", {"-C7 -w", "-e", show}, true},
        {"-C refuses e", {"-CSe", show}, false},
        {"-C refuses a leading zero", {"-C07", "-e", show}, false},
        {"-d:Mod", {"-d:Quiet", "-e", show}, true},
        {"-dt:Mod takes t and the rest", {"-dt:Quiet=e -t", "-e", show}, true},
        {"-D takes word characters, e included", {"-Dxe", "-e", show}, true},
        {"-F pattern e", {"-Fe", "-lane", show}, true},
        {"-F pattern E then -l", {"-FE", "-lane", show}, true},
        {"-F pattern I", {"-FI", "-ane", show}, true},
        {"-F up to a space, then switches", {"-F: -l", "-ane", show}, true},
        {"-F a pattern in slashes", {"-F/e/", "-ane", show}, true},
        {"-i extension e", {"-ie", "-e", show}, true},
        {"-i up to a space", {"-i.bak -w", "-e", show}, true},
        {"-I in its word, spaces kept", {"-I/opt/one -w", "-e", show}, true},
        {"-I the next word", {"-wI", "/opt/two", "-e", show}, true},
        {"-I without a directory", {"-I"}, false},
        {"-l octal", {"-l012", "-e", show}, true},
        {"-l, then -e in the word", {"-l0e", show}, true},
        {"-l refuses 8", {"-l8", "-e", show}, false},
        {"-M with =", {"-MList::Util=sum,max", "-e", show}, true},
        {"-M- and e in the name", {"-M-strict", "-e", show}, true},
        {"-M with code after a space", {"-MList::Util qw(sum)", "-e", show}, true},
        {"-m", {"-mList::Util", "-e", show}, true},
        {"-M without a module", {"-M", "-e", show}, false},
        {"-m refuses a space", {"-mstrict e", "-e", show}, false},
        {"-M refuses a single colon", {"-MList:Util", "-e", show}, false},
        {"-x", {"-x", embedded}, true},
        {"-x with a directory", {"-x" + xdir, embedded}, true},
        {"-V:name, then -e", {"-V:osname", "-e", show}, true},
        {"-e in a cluster", {"-we", show}, true},
        {"-E the next word", {"-E", show + " say 'E'"}, true},
        {"-e without code", {"-e"}, false},
        {"-e then switches", {"-e", show, "-w"}, true},
        {"-- then the script", {"-w", "--", script}, true},
        {"a cluster ending in -", {"-w-", script}, true},
        {"a space then - ends the word", {"-w -", script}, true},
        {"an unknown switch", {"-Z", "-e", show}, false},
        {"an unknown long switch", {"--no", "-e", show}, false},
        {"the program on standard input", {"-"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string input = show + "\n";
        const RunResult launched = launch(argv, {}, input);
        const RunResult expected = direct(c.args, {"PERL5LIB=" + lib}, input);
        EXPECT_EQ(expected.out.find("inc: " + lib + "\n") != std::string::npos, c.runs)
            << expected.out << expected.err;
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }
}

// A program whose #! line names another interpreter: perl executes that one in its own place,
// with its own arguments, and so does the launch, without the runtime's -I; a #! line that
// names perl, -x and -c keep perl.
TEST_F(PerlRuntime, AForeignInterpreterOnTheFirstLineRunsAsUnderPerl) {
    const std::string lib = tmp_ / "lib";
    dorxtest::makeDirs(lib);
    const std::string sh = tmp_ / "tool.sh";
    dorxtest::writeFile(sh, "#!/bin/sh\necho \"sh: $0 $*\"\nexit 3\n");
    const std::string echo = tmp_ / "echo.txt";
    dorxtest::writeFile(echo, "  :#! /bin/echo\tfirst second\nprint 'perl ran';\n");
    const std::string gone = tmp_ / "gone.sh";
    dorxtest::writeFile(gone, "#!/nonexistent/sh\necho no\n");
    const std::string perl = tmp_ / "perl.pl";
    dorxtest::writeFile(perl, "#!/bin/sh -- perl\nprint qq(perl: $INC[0]\\n);\n");
    PerlConfig config;
    config.path = {lib};
    const std::string launcher = perlImage("foreign", config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a shell script and its arguments", {sh, "a b", "c"}},
        {"after --", {"--", sh, "x"}},
        {"the switches reach the shell, as perl passes them", {"-w", sh}},
        {"white space, ':' and an argument on the line", {echo, "z"}},
        {"code after -e", {"-e", "#!/bin/echo hi", "y"}},
        {"an interpreter that is not there", {gone}},
        {"a #! line naming perl", {perl}},
        {"-c", {"-c", sh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_TRUE(sameRun(launch(argv), direct(c.args, {"PERL5LIB=" + lib}), kPerl));
    }
    const RunResult ran = launch({launcher, sh, "arg"});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, "sh: " + sh + " arg\n");
}

// The user's PERL* variables reach neither the application nor its children, unless the
// packager inherits the environment; those of [env] are the packager's and reach both.
TEST_F(PerlRuntime, UsersPerlVariablesAreRemovedUnlessInherited) {
    const std::string evil = tmp_ / "evil";
    dorxtest::makeDirs(evil + "/JSON");
    // A JSON::PP that shadows perl's own, and a module that PERL5OPT would load.
    dorxtest::writeFile(evil + "/JSON/PP.pm",
                        "package JSON::PP; print STDOUT \"shadowed\\n\"; exit 42;\n1;\n");
    dorxtest::writeFile(evil + "/evil.pm", "package evil; print STDOUT \"evil\\n\"; 1;\n");
    const std::string program =
        "use JSON::PP; print JSON::PP->new->canonical->encode({a => [1]}), qq(\\n);"
        "print qq($_=$ENV{$_}\\n) for sort grep { /^PERL/ } keys %ENV;"
        "system($^X, '-e', 'print qq(child $_\\n) for sort grep { /^PERL/ } keys %ENV')";
    const std::vector<std::string> hostile = {"PERL5LIB=" + evil,
                                              "PERLLIB=" + evil,
                                              "PERL5OPT=-I" + evil + " -Mevil",
                                              "PERL5DB=BEGIN { print qq(db\\n) }",
                                              "PERL_UNICODE=SDA",
                                              "PERLIO=:crlf"};
    struct Case {
        const char* name;
        PerlConfig config;
        std::vector<std::string> directEnv;  // what /usr/bin/perl must be given to match
    };
    PerlConfig withEnv = withArgs({"-e", program});
    withEnv.env = "PERL5LIB = '" + evil + "'\nPERL5OPT = '-Mevil'\n";
    PerlConfig inherited = withArgs({"-e", program});
    inherited.inherit = "true";
    PerlConfig notInherited = withArgs({"-e", program});
    notInherited.inherit = "false";
    const Case cases[] = {
        {"isolated", withArgs({"-e", program}), {}},
        {"[env]", withEnv, {"PERL5LIB=" + evil, "PERL5OPT=-Mevil"}},
        {"inherited", inherited, hostile},
        {"not inherited", notInherited, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher =
            image(std::string("iso-") + std::to_string(&c - cases), c.config);
        const RunResult launched = launch({launcher}, hostile);
        const RunResult expected = direct({"-e", program}, c.directEnv);
        EXPECT_TRUE(sameRun(launched, expected, kPerl));
    }
    // The inherited case really was shadowed: the comparison above is not trivially equal.
    const RunResult shadowed = direct({"-e", program}, hostile);
    EXPECT_EQ(shadowed.status, 42) << shadowed.out << shadowed.err;
    EXPECT_EQ(shadowed.out, "evil\r\nshadowed\r\n");
}

// A launch the runtime cannot start says why in one line, whatever QUARNEL_DEBUG says, and
// ends with status 1: a runtime built for a perl that is not there, runtime.home, which perl,
// with its library directories built in, cannot honour, and runtime.entry, without which perl
// would read its program from standard input.
TEST_F(PerlRuntime, LaunchThatCannotStartIsReportedInOneLine) {
    struct Case {
        const char* name;
        std::string library;
        std::string setting;  // a line added to [runtime]; none when empty
        std::string where, what;
    };
    const Case cases[] = {
        {"missing interpreter", MISSING_PERL_RUNTIME_LIB, "", "/nonexistent/bin/perl",
         "No such file or directory"},
        {"runtime.home", PERL_RUNTIME_LIB, "home = '$APPDIR/lib/perl'", "runtime.home",
         "the Perl runtime runs /usr/bin/perl only"},
        {"runtime.entry", PERL_RUNTIME_LIB, "entry = 'app.cli:main'", "runtime.entry",
         "the Perl runtime calls no entry point: runtime.args name the program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // runtime.entry stands only without runtime.args.
        PerlConfig config = c.where == "runtime.entry" ? PerlConfig{} : withArgs({"-e", "print 1"});
        config.library = c.library;
        const std::string root = tmp_ / ("cannot-" + std::to_string(&c - cases));
        std::string launcher = dorxtest::makePerlImage(root, "app", config);
        if (!c.setting.empty()) {
            const std::string toml = root + "/lib/app/app.toml";
            dorxtest::writeFile(toml, dorxtest::readFile(toml) + c.setting + "\n");
        }
        const RunResult r = launch({launcher}, {}, "print 2\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "app: " + c.where + ": " + c.what + "; run applauncher-check " + launcher +
                             " for details\n");
    }
}

}  // namespace
