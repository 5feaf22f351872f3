// A Python runtime without a describe entry point: QEL_Launch initializes the interpreter and
// runs code that creates the file FOREIGN_MARKER. The check must not call it, since nothing
// would stop it before the application.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "DorxLauncherLib.h"

extern "C" __attribute__((visibility("default"))) int QEL_Launch(int, char**, void*, void*, void*,
                                                                 void*, const char*, const char*,
                                                                 const char*, const char*, void*,
                                                                 void*, void*, void*) {
    Py_Initialize();
    const int result =
        PyRun_SimpleString("import os\nopen(os.environ['FOREIGN_MARKER'], 'w').close()\n");
    return Py_FinalizeEx() == 0 && result == 0 ? 0 : 1;
}

static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);
