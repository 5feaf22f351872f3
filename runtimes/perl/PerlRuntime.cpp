// Runtime launch library for Perl: QEL_Launch starts the distribution's perl executable in the
// launcher's own process (exec) with the launch arguments as its command line (argv[0] the
// program name, the rest as on a perl command line). Perl then is exactly the interpreter that
// /usr/bin/perl is: $^X, /proc/self/exe and every child started from $^X are the real perl,
// the exit status of exit, die and a signal is perl's own, END blocks run as perl runs them, and
// the application runs at the speed of the statically linked executable (docs/perl.md says why
// this library does not embed libperl).
//
// What the launcher library configured is applied on the way: the user's PERL* variables
// removed unless the environment is inherited, runtime.path as -I switches right after the
// command line's own switches (where PERL5LIB's directories go, without a variable that child
// perls would inherit), and taint mode for a privileged launcher.
//
// QEL_Describe prints what the application would see (version, $^X, @INC) by running the same
// perl with the same settings and switches, but with a program of its own instead of the
// application's, and without the switches that would run code (-M, -m, -d, -e, -n, -p).
#include "DescribeEntries.h"
#include "DorxLauncherLib.h"
#include "PerlCommandLine.h"
#include "RuntimeSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef DORX_PERL_INTERPRETER
#error "DORX_PERL_INTERPRETER: the perl executable that runs the applications"
#endif

namespace {

using dorxperl::Switch;
using dorxperl::Switches;

constexpr char kPerl[] = DORX_PERL_INTERPRETER;

// The launch's command line for `words` with `settings` applied.
std::vector<std::string> perlCommandLine(const std::vector<std::string>& words,
                                         const dorxruntime::Settings& settings) {
    return dorxperl::perlCommandLine(kPerl, words, settings.path, settings.secure);
}

std::vector<std::string> wordsOf(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        words.emplace_back(argv[i]);
    return words;
}

constexpr char kHomeRefused[] = "the Perl runtime runs " DORX_PERL_INTERPRETER " only";

// Takes the launcher library's settings; false after writing why the application cannot start.
bool takeSettings(char** argv, dorxruntime::Settings* settings) {
    *settings = dorxruntime::takeSettings(dorxruntime::kPerlVariables,
                                          reinterpret_cast<const void*>(&wordsOf));
    if (settings->home.empty())
        return true;
    // perl's library directories are built into the executable: a copy elsewhere still loads
    // the system's modules, so an interpreter home cannot be honoured.
    DORX_LOG("runtime.home %s: %s", settings->home.c_str(), kHomeRefused);
    dorxruntime::reportCannotStart(argv[0], "runtime.home", kHomeRefused);
    return false;
}

void logCommandLine(const std::vector<std::string>& line) {
    if (!dorxLauncherLogEnabled())
        return;
    for (size_t i = 0; i < line.size(); i++)
        DORX_LOG("perl arg[%zu]: [%s]", i, line[i].c_str());
}

// The words' pointers followed by a null, as execv takes them; `line` keeps owning them.
std::vector<char*> argvOf(const std::vector<std::string>& line) {
    std::vector<char*> argv;
    for (const std::string& word : line)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Replaces this process with perl run with `argv`; returns only when that failed, after
// writing why.
int execPerl(const std::vector<char*>& argv, const char* argv0) {
    (void)fflush(nullptr);
    execv(kPerl, argv.data());
    const int error = errno;
    DORX_LOG("%s: %s", kPerl, strerror(error));
    dorxruntime::reportCannotStart(argv0, kPerl, strerror(error));
    return 1;
}

int launch(int argc, char** argv) {
    dorxruntime::Settings settings;
    if (!takeSettings(argv, &settings))
        return 1;
    const std::vector<std::string> line = perlCommandLine(wordsOf(argc, argv), settings);
    logCommandLine(line);
    return execPerl(argvOf(line), argv[0]);
}

// The description's program: each line "name: value", a value's backslashes and line ends
// written as \\ and \n. Its arguments are the application's script ("" for none) and the
// modules its -M and -m switches load; a "problem" entry names one that cannot be found. A
// module is looked up in @INC, not loaded.
constexpr char kDescribeProgram[] = R"pl(
sub v { my $v = shift; $v =~ s/\\/\\\\/g; $v =~ s/\n/\\n/g; $v }
my ($script, @modules) = @ARGV;
printf "version: %vd\n", $^V;
print 'executable: ', v($^X), "\n";
print 'taint mode: ', (${^TAINT} ? 'on' : 'off'), "\n";
print 'module search path: ', v($_), "\n" for @INC;
print 'perl variable: ', v("$_=$ENV{$_}"), "\n" for sort grep { /^PERL/ } keys %ENV;
print 'problem: the script ', v($script), " that the application starts does not exist\n"
    if length $script && !-e $script;
for my $module (@modules) {
    (my $file = $module) =~ s{::}{/}g;
    next if grep { ref || -f "$_/$file.pm" } @INC;
    print 'problem: the module ', v($module),
        " that the application loads with -M or -m is not in \@INC\n";
}
)pl";

// The switches of `words` that shape @INC and taint mode without running code (-I, -T, -t),
// the description's program, and its arguments: the script and the modules to look up.
std::vector<std::string> describeCommandLine(const std::vector<std::string>& words,
                                             const dorxruntime::Settings& settings) {
    const Switches switches = dorxperl::readSwitches(words);
    std::vector<std::string> own;
    std::vector<std::string> modules;
    for (const Switch& s : switches.given) {
        if (s.letter == 'I')
            own.push_back("-I" + s.argument);
        else if (s.letter == 'T' || s.letter == 't')
            own.push_back(std::string("-") + s.letter);
        else if ((s.letter == 'M' || s.letter == 'm') && !dorxperl::moduleOf(s.argument).empty())
            modules.push_back(dorxperl::moduleOf(s.argument));
    }
    own.emplace_back("-e");
    own.emplace_back(kDescribeProgram);
    own.emplace_back("--");
    own.push_back(dorxperl::scriptOf(words, switches));
    own.insert(own.end(), modules.begin(), modules.end());
    return perlCommandLine(own, settings);
}

// One entry of the description, its value's backslashes and line ends escaped as the program's.
void printEntry(const char* name, const std::string& value) {
    std::string escaped;
    for (char c : value)
        escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    printf("%s: %s\n", name, escaped.c_str());
}

int describe(int argc, char** argv) {
    dorxruntime::Settings settings;
    if (!takeSettings(argv, &settings)) {
        printEntry(dorxdescribe::kProblem, std::string("runtime.home: ") + kHomeRefused);
        printEntry(dorxdescribe::kProblemKind, dorxdescribe::kKindSetting);
        printEntry(dorxdescribe::kProblemSetting, "runtime.home");
        return 1;
    }
    const std::vector<std::string> words = wordsOf(argc, argv);
    const std::vector<std::string> line = perlCommandLine(words, settings);
    printEntry("interpreter", kPerl);
    for (const std::string& word : line)
        printEntry("command line", word);
    (void)fflush(stdout);
    const std::vector<std::string> query = describeCommandLine(words, settings);
    const std::vector<char*> queryArgv = argvOf(query);
    const pid_t pid = fork();
    if (pid < 0) {
        DORX_LOG("fork: %s", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        (void)execPerl(queryArgv, argv[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            DORX_LOG("waitpid: %s", strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    DORX_LOG("%s ended by signal %d", kPerl, WTERMSIG(status));
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Launch(int argc, char** argv, void*,
                                                                 void*, void*, void*, const char*,
                                                                 const char*, const char*,
                                                                 const char*, void*, void*, void*,
                                                                 void*) {
    // No exception may cross into the launcher; only the command line's strings can throw.
    try {
        return argc > 0 ? launch(argc, argv) : 1;
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

// Prints, one "name: value" per line on standard output, the interpreter and command line a
// launch would run and what its perl shows the application; runs none of the application's
// code. Returns 0 when the interpreter answered.
extern "C" __attribute__((visibility("default"))) int QEL_Describe(int argc, char** argv, void*,
                                                                   void*, void*, void*, const char*,
                                                                   const char*, const char*,
                                                                   const char*, void*, void*, void*,
                                                                   void*) {
    try {
        return argc > 0 ? describe(argc, argv) : 1;
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

// The launcher calls these with its own typedefs: keep them in step.
static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);
static_assert(std::is_same_v<decltype(&QEL_Describe), QelDescribeFn>);
