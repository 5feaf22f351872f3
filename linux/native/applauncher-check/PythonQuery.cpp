// A query of the Python runtime, not part of any launch: the interpreter that the runtime
// brought in is configured from the launch arguments the way runtimes/python configures it
// (keep the two in step), initialized, and asked for what the application would see. Its
// functions are taken from the runtime's own dependency, never from a libpython of the check.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "RuntimeProbe.h"

#include <dlfcn.h>
#include <string>

namespace check {

namespace {

template <typename Fn>
Fn pythonFunction(void* runtime, const char* name) {
    return reinterpret_cast<Fn>(dlsym(runtime, name));
}

// Run by the interpreter itself; its answers go to descriptor `fd`.
std::string queryCode(int fd) {
    return "import os, sys\n"
           "def _put(key, value):\n"
           "    os.write(" + std::to_string(fd) + ", (key + '\\0' + value + '\\0')"
           ".encode('utf-8', 'surrogateescape'))\n"
           "_put('python.version', sys.version)\n"
           "_put('python.prefix', sys.prefix)\n"
           "_put('python.executable', sys.executable)\n"
           "for _entry in sys.path:\n"
           "    _put('python.path', _entry)\n";
}

}  // namespace

bool queryPython(void* runtime, int argc, char** argv, int fd) {
    auto getVersion = pythonFunction<const char* (*)()>(runtime, "Py_GetVersion");
    const std::string version = getVersion != nullptr ? getVersion() : "";
    // PyConfig's layout is this header's; another Python's would differ.
    const std::string built = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION) + ".";
    if (version.compare(0, built.size(), built) != 0) {
        putAnswer(fd, "python.version", version);
        putAnswer(fd, "python.note", "the check knows Python " + built.substr(0, built.size() - 1) +
                                         " only: prefix and search path not asked");
        return false;
    }
    auto initConfig = pythonFunction<void (*)(PyConfig*)>(runtime, "PyConfig_InitPythonConfig");
    auto setArgv = pythonFunction<PyStatus (*)(PyConfig*, Py_ssize_t, char* const*)>(runtime, "PyConfig_SetBytesArgv");
    auto initialize = pythonFunction<PyStatus (*)(const PyConfig*)>(runtime, "Py_InitializeFromConfig");
    auto clearConfig = pythonFunction<void (*)(PyConfig*)>(runtime, "PyConfig_Clear");
    auto isException = pythonFunction<int (*)(PyStatus)>(runtime, "PyStatus_Exception");
    auto runString = pythonFunction<int (*)(const char*)>(runtime, "PyRun_SimpleString");
    if (initConfig == nullptr || setArgv == nullptr || initialize == nullptr ||
        clearConfig == nullptr || isException == nullptr || runString == nullptr) {
        putAnswer(fd, "python.version", version);
        putAnswer(fd, "python.note", "the runtime's Python lacks the configuration functions");
        return false;
    }
    // Extension modules look for the interpreter's symbols in the global scope, as the
    // runtime arranges before it starts the interpreter.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(initialize), &info) != 0 && info.dli_fname != nullptr)
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL | RTLD_NODELETE);

    PyConfig config;
    initConfig(&config);
    PyStatus status = setArgv(&config, argc, argv);
    if (!isException(status))
        status = initialize(&config);
    clearConfig(&config);
    if (isException(status)) {
        putAnswer(fd, "python.version", version);
        putAnswer(fd, "python.note", std::string("the interpreter does not start: ") +
                                         (status.err_msg != nullptr ? status.err_msg : "start-up failed"));
        return false;
    }
    return runString(queryCode(fd).c_str()) == 0;
}

}  // namespace check
