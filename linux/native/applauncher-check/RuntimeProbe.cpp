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

namespace {

// In the probe's child: one answer for the check, key and value each closed by a NUL.
void putAnswer(int fd, const std::string& key, const std::string& value) {
    std::string field = key;
    field.push_back('\0');
    field += value;
    field.push_back('\0');
    (void)writeFull(fd, field.data(), field.size());
}

// Loads the runtime library and answers on `fd`; the description goes to `viewFd`, which
// becomes standard output while the describe entry point runs.
[[noreturn]] void runProbe(const DorxlLauncherData* data, int fd, int viewFd) {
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
    void* describe = dlsym(runtime, "QEL_Describe");
    if (describe == nullptr)
        _exit(0);
    putAnswer(fd, "describes", "1");
    if (dup2(viewFd, STDOUT_FILENO) < 0) {
        putAnswer(fd, "note", std::string("cannot collect the description: ") + strerror(errno));
        _exit(0);
    }
    // The launcher's own start: its records, the variables set, then the describe entry point
    // called as the launch would call QEL_Launch. A runtime may end this process once it has
    // answered; its exit status then stands for the call's result.
    const int status = dorxLauncherStartDorx(data, reinterpret_cast<QelDescribeFn>(describe));
    (void)fflush(stdout);
    putAnswer(fd, "status", std::to_string(status));
    _exit(0);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseView(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(": ");
        const std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
        const std::string raw = colon == std::string::npos ? line : line.substr(colon + 2);
        std::string value;
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\\' || raw[i + 1] == 'n'))
                value += raw[++i] == 'n' ? '\n' : '\\';
            else
                value += raw[i];
        }
        entries.emplace_back(name, value);
    }
    return entries;
}

RuntimeProbe probeRuntime(const DorxlLauncherData* data) {
    RuntimeProbe probe;
    const int records = memfd_create("applauncher-check-runtime", MFD_CLOEXEC);
    const int view = memfd_create("applauncher-check-view", MFD_CLOEXEC);
    int answer[2] = {-1, -1};
    if (records < 0 || view < 0 || pipe2(answer, O_CLOEXEC) != 0) {
        probe.records = std::string("cannot start the runtime probe: ") + strerror(errno) + "\n";
        for (int fd : {records, view})
            if (fd >= 0)
                (void)close(fd);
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
        runProbe(data, answer[1], view);
    }
    (void)close(answer[1]);
    std::string answers;
    int status = 0;
    if (pid > 0) {
        answers = readToEnd(answer[0]);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status))
            probe.records +=
                "the runtime probe ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    }
    (void)close(answer[0]);
    probe.records = readAll(records) + probe.records;
    (void)close(records);
    const std::string description = readAll(view);
    (void)close(view);

    std::optional<int> described;
    std::string note;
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
        if (key == "loaded")
            probe.loaded = true;
        else if (key == "entry")
            probe.exportsEntry = true;
        else if (key == "describes")
            probe.describes = true;
        else if (key == "status")
            described = atoi(value.c_str());
        else if (key == "note")
            note = value;
    }
    if (!probe.describes)
        return probe;
    RuntimeView& v = probe.view.emplace();
    v.entries = parseView(description);
    v.note = note;
    // A runtime that ended the probe once it had answered: its exit status is the result.
    if (!described && pid > 0 && WIFEXITED(status))
        described = WEXITSTATUS(status);
    v.status = described;
    if (v.note.empty() && (!v.status || *v.status != 0))
        v.note = v.status ? "the runtime's description ended with status " +
                                std::to_string(*v.status) + ": see its records"
                          : std::string("the runtime's description did not end normally");
    return probe;
}

}  // namespace check
