/* The executables' start at glibc's oldest __libc_start_main: glibc 2.34 gave it a new version
 * for programs whose start code no longer passes the function that runs their constructors.
 * The start code here passes that function, which runs _init and the constructors as the start
 * code of older glibc did; every glibc runs it in place of its own. */
#define _GNU_SOURCE
#include <stddef.h>

typedef int (*MainFunction)(int, char**, char**);
typedef void (*Constructor)(int, char**, char**);

int floorLibcStartMain(MainFunction main, int argc, char** argv, void (*init)(int, char**, char**),
                       void (*fini)(void), void (*rtldFini)(void), void* stackEnd);
__asm__(".symver floorLibcStartMain, __libc_start_main@GLIBC_2.2.5");

extern Constructor __init_array_start[] __attribute__((visibility("hidden")));
extern Constructor __init_array_end[] __attribute__((visibility("hidden")));
void _init(void);

static void runConstructors(int argc, char** argv, char** envp) {
    _init();
    const size_t count = (size_t)(__init_array_end - __init_array_start);
    for (size_t i = 0; i < count; i++)
        __init_array_start[i](argc, argv, envp);
}

__attribute__((visibility("hidden"))) int __wrap___libc_start_main(
    MainFunction main, int argc, char** argv, void (*init)(int, char**, char**), void (*fini)(void),
    void (*rtldFini)(void), void* stackEnd) {
    (void)init;
    (void)fini;
    return floorLibcStartMain(main, argc, argv, runConstructors, NULL, rtldFini, stackEnd);
}
