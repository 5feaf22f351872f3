// Runtime launch library for CPython: QEL_Launch runs the interpreter with the launch arguments
// (argv[0] the program name, the rest as on a python3 command line) and returns its exit status.
// sys.exit(n) gives n; an uncaught exception prints the usual traceback and gives 1.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "DorxLauncherLib.h"

#include <dlfcn.h>

namespace {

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

// An interpreter start-up status that is not plain success: its exit code when it asks to exit
// (as for "--version"), otherwise 1 after logging its message.
int statusResult(const PyStatus& status) {
    if (PyStatus_IsExit(status))
        return status.exitcode;
    DORX_LOG("%s: %s", status.func != nullptr ? status.func : "Python",
             status.err_msg != nullptr ? status.err_msg : "start-up failed");
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Launch(
    int argc, char** argv, void*, void*, void*, void*, const char*, const char*, const char*,
    const char*, void*, void*, void*, void*) {
    if (!exposeInterpreterSymbols())
        return 1;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        return statusResult(status);
    }
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return statusResult(status);
    // Runs the script, module or command the arguments name, prints an uncaught exception's
    // traceback, finalizes the interpreter and gives the exit status.
    return Py_RunMain();
}

// The launcher calls this with its own typedef: keep the two in step.
static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);
