/* The glibc functions that the product's binaries call and whose default version on the build
 * machine is newer than the floor (docs/packaging.md), called here at their oldest version,
 * which later glibc keeps with the same behaviour. The linker sends every call of the binary,
 * its static C++ runtime's included, to these wrappers (--wrap, dorx_glibc_floor in the top
 * CMakeLists.txt). Before glibc 2.34 the dl functions lay in libdl.so.2 and the thread functions
 * in libpthread.so.0, which the binaries therefore name as well; later glibc keeps both files,
 * empty. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define FLOOR_WRAPPER __attribute__((visibility("hidden")))

/* Each older version under a name of its own, bound to that version by the assembler. */
#define FLOOR_VERSION(name, symbol, version) __asm__(".symver " #name ", " #symbol "@" version)

void* floorDlopen(const char* file, int mode);
FLOOR_VERSION(floorDlopen, dlopen, "GLIBC_2.2.5");
void* floorDlsym(void* handle, const char* name);
FLOOR_VERSION(floorDlsym, dlsym, "GLIBC_2.2.5");
int floorDlclose(void* handle);
FLOOR_VERSION(floorDlclose, dlclose, "GLIBC_2.2.5");
char* floorDlerror(void);
FLOOR_VERSION(floorDlerror, dlerror, "GLIBC_2.2.5");
int floorDladdr(const void* address, Dl_info* info);
FLOOR_VERSION(floorDladdr, dladdr, "GLIBC_2.2.5");
int floorPthreadOnce(pthread_once_t* once, void (*init)(void));
FLOOR_VERSION(floorPthreadOnce, pthread_once, "GLIBC_2.2.5");
int floorPthreadKeyCreate(pthread_key_t* key, void (*destructor)(void*));
FLOOR_VERSION(floorPthreadKeyCreate, __pthread_key_create, "GLIBC_2.2.5");
int floorPthreadSigmask(int how, const sigset_t* set, sigset_t* old);
FLOOR_VERSION(floorPthreadSigmask, pthread_sigmask, "GLIBC_2.2.5");

FLOOR_WRAPPER void* __wrap_dlopen(const char* file, int mode) { return floorDlopen(file, mode); }
FLOOR_WRAPPER void* __wrap_dlsym(void* handle, const char* name) {
    return floorDlsym(handle, name);
}
FLOOR_WRAPPER int __wrap_dlclose(void* handle) { return floorDlclose(handle); }
FLOOR_WRAPPER char* __wrap_dlerror(void) { return floorDlerror(); }
FLOOR_WRAPPER int __wrap_dladdr(const void* address, Dl_info* info) {
    return floorDladdr(address, info);
}
FLOOR_WRAPPER int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    return floorPthreadOnce(once, init);
}
FLOOR_WRAPPER int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return floorPthreadKeyCreate(key, destructor);
}
FLOOR_WRAPPER int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    return floorPthreadSigmask(how, set, old);
}

/* stat and its siblings became functions of their own in glibc 2.33; before, the headers called
 * these, with the structure's version (1 on x86-64). */
int __xstat(int version, const char* path, struct stat* buffer);
int __lxstat(int version, const char* path, struct stat* buffer);
int __fxstat(int version, int fd, struct stat* buffer);
enum { kStatVersion = 1 };

FLOOR_WRAPPER int __wrap_stat(const char* path, struct stat* buffer) {
    return __xstat(kStatVersion, path, buffer);
}
FLOOR_WRAPPER int __wrap_lstat(const char* path, struct stat* buffer) {
    return __lxstat(kStatVersion, path, buffer);
}
FLOOR_WRAPPER int __wrap_fstat(int fd, struct stat* buffer) {
    return __fxstat(kStatVersion, fd, buffer);
}

/* glibc 2.27's wrapper of the system call. */
FLOOR_WRAPPER int __wrap_memfd_create(const char* name, unsigned int flags) {
    return (int)syscall(SYS_memfd_create, name, flags);
}

/* From glibc 2.32 on libc tells the C++ runtime that the process has one thread, so that it may
 * leave out atomic operations. Without glibc saying so, the process counts as threaded: the
 * operations stay atomic, which is right either way. */
FLOOR_WRAPPER char __libc_single_threaded = 0;
