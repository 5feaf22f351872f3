// Runtime launch library for Node.js: QEL_Launch starts node (/usr/bin/node, or runtime.home's
// bin/node) in the launcher's own process (exec) with the launch arguments as its command line.
// The application then runs in exactly the node that runs it under its own name:
// process.execPath, /proc/self/exe and every child started from process.execPath are node, and
// the exit status of a throw, process.exit() and a signal is node's own.
//
// What the launcher library configured is applied on the way: the user's NODE_* variables and
// the others node reads (UV_THREADPOOL_SIZE, OPENSSL_CONF, ...) removed unless the environment
// is inherited; runtime.path for require() through a preloaded file beside this library (it
// reads the directories from DORX_NODE_MODULE_PATH and removes the variable at once); and, for a
// privileged launcher, a command line that runs a trusted script only.
//
// QEL_Describe prints what the application would see (version, executable, the module search
// path of the script) by running the same node with the same settings and a program of its own
// instead of the application's.
#include "DescribeEntries.h"
#include "DorxLauncherLib.h"
#include "NodeCommandLine.h"
#include "RuntimeEntry.h"
#include "RuntimeSettings.h"
#include "TrustedFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef DORX_NODE_INTERPRETER
#error "DORX_NODE_INTERPRETER: the node executable that runs the applications"
#endif

using dorxruntime::printEntry;

namespace {

constexpr char kNode[] = DORX_NODE_INTERPRETER;
constexpr char kModulePathVar[] = "DORX_NODE_MODULE_PATH";
constexpr char kPreloadName[] = "libqelnode-require.cjs";
constexpr char kExtraCertificates[] = "NODE_EXTRA_CA_CERTS";
// With privileges node would start its debugger on SIGUSR1, which the user may send: on an
// address no host has (TEST-NET-1), where it cannot listen.
constexpr char kNoDebugger[] = "--inspect-port=192.0.2.1:1024";

// What node reads besides its NODE_* variables, removed with them unless inherited.
constexpr const char* kNodeReads[] = {"UV_THREADPOOL_SIZE",
                                      "OPENSSL_CONF",
                                      "OPENSSL_CONF_INCLUDE",
                                      "ICU_TIMEZONE_FILES_DIR",
                                      "FORCE_COLOR",
                                      "NO_COLOR",
                                      nullptr};
constexpr const char* kNodePrefixes[] = {"NODE_", nullptr};
const dorxruntime::InterpreterVariables kNodeVariables{kNodeReads, kNodePrefixes};

std::vector<std::string> wordsOf(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        words.emplace_back(argv[i]);
    return words;
}

// The preload file beside this library's real file; empty after logging when it cannot be named.
std::string preloadPath() {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<const void*>(&wordsOf), &info) == 0 || info.dli_fname == nullptr ||
        realpath(info.dli_fname, resolved) == nullptr) {
        DORX_LOG("cannot name the runtime library's own file");
        return "";
    }
    std::string path(resolved);
    return path.erase(path.rfind('/') + 1) + kPreloadName;
}

struct Launch {
    dorxruntime::Settings settings;
    const char* refusedSetting = nullptr;  // a setting that stops the launch, with why
    const char* refusal = "";
    std::string node;                // the executable
    std::vector<std::string> words;  // runtime.args and the user's arguments
    std::vector<std::string> line;   // node's command line, the executable first
};

constexpr char kHomeRefused[] = "a privileged launch runs no interpreter outside its image";
// Without it node would start with no script and read one from standard input.
constexpr char kEntryRefused[] =
    "the Node.js runtime calls no entry point: runtime.args name the script";

// Takes the launcher library's settings and the environment node will see; false after writing
// why the application cannot start, with the refused setting in `launch` when one is the cause.
bool takeSettings(int argc, char** argv, Launch* launch) {
    const char* certificates = getenv(kExtraCertificates);
    const std::string keptCertificates = certificates != nullptr ? certificates : "";
    const bool hadCertificates = certificates != nullptr;
    dorxruntime::Settings& settings = launch->settings;
    settings = dorxruntime::takeSettings(kNodeVariables, reinterpret_cast<const void*>(&wordsOf));
    (void)unsetenv(kModulePathVar);
    // Certificates the user adds to node's own extend only their own process's trust.
    if (!settings.inherit && hadCertificates && !settings.secure)
        (void)setenv(kExtraCertificates, keptCertificates.c_str(), 1);
    launch->words = wordsOf(argc, argv);
    if (settings.homeRefused) {
        launch->refusedSetting = "runtime.home";
        launch->refusal = kHomeRefused;
    } else if (!settings.entry.empty()) {
        DORX_LOG("runtime.entry %s: %s", settings.entry.c_str(), kEntryRefused);
        launch->refusedSetting = "runtime.entry";
        launch->refusal = kEntryRefused;
    }
    if (launch->refusedSetting != nullptr) {
        dorxruntime::reportCannotStart(argv[0], launch->refusedSetting, launch->refusal);
        return false;
    }
    launch->node = settings.home.empty() ? kNode : settings.home + "/bin/node";
    return true;
}

// Every directory from `dir` up to "/".
std::vector<std::string> directoriesUp(std::string dir) {
    std::vector<std::string> dirs;
    while (true) {
        dirs.push_back(dir);
        if (dir == "/")
            return dirs;
        const size_t slash = dir.rfind('/');
        dir.erase(slash == 0 ? 1 : slash);
    }
}

// With privileges node runs only a script named by its absolute path, with options that touch
// nothing of the user's, and reads only files that root and the launcher's owner alone can
// change: the script, runtime.path's directories, and the package.json and node_modules node
// looks for in each directory above the script. False after writing why not.
bool privilegedLaunchAllowed(const Launch& launch, const char* argv0) {
    const dorxnode::CommandLine line = dorxnode::readCommandLine(launch.words);
    const auto refuse = [argv0](const std::string& where, const char* what) {
        DORX_LOG_PUBLIC("%s: refused in secure-execution mode: %s", where.c_str(), what);
        dorxruntime::reportCannotStart(argv0, where, what);
        return false;
    };
    if (const std::string option = dorxnode::refusedWhenPrivileged(line); !option.empty())
        return refuse(option, "a privileged launch does not pass this option to node");
    if (line.stdinScript || line.missingValue || line.script >= launch.words.size())
        return refuse("node", "a privileged launch runs a script, named on its command line");
    const std::string& script = launch.words[line.script];
    char real[PATH_MAX];
    if (script.empty() || script[0] != '/')
        return refuse(script, "a privileged launch runs a script named by its absolute path");
    if (!dorxLauncherTrustedPath(script.c_str()) || realpath(script.c_str(), real) == nullptr)
        return refuse(script, "the script may be changed by others than root and the owner");
    // A script the user names would let them run any of root's (npm's, say) with the privileges.
    if (launch.settings.configuredArgs < 0 ||
        line.script >= static_cast<size_t>(launch.settings.configuredArgs))
        return refuse(script, "a privileged launch runs the script its runtime.args names");
    std::string dir(real);
    dir.erase(dir.rfind('/') == 0 ? 1 : dir.rfind('/'));
    for (const std::string& up : directoriesUp(dir)) {
        const std::string base = up == "/" ? "" : up;
        for (const char* name : {"/node_modules", "/package.json"})
            if (!dorxLauncherTrustedPath((base + name).c_str()))
                return refuse(base + name,
                              "others than root and the owner may change what node "
                              "reads there");
    }
    for (const std::string& dir : launch.settings.path)
        if (!dorxLauncherTrustedPath(dir.c_str()))
            return refuse(dir,
                          "others than root and the owner may change this runtime.path "
                          "directory");
    return true;
}

// Node's command line for `words`: the preload when there is a runtime.path (its directories
// then in DORX_NODE_MODULE_PATH), the debugger's address when privileged, then the words.
bool commandLine(Launch* launch, const std::vector<std::string>& words, const char* argv0) {
    std::vector<std::string>& line = launch->line;
    line = {launch->node};
    const dorxruntime::Settings& settings = launch->settings;
    if (!settings.path.empty()) {
        const std::string preload = preloadPath();
        if (preload.empty() || access(preload.c_str(), R_OK) != 0) {
            DORX_LOG("%s: %s", preload.c_str(), strerror(errno));
            dorxruntime::reportCannotStart(argv0, kPreloadName,
                                           "the runtime's file beside it is missing");
            return false;
        }
        std::string joined;
        for (const std::string& dir : settings.path)
            joined += dir + "\n";
        if (setenv(kModulePathVar, joined.c_str(), 1) != 0) {
            DORX_LOG("setenv %s: %s", kModulePathVar, strerror(errno));
            return false;
        }
        line.emplace_back("--require");
        line.push_back(preload);
    }
    if (settings.secure)
        line.emplace_back(kNoDebugger);
    line.insert(line.end(), words.begin(), words.end());
    if (dorxLauncherLogEnabled())
        for (size_t i = 0; i < line.size(); i++)
            DORX_LOG("node arg[%zu]: [%s]", i, line[i].c_str());
    return true;
}

// The words' pointers followed by a null, as execv takes them; `line` keeps owning them.
std::vector<char*> argvOf(const std::vector<std::string>& line) {
    std::vector<char*> argv;
    for (const std::string& word : line)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Replaces this process with node run with `line`; returns only when that failed, after writing
// why.
int execNode(const std::vector<std::string>& line, const char* argv0) {
    const std::vector<char*> argv = argvOf(line);
    (void)fflush(nullptr);
    execv(line[0].c_str(), argv.data());
    const int error = errno;
    DORX_LOG("%s: %s", line[0].c_str(), strerror(error));
    dorxruntime::reportCannotStart(argv0, line[0], strerror(error));
    return 1;
}

int launch(int argc, char** argv) {
    Launch launch;
    if (!takeSettings(argc, argv, &launch))
        return 1;
    if (launch.settings.secure && !privilegedLaunchAllowed(launch, argv[0]))
        return 1;
    if (!commandLine(&launch, launch.words, argv[0]))
        return 1;
    return execNode(launch.line, argv[0]);
}

// The description's program, run by the launch's node with the launch's preload: each line
// "name: value", a value's backslashes and line ends written as \\ and \n. Its arguments are
// the application's script ("" for none) and the modules its -r, --require and --import options
// preload, each after the index of its argument. A "problem" entry names one that cannot be
// found, placed by its kind and argument; a module is looked up, not loaded.
constexpr char kDescribeProgram[] = R"js(
const Module = require('module');
const path = require('path');
const fs = require('fs');
const v = (s) => String(s).replace(/\\/g, '\\\\').replace(/\n/g, '\\n');
const entry = (name, value) => process.stdout.write(name + ': ' + v(value) + '\n');
const problem = (sentence, kind, argument) => {
  entry('problem', sentence);
  entry('problem kind', kind);
  entry('problem argument', argument);
};
const [scriptArgument, script, ...modules] = process.argv.slice(1);
entry('version', process.version);
entry('executable', process.execPath);
let from = process.cwd();
if (script !== '') {
  const file = path.resolve(script);
  if (fs.existsSync(file)) {
    from = path.dirname(fs.realpathSync(file));
  } else {
    problem('the script ' + script + ' that the application starts does not exist', 'script',
            scriptArgument);
  }
}
const parent = new Module(path.join(from, '[describe]'), null);
parent.filename = parent.id;
parent.paths = Module._nodeModulePaths(from);
for (const dir of Module._resolveLookupPaths('qel-describe', parent) || []) {
  entry('module search path', dir);
}
// node resolves the modules it preloads from the working directory.
const preloads = new Module(path.join(process.cwd(), '[preload]'), null);
preloads.paths = Module._nodeModulePaths(process.cwd());
for (let i = 0; i + 1 < modules.length; i += 2) {
  try {
    Module._resolveFilename(modules[i + 1], preloads);
  } catch (e) {
    problem('the module ' + modules[i + 1] + ' that the application preloads is in no ' +
            'directory of the module search path', 'module', modules[i]);
  }
}
)js";

int describe(int argc, char** argv) {
    Launch launch;
    if (!takeSettings(argc, argv, &launch)) {
        printEntry(dorxdescribe::kProblem,
                   std::string(launch.refusedSetting) + ": " + launch.refusal);
        printEntry(dorxdescribe::kProblemKind, dorxdescribe::kKindSetting);
        printEntry(dorxdescribe::kProblemSetting, launch.refusedSetting);
        return 1;
    }
    const dorxnode::CommandLine parsed = dorxnode::readCommandLine(launch.words);
    const std::vector<std::string> words = launch.words;
    if (!commandLine(&launch, words, argv[0]))
        return 1;
    printEntry("interpreter", launch.node);
    for (const std::string& word : launch.line)
        printEntry("command line", word);
    (void)fflush(stdout);
    // Argument indices count argv[0], the launcher's name.
    std::vector<std::string> query{"-e", kDescribeProgram, "--", std::to_string(parsed.script + 1),
                                   parsed.script < words.size() ? words[parsed.script] : ""};
    for (const auto& [word, module] : dorxnode::preloadedModules(parsed)) {
        if (dorxnode::isBareName(module)) {
            query.push_back(std::to_string(word + 1));
            query.push_back(module);
        }
    }
    if (!commandLine(&launch, query, argv[0]))
        return 1;
    return dorxruntime::runToExit(launch.node, [&] { (void)execNode(launch.line, argv[0]); });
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
// launch would run and what its node shows the application; runs none of the application's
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
