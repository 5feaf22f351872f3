#include "RuntimeProbe.h"

#include "DorxLogRecords.h"
#include "LinuxLauncher.h"
#include "OwnedFd.h"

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

std::string readAll(int fd) { return lseek(fd, 0, SEEK_SET) < 0 ? std::string() : readToEnd(fd); }

std::string readToEnd(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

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

std::vector<std::string> recordMessages(const std::string& records) {
    std::vector<std::string> messages;
    for (size_t at = 0; at < records.size();) {
        size_t end = records.find('\n', at);
        if (end == std::string::npos)
            end = records.size();
        const std::string_view line(records.data() + at, end - at);
        at = end + 1;
        DorxRecordLine record;
        if (!line.empty())
            messages.emplace_back(dorxRecordSplit(line, &record) ? record.message : line);
    }
    return messages;
}

RuntimeProbe probeRuntime(const DorxlLauncherData* data) {
    RuntimeProbe probe;
    // The check's own set-up: a failure here is the check's, not the runtime's.
    const auto failed = [&probe](const char* what) {
        probe.error =
            std::string("cannot start the runtime probe: ") + what + ": " + strerror(errno);
        return probe;
    };
    const OwnedFd records(memfd_create("applauncher-check-runtime", MFD_CLOEXEC));
    if (!records.valid())
        return failed("memfd_create");
    const OwnedFd view(memfd_create("applauncher-check-view", MFD_CLOEXEC));
    if (!view.valid())
        return failed("memfd_create");
    OwnedFd answerRead, answerWrite;
    if (!openPipe(&answerRead, &answerWrite, O_CLOEXEC))
        return failed("pipe2");
    const OwnedFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid())
        return failed("open /dev/null");
    const pid_t pid = fork();
    if (pid < 0)
        return failed("fork");
    if (pid == 0) {
        // The records of this step: the log is on, standard output and error go to the file,
        // and nothing reads the check's own input.
        if (dup2(devNull.get(), STDIN_FILENO) < 0 || dup2(records.get(), STDOUT_FILENO) < 0 ||
            dup2(records.get(), STDERR_FILENO) < 0 || setenv("QUARNEL_DEBUG", "true", 1) != 0)
            _exit(1);
        runProbe(data, answerWrite.get(), view.get());
    }
    answerWrite.reset();
    const std::string answers = readToEnd(answerRead.get());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    probe.records = readAll(records.get());
    if (WIFSIGNALED(status))
        probe.records +=
            "the runtime probe ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    const std::string description = readAll(view.get());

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
    if (!described && WIFEXITED(status))
        described = WEXITSTATUS(status);
    v.status = described;
    if (v.note.empty() && (!v.status || *v.status != 0))
        v.note = v.status ? "the runtime's description ended with status " +
                                std::to_string(*v.status) + ": see its records"
                          : std::string("the runtime's description did not end normally");
    return probe;
}

}  // namespace check
