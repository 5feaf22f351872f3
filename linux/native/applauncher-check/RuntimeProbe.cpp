#include "RuntimeProbe.h"

#include "TracedLaunch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace check {

void putAnswer(int fd, const std::string& key, const std::string& value) {
    std::string field = key;
    field.push_back('\0');
    field += value;
    field.push_back('\0');
    const char* at = field.data();
    size_t left = field.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

namespace {

// The child's state for the stand-in entry point, which gets no context of its own.
void* probedRuntime = nullptr;
int answerFd = -1;

// Takes the place of "QEL_Launch": it gets the arguments and the environment exactly as the
// launcher's start hands them over, and never starts the application.
extern "C" int standInEntry(int argc, char** argv, void*, void*, void*, void*, const char*,
                            const char*, const char*, const char*, void*, void*, void*, void*) {
    return queryPython(probedRuntime, argc, argv, answerFd) ? 0 : 1;
}
static_assert(std::is_same_v<decltype(&standInEntry), QelLaunchFn>);

[[noreturn]] void runProbe(const DorxlLauncherData* data, int fd) {
    void* runtime = dlopen(data->qelLibPath, RTLD_NOW);
    if (runtime == nullptr) {
        DORX_LOG("%s", dlerror());
        _exit(0);
    }
    putAnswer(fd, "loaded", "1");
    (void)dlerror();
    if (dlsym(runtime, "QEL_Launch") == nullptr) {
        const char* why = dlerror();
        DORX_LOG("%s", why != nullptr ? why : "QEL_Launch");
        _exit(0);
    }
    putAnswer(fd, "entry", "1");
    // A Python runtime brings the interpreter's library along as its dependency.
    if (dlsym(runtime, "Py_GetVersion") != nullptr) {
        putAnswer(fd, "python", "1");
        probedRuntime = runtime;
        answerFd = fd;
        (void)dorxLauncherStartDorx(data, standInEntry);
    }
    _exit(0);
}

}  // namespace

RuntimeProbe probeRuntime(const DorxlLauncherData* data) {
    RuntimeProbe probe;
    const int records = memfd_create("applauncher-check-runtime", MFD_CLOEXEC);
    int answer[2] = {-1, -1};
    if (records < 0 || pipe2(answer, O_CLOEXEC) != 0) {
        probe.records = std::string("cannot start the runtime probe: ") + strerror(errno) + "\n";
        if (records >= 0)
            (void)close(records);
        return probe;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        (void)close(answer[0]);
        // The launcher's records of this step: its log is on, on standard error, here.
        if (dup2(records, STDERR_FILENO) < 0 || setenv("QUARNEL_DEBUG", "true", 1) != 0)
            _exit(1);
        runProbe(data, answer[1]);
    }
    (void)close(answer[1]);
    std::string answers;
    if (pid > 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(answer[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            answers.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        probe.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (WIFSIGNALED(status))
            probe.records += "the runtime probe ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    }
    (void)close(answer[0]);
    probe.records = readAll(records) + probe.records;
    (void)close(records);

    for (size_t at = 0; at < answers.size();) {
        const size_t keyEnd = answers.find('\0', at);
        if (keyEnd == std::string::npos)
            break;
        const size_t valueEnd = answers.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos)
            break;
        const std::string key = answers.substr(at, keyEnd - at);
        const std::string value = answers.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
        PythonView& py = probe.pythonView;
        if (key == "loaded")
            probe.loaded = true;
        else if (key == "entry")
            probe.exportsEntry = true;
        else if (key == "python")
            probe.python = true;
        else if (key == "python.version")
            py.version = value, py.queried = true;
        else if (key == "python.prefix")
            py.prefix = value;
        else if (key == "python.executable")
            py.executable = value;
        else if (key == "python.path")
            py.path.push_back(value);
        else if (key == "python.note")
            py.note = value;
    }
    return probe;
}

}  // namespace check
