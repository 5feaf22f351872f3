#include "RuntimeProbe.h"

#include "LinuxLauncher.h"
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
    (void)writeFull(fd, field.data(), field.size());
}

namespace {

[[noreturn]] void runProbe(const DorxlLauncherData* data, int fd) {
    void* runtime = dlopen(data->qelLibPath, RTLD_NOW);
    if (runtime == nullptr) {
        DORX_LOG("%s", dlerror());
        _exit(0);
    }
    putAnswer(fd, "loaded", "1");
    (void)dlerror();
    void* entry = dlsym(runtime, "QEL_Launch");
    if (entry == nullptr) {
        const char* why = dlerror();
        DORX_LOG("%s", why != nullptr ? why : "QEL_Launch");
        _exit(0);
    }
    putAnswer(fd, "entry", "1");
    // A Python runtime brings the interpreter's library along as its dependency.
    if (dlsym(runtime, "Py_RunMain") == nullptr)
        _exit(0);
    putAnswer(fd, "python", "1");
    // The hook ends the process at an event that Py_RunMain raises; a runtime that ran the
    // application some other way would run it here.
    if (!importsSymbol(data->qelLibPath, "Py_RunMain")) {
        putAnswer(fd, "python.note",
                  "the runtime does not start its interpreter through Py_RunMain: not asked");
        _exit(0);
    }
    if (!armPythonQuery(runtime, fd)) {
        putAnswer(fd, "python.note", "the interpreter takes no audit hook: not asked");
        _exit(0);
    }
    // The launcher's own start: its records, the variables set, the entry called. The hook
    // ends this process before the application runs; a return means it never came that far.
    const int status = dorxLauncherStartDorx(data, reinterpret_cast<QelLaunchFn>(entry));
    putAnswer(fd, "python.note",
              "the interpreter ended with status " + std::to_string(status) +
                  " before it would run the application");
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
        // The records of this step: the log is on, standard output and error go to the file,
        // and nothing reads the check's own input.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(records, STDOUT_FILENO) < 0 ||
            dup2(records, STDERR_FILENO) < 0 || setenv("QUARNEL_DEBUG", "true", 1) != 0)
            _exit(1);
        (void)close(devNull);
        runProbe(data, answer[1]);
    }
    (void)close(answer[1]);
    std::string answers;
    if (pid > 0) {
        answers = readToEnd(answer[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status))
            probe.records +=
                "the runtime probe ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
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
        else if (key == "python.missing.module")
            py.missingModule = value;
        else if (key == "python.missing.script")
            py.missingScript = value;
    }
    return probe;
}

}  // namespace check
