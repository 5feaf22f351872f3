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
// perls would inherit), and taint mode for a privileged launcher. A program whose #! line names
// another interpreter is handed to it as perl would hand it, without those switches.
//
// QEL_Describe prints what the application would see (version, $^X, @INC) by running the same
// perl with the same settings and switches, but with a program of its own instead of the
// application's, and without the switches that would run code (-M, -m, -d, -e, -n, -p); and
// what the launch would stop at, as problem entries (DescribeEntries.h).
#include "DescribeEntries.h"
#include "DorxLauncherLib.h"
#include "OwnedFd.h"
#include "PerlCommandLine.h"
#include "RuntimeEntry.h"
#include "RuntimeSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef DORX_PERL_INTERPRETER
#error "DORX_PERL_INTERPRETER: the perl executable that runs the applications"
#endif

using dorxruntime::printEntry;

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

// A setting of the configuration that this runtime cannot honour, and why.
struct Refusal {
    const char* setting = nullptr;  // none when every setting can be honoured
    const char* what = "";
    std::string value;  // the setting's
};

Refusal refusalOf(const dorxruntime::Settings& settings) {
    // perl's library directories are built into the executable: a copy elsewhere still loads
    // the system's modules, so an interpreter home cannot be honoured.
    if (!settings.home.empty())
        return {"runtime.home", "the Perl runtime runs " DORX_PERL_INTERPRETER " only",
                settings.home};
    // Without it perl would start with no program and read one from standard input.
    if (!settings.entry.empty())
        return {"runtime.entry",
                "the Perl runtime calls no entry point: runtime.args name the program",
                settings.entry};
    return {};
}

// Takes the launcher library's settings, in secure mode when `secure`; false after writing why
// the application cannot start, with `*refusal` filled when a setting is the cause.
bool takeSettings(char** argv, bool secure, dorxruntime::Settings* settings, Refusal* refusal) {
    *settings = dorxruntime::takeSettings(dorxruntime::kPerlVariables,
                                          reinterpret_cast<const void*>(&wordsOf), secure);
    *refusal = refusalOf(*settings);
    if (refusal->setting == nullptr)
        return true;
    DORX_LOG("%s %s: %s", refusal->setting, refusal->value.c_str(), refusal->what);
    dorxruntime::reportCannotStart(argv[0], refusal->setting, refusal->what);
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

// With privileges the configuration itself must name the script perl runs, by its absolute path,
// in a directory that only root and the launcher's owner can add to. A configuration that ends
// with switches (-w, -MApp, -e code) would let the user's arguments add switches (-e) or name
// the program, and perl would read one from standard input. False after the refusal's record
// and the user's line.
bool privilegedScriptNamed(const dorxruntime::Settings& settings, int argc, char** argv) {
    const std::vector<std::string> configured = dorxruntime::configuredArgs(settings, argc, argv);
    const std::string script = dorxperl::scriptOf(configured, dorxperl::readSwitches(configured));
    if (script.empty() || script[0] != '/')
        return dorxruntime::refusePrivileged(argv[0], "runtime.args",
                                             "a privileged launch runs only a script named by "
                                             "its absolute path in the configuration's "
                                             "runtime.args");
    return dorxruntime::trustedScriptDirectory(argv[0], script);
}

// The first line of the program perl would read for `words`, for its #! rule: the first -e or -E
// argument's, or the script file's; empty when there is none to look at (standard input, -S, a
// file that cannot be read, a first line longer than any #! line).
std::string firstProgramLine(const std::vector<std::string>& words, const Switches& switches) {
    for (const Switch& s : switches.given)
        if (s.letter == 'e' || s.letter == 'E')
            return s.argument.substr(0, s.argument.find('\n'));
    const std::string script = dorxperl::scriptOf(words, switches);
    bool searched = false;
    for (const Switch& s : switches.given)
        searched = searched || s.letter == 'S';
    if (script.empty() || searched)
        return "";
    const OwnedFd fd(open(script.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return "";
    std::string line;
    char buffer[4096];
    while (line.size() < 65536) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return line;
        line.append(buffer, static_cast<size_t>(got));
        if (const size_t end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end + 1);
    }
    return "";
}

// The command line perl would execute in its own place for `words` (its #! rule); empty when
// perl runs the program itself. The words are the application's own: the directories and -T
// the runtime adds are for perl, and would reach the other interpreter as its options.
std::vector<std::string> foreignLine(const std::vector<std::string>& words,
                                     const Switches& switches) {
    if (!switches.error.empty() || switches.exits)
        return {};
    return dorxperl::foreignInterpreterLine(firstProgramLine(words, switches), kPerl, words,
                                            switches);
}

int launch(int argc, char** argv) {
    dorxruntime::Settings settings;
    Refusal refusal;
    if (!takeSettings(argv, dorxLauncherSecureExecution(), &settings, &refusal))
        return 1;
    if (settings.secure && !privilegedScriptNamed(settings, argc, argv))
        return 1;
    const std::vector<std::string> words = wordsOf(argc, argv);
    const Switches switches = dorxperl::readSwitches(words);
    if (const std::vector<std::string> foreign = foreignLine(words, switches); !foreign.empty()) {
        // What perl would do at the script's first line, done here without the runtime's
        // switches; when it fails, perl tries again and says why in its own words.
        logCommandLine(foreign);
        (void)fflush(nullptr);
        execv(foreign[0].c_str(), argvOf(foreign).data());
        DORX_LOG("%s: %s", foreign[0].c_str(), strerror(errno));
    }
    const std::vector<std::string> line = perlCommandLine(words, settings);
    logCommandLine(line);
    return execPerl(argvOf(line), argv[0]);
}

// The description's program: each line "name: value", a value's backslashes and line ends
// written as \\ and \n. Its arguments are the names of a problem's entries and of the module
// kind, then "<argument index>=<module>" for each module the command line loads before the
// application's first line; a problem entry names one that lies in no @INC directory. A module
// is looked up, not loaded.
constexpr char kDescribeProgram[] = R"pl(
sub v { my $v = shift; $v =~ s/\\/\\\\/g; $v =~ s/\n/\\n/g; $v }
my ($problem, $kind, $argument, $moduleKind, @modules) = @ARGV;
printf "version: %vd\n", $^V;
print 'executable: ', v($^X), "\n";
print 'taint mode: ', (${^TAINT} ? 'on' : 'off'), "\n";
print 'module search path: ', v($_), "\n" for @INC;
print 'perl variable: ', v("$_=$ENV{$_}"), "\n" for sort grep { /^PERL/ } keys %ENV;
for (@modules) {
    my ($index, $module) = split /=/, $_, 2;
    (my $file = $module) =~ s{::}{/}g;
    next if grep { ref || -f "$_/$file.pm" } @INC;
    print "$problem: the module ", v($module),
        " that the application loads with -M, -m or -d: is not in \@INC\n",
        "$kind: $moduleKind\n", "$argument: $index\n";
}
)pl";

// "<argument index>=<module>" for each module that a switch of `switches` loads before the
// application's first line: -M and -m name theirs, -d:Mod loads Devel::Mod. The index counts
// argv[0], as a problem's argument does.
std::vector<std::string> loadedModules(const Switches& switches) {
    std::vector<std::string> modules;
    for (const Switch& s : switches.given) {
        std::string module;
        if (s.letter == 'M' || s.letter == 'm') {
            module = dorxperl::moduleOf(s.argument);
        } else if (s.letter == 'd') {
            const size_t colon = s.argument.find_first_of(":=");
            if (colon != std::string::npos &&
                !dorxperl::moduleOf(s.argument.substr(colon + 1)).empty())
                module = "Devel::" + dorxperl::moduleOf(s.argument.substr(colon + 1));
        }
        if (!module.empty())
            modules.push_back(std::to_string(s.word + 1) + "=" + module);
    }
    return modules;
}

// The switches of `words` that shape @INC and taint mode without running code (-I, -T, -t),
// the description's program, and its arguments: the modules to look up.
std::vector<std::string> describeCommandLine(const Switches& switches,
                                             const dorxruntime::Settings& settings) {
    std::vector<std::string> own;
    for (const Switch& s : switches.given) {
        if (s.letter == 'I')
            own.push_back("-I" + s.argument);
        else if (s.letter == 'T' || s.letter == 't')
            own.push_back(std::string("-") + s.letter);
    }
    own.emplace_back("-e");
    own.emplace_back(kDescribeProgram);
    own.emplace_back("--");
    for (const char* name : {dorxdescribe::kProblem, dorxdescribe::kProblemKind,
                             dorxdescribe::kProblemArgument, dorxdescribe::kKindModule})
        own.emplace_back(name);
    const std::vector<std::string> modules = loadedModules(switches);
    own.insert(own.end(), modules.begin(), modules.end());
    return perlCommandLine(own, settings);
}

// A problem entry with the entries that place it: the index of the argument it is about (argv[0]
// counted), or the setting.
void printProblem(const std::string& sentence, const char* kind, size_t argument,
                  const char* setting = nullptr) {
    printEntry(dorxdescribe::kProblem, sentence);
    printEntry(dorxdescribe::kProblemKind, kind);
    if (setting != nullptr)
        printEntry(dorxdescribe::kProblemSetting, setting);
    else
        printEntry(dorxdescribe::kProblemArgument, std::to_string(argument));
}

// What stops perl at its command line before it reads any module: switches it refuses, and a
// script that is not there or that only the working directory could supply.
void printCommandLineProblems(const std::vector<std::string>& words, const Switches& switches) {
    if (!switches.error.empty()) {
        printProblem("perl refuses the switches of " + words[switches.end] + ": " + switches.error,
                     dorxdescribe::kKindArgument, switches.end + 1);
        return;
    }
    const std::string script = dorxperl::scriptOf(words, switches);
    if (script.empty())
        return;
    struct stat info;
    if (stat(script.c_str(), &info) == 0)
        return;
    const bool relative = script[0] != '/';
    printProblem("the script " + script + " that the application starts " +
                     (relative ? "is a path relative to the working directory, and "
                                 "does not exist from here"
                               : "does not exist"),
                 relative ? dorxdescribe::kKindRelative : dorxdescribe::kKindScript,
                 switches.program + 1);
}

// Whether starting the launcher that `argv0` names would give this user privileges, as the
// kernel decides at exec: setuid or setgid to other ids, or file capabilities, on a file system
// that honours them. A description is made without them, yet must show the launch that gets
// them. `argv0` is found as a shell finds a command.
bool launchGainsPrivileges(const char* argv0) {
    std::string path = argv0 != nullptr ? argv0 : "";
    if (path.empty())
        return false;
    if (path.find('/') == std::string::npos) {
        const char* search = getenv("PATH");
        std::string dirs = search != nullptr ? search : "";
        std::string found;
        for (size_t at = 0; found.empty() && at <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string candidate =
                (end > at ? dirs.substr(at, end - at) : std::string(".")) + "/" + path;
            if (access(candidate.c_str(), X_OK) == 0)
                found = candidate;
            at = end + 1;
        }
        if (found.empty())
            return false;
        path = found;
    }
    struct stat info;
    struct statvfs fs;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0))
        return false;
    if (((info.st_mode & S_ISUID) != 0 && info.st_uid != getuid()) ||
        ((info.st_mode & S_ISGID) != 0 && (info.st_mode & S_IXGRP) != 0 && info.st_gid != getgid()))
        return true;
    return getuid() != 0 && getxattr(path.c_str(), "security.capability", nullptr, 0) > 0;
}

// Describes the launch of a script whose #! line names another interpreter: perl would execute
// it in its own place, so nothing of perl is shown.
int describeForeign(const std::vector<std::string>& foreign, const Switches& switches) {
    printEntry("interpreter", foreign[0]);
    for (const std::string& word : foreign)
        printEntry("command line", word);
    if (access(foreign[0].c_str(), X_OK) != 0)
        printProblem("the interpreter " + foreign[0] + " that the #! line of the script names " +
                         "cannot be run: " + strerror(errno),
                     dorxdescribe::kKindInterpreter, switches.program + 1);
    return 0;
}

int describe(int argc, char** argv) {
    dorxruntime::Settings settings;
    const bool secure = dorxLauncherSecureExecution() || launchGainsPrivileges(argv[0]);
    Refusal refusal;
    if (!takeSettings(argv, secure, &settings, &refusal)) {
        printProblem(std::string(refusal.setting) + ": " + refusal.what, dorxdescribe::kKindSetting,
                     0, refusal.setting);
        return 1;
    }
    const std::vector<std::string> words = wordsOf(argc, argv);
    const Switches switches = dorxperl::readSwitches(words);
    if (const std::vector<std::string> foreign = foreignLine(words, switches); !foreign.empty())
        return describeForeign(foreign, switches);
    const std::vector<std::string> line = perlCommandLine(words, settings);
    printEntry("interpreter", kPerl);
    for (const std::string& word : line)
        printEntry("command line", word);
    printCommandLineProblems(words, switches);
    (void)fflush(stdout);
    const std::vector<std::string> query = describeCommandLine(switches, settings);
    const std::vector<char*> queryArgv = argvOf(query);
    return dorxruntime::runToExit(kPerl, [&] { (void)execPerl(queryArgv, argv[0]); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Launch(int argc, char** argv, void*,
                                                                 void*, void*, void*, const char*,
                                                                 const char*, const char*,
                                                                 const char*, void*, void*, void*,
                                                                 void*) {
    // No exception may cross into the launcher; only the command line's strings can throw.
    return dorxruntime::guarded([](int n, char** v) { return n > 0 ? launch(n, v) : 1; }, argc,
                                argv);
}

// Prints, one "name: value" per line on standard output, the interpreter and command line a
// launch would run and what its perl shows the application; runs none of the application's
// code. Returns 0 when the interpreter answered.
extern "C" __attribute__((visibility("default"))) int QEL_Describe(int argc, char** argv, void*,
                                                                   void*, void*, void*, const char*,
                                                                   const char*, const char*,
                                                                   const char*, void*, void*, void*,
                                                                   void*) {
    return dorxruntime::guarded([](int n, char** v) { return n > 0 ? describe(n, v) : 1; }, argc,
                                argv);
}

// The launcher calls these with its own typedefs: keep them in step.
static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);
static_assert(std::is_same_v<decltype(&QEL_Describe), QelDescribeFn>);
