#include "InterpreterEnvironment.h"

#include "DorxLauncherLib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace dorxruntime {

namespace {

// python3.11 --help-env and the environment section of its command-line documentation, then
// what its standard library reads: zoneinfo's search path, xml.dom's implementation (a module it
// imports) and pydoc's documentation location.
// clang-format off
constexpr const char* kPythonNames[] = {
    "PYTHONASYNCIODEBUG", "PYTHONBREAKPOINT", "PYTHONCASEOK", "PYTHONCOERCECLOCALE",
    "PYTHONDEBUG", "PYTHONDEVMODE", "PYTHONDONTWRITEBYTECODE", "PYTHONDUMPREFS",
    "PYTHONDUMPREFSFILE", "PYTHONEXECUTABLE", "PYTHONFAULTHANDLER", "PYTHONHASHSEED",
    "PYTHONHOME", "PYTHONINSPECT", "PYTHONINTMAXSTRDIGITS", "PYTHONIOENCODING",
    "PYTHONLEGACYWINDOWSFSENCODING", "PYTHONLEGACYWINDOWSSTDIO", "PYTHONMALLOC",
    "PYTHONMALLOCSTATS", "PYTHONNODEBUGRANGES", "PYTHONNOUSERSITE", "PYTHONOPTIMIZE",
    "PYTHONPATH", "PYTHONPLATLIBDIR", "PYTHONPROFILEIMPORTTIME", "PYTHONPYCACHEPREFIX",
    "PYTHONSAFEPATH", "PYTHONSTARTUP", "PYTHONTHREADDEBUG", "PYTHONTRACEMALLOC",
    "PYTHONUNBUFFERED", "PYTHONUSERBASE", "PYTHONUTF8", "PYTHONVERBOSE",
    "PYTHONWARNDEFAULTENCODING", "PYTHONWARNINGS",
    "PYTHONTZPATH", "PYTHON_DOM", "PYTHONDOCS", nullptr};
// clang-format on
// sysconfig's _PYTHON_SYSCONFIGDATA_NAME names a module it imports; _PYTHON_HOST_PLATFORM and
// _PYTHON_PROJECT_BASE move what it reports. None of them is an option, so -I and -E keep them.
constexpr const char* kPythonPrefixes[] = {"_PYTHON_", nullptr};

// perlrun's ENVIRONMENT section, perllocale's, the debugger's and re's variables; then the
// standard toolchain's: Test::Harness and prove run their tests with HARNESS_PERL and its
// HARNESS_PERL_SWITCHES and take HARNESS_OPTIONS as options, ExtUtils::MakeMaker and
// Module::Build take PERL_MM_OPT and PERL_MB_OPT as arguments.
// clang-format off
constexpr const char* kPerlNames[] = {
    "PERL5LIB", "PERL5OPT", "PERLIO", "PERLIO_DEBUG", "PERLLIB", "PERL5DB", "PERL5DB_THREADED",
    "PERL5SHELL", "PERL_ALLOW_NON_IFS_LSP", "PERL_DEBUG_MSTATS", "PERL_DESTRUCT_LEVEL",
    "PERL_DL_NONLAZY", "PERL_ENCODING", "PERL_HASH_SEED", "PERL_HASH_SEED_DEBUG",
    "PERL_INTERNAL_RAND_SEED", "PERL_MEM_LOG", "PERL_PERTURB_KEYS", "PERL_ROOT", "PERL_SIGNALS",
    "PERL_UNICODE", "PERL_USE_UNSAFE_INC",
    "PERL_BADLANG", "PERL_SKIP_LOCALE_INIT", "PERLDB_OPTS", "PERL_RE_COLORS", "PERL_RE_TC",
    "HARNESS_PERL", "HARNESS_PERL_SWITCHES", "HARNESS_OPTIONS", "PERL_MM_OPT", "PERL_MB_OPT",
    nullptr};
// clang-format on
constexpr const char* kNoPrefixes[] = {nullptr};

// What a privileged launch keeps of the caller's: the terminal, the language and time zone, who
// the user is, and the launcher's own log switch (which shows only what the privileges did not
// read, and without which the runtime's refusals would go unrecorded). A language naming a path is refused, as sudo refuses it: the locale files
// would be read with the privileges (glibc itself reads zone files only below the system's zone
// directory in secure-execution mode).
constexpr const char* kKeptNames[] = {"TERM", "LANG",          "TZ",   "USER", "LOGNAME",
                                      "HOME", "QUARNEL_DEBUG", nullptr};
constexpr const char* kKeptPrefixes[] = {"LC_", nullptr};

bool listed(const char* const* names, const char* const* prefixes, const std::string& name) {
    for (const char* const* entry = names; *entry != nullptr; entry++)
        if (name == *entry)
            return true;
    for (const char* const* prefix = prefixes; *prefix != nullptr; prefix++)
        if (name.compare(0, strlen(*prefix), *prefix) == 0)
            return true;
    return false;
}

// Whether the caller's NAME=VALUE `entry` stays, or the launch's when it set `name`.
bool variableKept(const char* entry, const std::string& name, EnvironmentMode mode,
                  const InterpreterVariables& own,
                  const std::vector<std::string>& launchVariables) {
    for (const std::string& set : launchVariables)
        if (set == name)
            return true;
    switch (mode) {
    case EnvironmentMode::Inherited: return true;
    case EnvironmentMode::Plain: return !listed(own.names, own.prefixes, name);
    case EnvironmentMode::Secure: break;
    }
    if (!listed(kKeptNames, kKeptPrefixes, name))
        return false;
    const bool language = name == "LANG" || name.compare(0, 3, "LC_") == 0;
    return !language || strchr(entry, '/') == nullptr;
}

}  // namespace

const InterpreterVariables kPythonVariables{kPythonNames, kPythonPrefixes};
const InterpreterVariables kPerlVariables{kPerlNames, kNoPrefixes};

bool isInterpreterVariable(const InterpreterVariables& own, const std::string& name) {
    return listed(own.names, own.prefixes, name);
}

void filterEnvironment(EnvironmentMode mode, const InterpreterVariables& own,
                       const std::vector<std::string>& launchVariables) {
    std::vector<std::string> removed;
    bool launchPath = false;
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string name(*entry, strcspn(*entry, "="));
        if (!variableKept(*entry, name, mode, own, launchVariables))
            removed.push_back(std::move(name));
        else if (name == "PATH")
            launchPath = true;
    }
    for (const std::string& name : removed)
        (void)unsetenv(name.c_str());
    if (mode != EnvironmentMode::Secure || launchPath)
        return;
    if (setenv("PATH", kSecurePath, 1) != 0)
        DORX_LOG("setenv PATH: %s", strerror(errno));
}

}  // namespace dorxruntime
