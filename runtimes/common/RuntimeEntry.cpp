#include "RuntimeEntry.h"

#include "DorxLauncherLib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/wait.h>
#include <unistd.h>

namespace dorxruntime {

int guarded(int (*body)(int, char**), int argc, char** argv) {
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

void printEntry(const char* name, const std::string& value) {
    std::string escaped;
    for (char c : value)
        escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    printf("%s: %s\n", name, escaped.c_str());
}

int runToExit(const std::string& program, const std::function<void()>& execChild) {
    const pid_t pid = fork();
    if (pid < 0) {
        DORX_LOG("fork: %s", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        execChild();
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            DORX_LOG("waitpid: %s", strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    DORX_LOG("%s ended by signal %d", program.c_str(), WTERMSIG(status));
    return 1;
}

}  // namespace dorxruntime
