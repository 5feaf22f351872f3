/* The model: what one launch requires and nothing else, written as plainly as C allows. It is
 * the yardstick for the launcher's own overhead, so it does every step the launch needs (the
 * two processes, the owner queries as child processes whose output is read, the launcher
 * library in the child, the block over the pipe, the wait, the rebase, the runtime in the
 * parent) and skips all that a launch does not need: no diagnostics, no checks of the block.
 * Put it where the launcher would be (bin/ of an image, or inside the package): it finds the
 * launcher library the same way. */
#define _GNU_SOURCE
#include "BenchAbi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs argv with its output on a pipe and standard error on /dev/null; returns its exit status
 * (127 when it cannot start) and leaves its whole output, NUL-terminated, in *outputOut. */
static int runCommand(char* const argv[], char** outputOut) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        close(devNull);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(fds[1]);
    size_t length = 0, capacity = 4096;
    char* output = malloc(capacity + 1);
    for (;;) {
        if (length == capacity)
            output = realloc(output, (capacity *= 2) + 1);
        ssize_t n = read(fds[0], output + length, capacity - length);
        if (n <= 0)
            break;
        length += (size_t)n;
    }
    output[length] = '\0';
    close(fds[0]);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) {
        *outputOut = output;
        return -1;
    }
    *outputOut = output;
    return WEXITSTATUS(status);
}

/* The first non-empty line of `text`, cut in place. */
static char* firstLine(char* text) {
    text += strspn(text, "\n");
    if (*text == '\0')
        return NULL;
    text[strcspn(text, "\n")] = '\0';
    return text;
}

/* Finds the launcher library: in the owning package's file list, else two levels above. */
static char* findLauncherLib(PackageDesc* pkg) {
    char modulePath[4096] = {0};
    if (readlink("/proc/self/exe", modulePath, sizeof modulePath - 1) < 0)
        return NULL;

    char* output = NULL;
    char* rpmQuery[] = {"rpm", "--queryformat", "%{NAME}", "-qf", modulePath, NULL};
    char* dpkgQuery[] = {"dpkg", "-S", modulePath, NULL};
    char* name = NULL;
    if (runCommand(rpmQuery, &output) == 0) {
        if ((name = firstLine(output)) != NULL)
            pkg->type = 1;
    } else {
        free(output);
        if (runCommand(dpkgQuery, &output) == 0 && (name = firstLine(output)) != NULL) {
            name[strcspn(name, ":")] = '\0';
            pkg->type = 2;
        }
    }
    if (name != NULL) {
        pkg->name = strdup(name);
        free(output);
        char* rpmList[] = {"rpm", "-ql", pkg->name, NULL};
        char* dpkgList[] = {"dpkg", "-L", pkg->name, NULL};
        char* found = NULL;
        if (runCommand(pkg->type == 1 ? rpmList : dpkgList, &output) == 0) {
            for (char* line = strtok(output, "\n"); line != NULL; line = strtok(NULL, "\n")) {
                size_t length = strlen(line);
                if (length > 17 && strcmp(line + length - 18, "/libapplauncher.so") == 0) {
                    found = strdup(line);
                    break;
                }
            }
        }
        free(output);
        return found;
    }
    free(output);
    char* dir = dirname(dirname(modulePath));
    char* path = malloc(strlen(dir) + sizeof "/lib/libapplauncher.so");
    strcpy(path, dir);
    strcat(path, "/lib/libapplauncher.so");
    return path;
}

static int writeAll(int fd, const void* buffer, size_t size) {
    const char* at = buffer;
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0)
            return -1;
        at += n;
        size -= (size_t)n;
    }
    return 0;
}

static int readAll(int fd, void* buffer, size_t size) {
    char* at = buffer;
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n <= 0)
            return -1;
        at += n;
        size -= (size_t)n;
    }
    return 0;
}

static int child(int fd, int argc, char** argv) {
    PackageDesc pkg = {NULL, 0};
    char* libPath = findLauncherLib(&pkg);
    if (libPath == NULL)
        return 1;
    void* lib = dlopen(libPath, RTLD_NOW);
    if (lib == NULL)
        return 1;
    DorxLauncherGetApiFn getApi = (DorxLauncherGetApiFn)dlsym(lib, "dorxLauncherGetAPI");
    DorxLauncherCreateFn create = (DorxLauncherCreateFn)dlsym(lib, "dorxLauncherCreate");
    if (getApi == NULL || create == NULL)
        return 1;
    DorxlLauncherAPI* api = getApi();
    LauncherHandle handle = api != NULL ? create(&pkg, argc, argv) : NULL;
    if (handle == NULL)
        return 1;
    int32_t size = api->dataSize(handle);
    void* block = malloc((size_t)size);
    DorxlLauncherData* data = api->fillData(handle, block, size);
    api->releaseHandle(handle);
    dlclose(lib);
    free(pkg.name);
    free(libPath);
    if (data == NULL)
        return 1;
    uint64_t address = (uint64_t)(uintptr_t)block;
    int failed = writeAll(fd, &size, sizeof size) || writeAll(fd, &address, sizeof address) ||
                 writeAll(fd, block, (size_t)size);
    free(block);
    return failed;
}

#define MOVE(pointer) ((pointer) = (void*)((uintptr_t)(pointer) + delta))

static int parent(int fd) {
    int32_t size;
    uint64_t address;
    if (readAll(fd, &size, sizeof size) || readAll(fd, &address, sizeof address))
        return 1;
    DorxlLauncherData* data = malloc((size_t)size);
    if (data == NULL || readAll(fd, data, (size_t)size))
        return 1;
    close(fd);
    wait(NULL);

    uint64_t delta = (uint64_t)(uintptr_t)data - address;
    MOVE(data->qelLibPath);
    MOVE(data->qelLaunchArgv);
    MOVE(data->envVarNames);
    MOVE(data->envVarValues);
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        MOVE(data->qelLaunchArgv[i]);
    for (int32_t i = 0; i < data->envVarCount; i++) {
        MOVE(data->envVarNames[i]);
        MOVE(data->envVarValues[i]);
    }

    void* runtime = dlopen(data->qelLibPath, RTLD_NOW);
    if (runtime == NULL)
        return 1;
    QelLaunchFn launch = (QelLaunchFn)dlsym(runtime, "QEL_Launch");
    if (launch == NULL)
        return 1;
    for (int32_t i = 0; i < data->envVarCount; i++)
        setenv(data->envVarNames[i], data->envVarValues[i], 1);
    int status = launch(data->qelLaunchArgc, data->qelLaunchArgv, 0, 0, 0, 0, "", "", "pesk",
                        "pesk", 0, 0, 0, 0);
    dlclose(runtime);
    free(data);
    return status;
}

int main(int argc, char** argv) {
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        close(fds[0]);
        return child(fds[1], argc, argv);
    }
    close(fds[1]);
    return parent(fds[0]);
}
