// A query of the Python runtime, not part of any launch. The runtime itself configures and
// starts its interpreter from the launch data, so the check shows what its configuration gives;
// an audit hook, set before the interpreter exists, answers the query and ends the process at
// the interpreter's first "cpython.run_*" event, the one Py_RunMain raises right before the
// application's script, module or command would run. Only the interpreter's stable entry points
// are used, taken from the runtime's own dependency: no libpython of the check, no layouts.
#include "RuntimeProbe.h"

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace check {

namespace {

typedef int (*AuditHookFn)(const char* event, void* args, void* userData);
typedef int (*AddAuditHookFn)(AuditHookFn hook, void* userData);
typedef int (*RunStringFn)(const char* code);

RunStringFn runString = nullptr;
int answerFd = -1;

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

int stopBeforeTheApplication(const char* event, void*, void*) {
    if (strncmp(event, "cpython.run_", strlen("cpython.run_")) != 0)
        return 0;
    (void)runString(queryCode(answerFd).c_str());
    _exit(0);
}

}  // namespace

bool armPythonQuery(void* runtime, int fd) {
    auto addHook = reinterpret_cast<AddAuditHookFn>(dlsym(runtime, "PySys_AddAuditHook"));
    runString = reinterpret_cast<RunStringFn>(dlsym(runtime, "PyRun_SimpleString"));
    answerFd = fd;
    return addHook != nullptr && runString != nullptr && addHook(stopBeforeTheApplication, nullptr) == 0;
}

}  // namespace check
