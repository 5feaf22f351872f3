/* The floor: what any launcher pays. Loads the runtime launch library named by argv[1] and
 * calls its "QEL_Launch" with this program's own command line. */
#include "BenchAbi.h"

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 1;
    void* runtime = dlopen(argv[1], RTLD_NOW);
    if (runtime == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    QelLaunchFn launch = (QelLaunchFn)dlsym(runtime, "QEL_Launch");
    if (launch == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int status = launch(argc, argv, 0, 0, 0, 0, "", "", "pesk", "pesk", 0, 0, 0, 0);
    dlclose(runtime);
    return status;
}
