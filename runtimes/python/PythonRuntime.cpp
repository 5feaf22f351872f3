// Runtime launch library for CPython: QEL_Launch runs the interpreter with the launch arguments
// (argv[0] the program name, the rest as on a python3 command line) and returns its exit status.
// sys.exit(n) gives n; an uncaught exception prints the usual traceback and gives 1.
//
// The application sees the interpreter this library is built against, as a virtual environment
// shows its base: sys.executable is that installation's python3.X, and its prefix and standard
// library are that installation's, set explicitly, so neither the launcher's location nor argv[0]
// moves them. Child interpreters (subprocess, multiprocessing's spawn and forkserver, the
// resource tracker) are therefore plain interpreters, never the application run again.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "DorxLauncherLib.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <string>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef DORX_PYTHON_PREFIX
#error "DORX_PYTHON_PREFIX: the interpreter installation's prefix, from its pkg-config file"
#endif

extern char** environ;

namespace {

#define DORX_STRINGIFY2(x) #x
#define DORX_STRINGIFY(x) DORX_STRINGIFY2(x)
#define DORX_PYTHON_VERSION DORX_STRINGIFY(PY_MAJOR_VERSION) "." DORX_STRINGIFY(PY_MINOR_VERSION)

constexpr char kPrefix[] = DORX_PYTHON_PREFIX;
#define DORX_PYTHON_INTERPRETER DORX_PYTHON_PREFIX "/bin/python" DORX_PYTHON_VERSION
constexpr char kInterpreter[] = DORX_PYTHON_INTERPRETER;
constexpr char kStdlibLandmark[] = DORX_PYTHON_PREFIX "/lib/python" DORX_PYTHON_VERSION "/os.py";

// Set by the launcher library from the configuration, and always removed before the interpreter
// starts: "1" lets the user's PYTHON* variables and user site-packages in; the module search path
// of the application, one absolute directory per line.
constexpr char kInheritVar[] = "DORX_RUNTIME_INHERIT_ENVIRONMENT";
constexpr char kPathVar[] = "DORX_RUNTIME_PATH";

struct Settings {
    bool secure = false;   // setuid, setgid or file capabilities: nothing of the user's is used
    bool inherit = false;  // the packager let the user's Python environment in
    std::vector<std::string> path;
};

// libpython came in as this library's dependency, in the launcher's local scope. Extension
// modules in lib-dynload are not linked against it and need its symbols in the global scope:
// promote it. It also stays loaded (NODELETE): threads and atexit handlers left behind by the
// interpreter must not outlive its code when the launcher closes this library.
bool exposeInterpreterSymbols() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Py_RunMain), &info) == 0 || info.dli_fname == nullptr) {
        DORX_LOG("dladdr cannot name the Python library");
        return false;
    }
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL | RTLD_NODELETE);
    if (self == nullptr) {
        DORX_LOG("%s", dlerror());
        return false;
    }
    return true;  // the reference is kept on purpose
}

// The installation the prefix names must be the one whose library is loaded; a mismatch is only
// logged, since the interpreter then reports a broken standard library itself.
void checkInstallation() {
    if (!dorxLauncherLogEnabled())
        return;
    const char* version = Py_GetVersion();
    if (strncmp(version, DORX_PYTHON_VERSION ".", sizeof DORX_PYTHON_VERSION) != 0)
        DORX_LOG("built for Python " DORX_PYTHON_VERSION ", loaded %s", version);
    if (access(kInterpreter, X_OK) != 0)
        DORX_LOG("%s: %s (child interpreters cannot start)", kInterpreter, strerror(errno));
    if (access(kStdlibLandmark, R_OK) != 0)
        DORX_LOG("%s: %s", kStdlibLandmark, strerror(errno));
}

// This library's image: the directory two levels above its real file, as for the launcher.
std::string ownImageRoot() {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&exposeInterpreterSymbols), &info) == 0 ||
        info.dli_fname == nullptr || realpath(info.dli_fname, resolved) == nullptr) {
        DORX_LOG("cannot name the runtime library's own file");
        return "";
    }
    std::string root(resolved);
    for (int level = 0; level < 2; level++) {
        const size_t slash = root.rfind('/');
        root.erase(slash == 0 ? 1 : slash);
    }
    return root;
}

// In secure mode only directories inside the runtime's own image are searched: the variable
// that carries the path is the launcher library's, but had its setenv failed the user's value
// would remain.
bool insideImage(const std::string& entry, const std::string& root) {
    char resolved[PATH_MAX];
    if (root.empty() || realpath(entry.c_str(), resolved) == nullptr)
        return false;
    const std::string real(resolved);
    return real == root ||
           (real.compare(0, root.size(), root) == 0 && (root == "/" || real[root.size()] == '/'));
}

std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> parts;
    for (const char* at = text; *at != '\0';) {
        const char* end = strchr(at, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (length > 0)
            parts.emplace_back(at, length);
        at += length + (end != nullptr ? 1 : 0);
    }
    return parts;
}

// Reads and removes the launcher library's variables, then, unless the environment is
// inherited, removes every PYTHON* variable, so that neither this interpreter nor a child it
// starts sees them.
Settings takeSettings() {
    Settings settings;
    settings.secure = getauxval(AT_SECURE) != 0;
    const char* inherit = getenv(kInheritVar);
    settings.inherit = !settings.secure && inherit != nullptr && strcmp(inherit, "1") == 0;
    if (const char* path = getenv(kPathVar)) {
        const std::string root = settings.secure ? ownImageRoot() : "";
        for (std::string& entry : splitLines(path)) {
            if (settings.secure && !insideImage(entry, root)) {
                DORX_LOG("%s: outside the image, not searched by a privileged launcher",
                         entry.c_str());
                continue;
            }
            settings.path.push_back(std::move(entry));
        }
    }
    (void)unsetenv(kInheritVar);
    (void)unsetenv(kPathVar);
    if (settings.inherit)
        return settings;
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; entry++)
        if (strncmp(*entry, "PYTHON", 6) == 0)
            names.emplace_back(*entry, strcspn(*entry, "="));
    for (const std::string& name : names)
        (void)unsetenv(name.c_str());
    return settings;
}

// Py_ExitStatusException writes the interpreter's own report, exactly as python3.X prints it,
// and then ends its process with exit(). It runs in a copy of this process, which holds the same
// interpreter state, so that the launch itself returns 1 through the launcher.
int reportFatal(const PyStatus& status) {
    (void)fflush(nullptr);  // the copy's exit must not write buffered output a second time
    const pid_t pid = fork();
    if (pid == 0)
        Py_ExitStatusException(status);
    if (pid < 0) {
        DORX_LOG("%s", strerror(errno));
        fprintf(stderr, "Fatal Python error: %s: %s\n", status.func != nullptr ? status.func : "",
                status.err_msg != nullptr ? status.err_msg : "<message not set>");
        return 1;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return 1;
}

// An interpreter start-up status that is not plain success: its exit code when it asks to exit
// (as for "--help"), otherwise 1 after the interpreter's own report.
int statusResult(const PyStatus& status) {
    if (PyStatus_IsExit(status))
        return status.exitcode;
    DORX_LOG("%s: %s", status.func != nullptr ? status.func : "Python",
             status.err_msg != nullptr ? status.err_msg : "start-up failed");
    return reportFatal(status);
}

// Puts the application's directories after sys.path[0] (which Py_RunMain inserts later) and
// before the standard library, where PYTHONPATH would put them. False after printing the error.
bool extendModulePath(const std::vector<std::string>& entries) {
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (path == nullptr || !PyList_Check(path)) {
        PyErr_SetString(PyExc_RuntimeError, "sys.path is not a list");
        PyErr_Print();
        return false;
    }
    for (size_t i = 0; i < entries.size(); i++) {
        PyObject* entry = PyUnicode_DecodeFSDefault(entries[i].c_str());
        const int inserted =
            entry != nullptr ? PyList_Insert(path, static_cast<Py_ssize_t>(i), entry) : -1;
        Py_XDECREF(entry);
        if (inserted != 0) {
            PyErr_Print();
            return false;
        }
    }
    return true;
}

int launch(int argc, char** argv) {
    if (!exposeInterpreterSymbols())
        return 1;
    checkInstallation();
    const Settings settings = takeSettings();

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Read by the pre-initialization that PyConfig_SetBytesArgv runs.
    if (settings.secure)
        config.isolated = 1;  // no environment, no user site, no script or working directory
    else if (!settings.inherit)
        config.user_site_directory = 0;
    PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
    if (!PyStatus_Exception(status))
        status = PyConfig_SetString(&config, &config.program_name, L"" DORX_PYTHON_INTERPRETER);
    if (!PyStatus_Exception(status))
        status = PyConfig_SetString(&config, &config.executable, config.program_name);
    // The user's PYTHONHOME, when inherited, is the interpreter's to honour or to fail on.
    if (!PyStatus_Exception(status) && (!settings.inherit || getenv("PYTHONHOME") == nullptr))
        status = PyConfig_SetBytesString(&config, &config.home, kPrefix);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        return statusResult(status);
    }
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return statusResult(status);
    if (!extendModulePath(settings.path)) {
        (void)Py_FinalizeEx();
        return 1;
    }
    // Runs the script, module or command the arguments name, prints an uncaught exception's
    // traceback, finalizes the interpreter and gives the exit status.
    return Py_RunMain();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Launch(int argc, char** argv, void*,
                                                                 void*, void*, void*, const char*,
                                                                 const char*, const char*,
                                                                 const char*, void*, void*, void*,
                                                                 void*) {
    // No exception may cross into the launcher; only the settings' strings can throw.
    try {
        return launch(argc, argv);
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

// The launcher calls this with its own typedef: keep the two in step.
static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);

// QEL_Describe: what the application would see, printed without running its code. The launch
// itself configures and starts the interpreter; an audit hook, set before the interpreter
// exists, answers at the interpreter's first "cpython.run_*" event, which Py_RunMain raises
// right before the application's script, module or command would run, and ends the process
// there with status 0. A launch that ends before that event gives its own status, or 1.
namespace {

constexpr char kDescribeCode[] =
    "import os, sys\n"
    "def _put(name, value):\n"
    "    value = value.replace('\\\\', '\\\\\\\\').replace('\\n', '\\\\n')\n"
    "    os.write(1, (name + ': ' + value + '\\n').encode('utf-8', 'surrogateescape'))\n"
    "_put('version', sys.version)\n"
    "_put('prefix', sys.prefix)\n"
    "_put('executable', sys.executable)\n"
    "for _entry in sys.path:\n"
    "    _put('module search path', _entry)\n";

int describeBeforeTheApplication(const char* event, PyObject*, void*) {
    if (strncmp(event, "cpython.run_", strlen("cpython.run_")) != 0)
        return 0;
    (void)fflush(stdout);
    _exit(PyRun_SimpleString(kDescribeCode) == 0 ? 0 : 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Describe(
    int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6, const char* arg7,
    const char* arg8, const char* arg9, const char* arg10, void* arg11, void* arg12, void* arg13,
    void* arg14) {
    if (PySys_AddAuditHook(describeBeforeTheApplication, nullptr) != 0) {
        DORX_LOG("the interpreter takes no audit hook");
        return 1;
    }
    const int status = QEL_Launch(argc, argv, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10,
                                  arg11, arg12, arg13, arg14);
    return status != 0 ? status : 1;
}

static_assert(std::is_same_v<decltype(&QEL_Describe), QelDescribeFn>);
