// Reads a large output of mixed-length lines through execCommand, and the same output from a
// plain `cat` straight off its pipe, and prints both rates and their ratio.
#include "ExecCommand.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kCat[] = "/bin/cat";

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Lines of 0 to 255 bytes, about 128 on average, an empty one now and then; returns the
// number of non-empty lines written.
size_t writeOutput(const std::string& path, size_t bytes) {
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    std::string line;
    size_t written = 0, lines = 0;
    uint32_t seed = 2024;
    while (written < bytes) {
        seed = seed * 1664525u + 1013904223u;
        const size_t length = (seed >> 16) % 256;
        line.assign(length, static_cast<char>('a' + (seed >> 8) % 26));
        line += '\n';
        fwrite(line.data(), 1, line.size(), out);
        written += line.size();
        lines += length > 0 ? 1 : 0;
    }
    fclose(out);
    return lines;
}

struct Tally {
    size_t lines = 0;
    size_t bytes = 0;
};

int countLine(void* ctx, char* line) {
    auto* tally = static_cast<Tally*>(ctx);
    tally->lines++;
    tally->bytes += strlen(line) + 1;
    return LineCallbackContinue;
}

// Seconds for one execCommand over `cat path`; the tally must match what was written.
double throughRunner(const std::string& path, size_t expectedLines) {
    std::string file = path;
    char* argv[] = {const_cast<char*>(kCat), file.data(), nullptr};
    Tally tally;
    const double start = now();
    const int result = execCommand(argv, countLine, &tally);
    const double seconds = now() - start;
    if (result != 0 || tally.lines != expectedLines) {
        fprintf(stderr, "execCommand: result %d, %zu lines of %zu\n", result, tally.lines,
                expectedLines);
        exit(1);
    }
    return seconds;
}

// Seconds for `cat path` into a pipe read in 64 KiB blocks, newlines counted with memchr.
double throughPlainPipe(const std::string& path, size_t expectedBytes) {
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        exit(1);
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(kCat, kCat, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    static char block[1 << 16];
    size_t bytes = 0, newlines = 0;
    for (;;) {
        const ssize_t n = read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const char* at = block;
             (at = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(block + n - at))));
             at++)
            newlines++;
        bytes += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    if (bytes != expectedBytes || newlines == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "plain pipe: %zu bytes of %zu\n", bytes, expectedBytes);
        exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100;
    const int rounds = 5;
    unsetenv("QUARNEL_DEBUG");  // the log would write every line again

    char dir[] = "/tmp/dorx-exec-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/output";
    const size_t lines = writeOutput(path, mib << 20);
    FILE* sized = fopen(path.c_str(), "r");
    fseek(sized, 0, SEEK_END);
    const size_t bytes = static_cast<size_t>(ftell(sized));
    fclose(sized);

    // Best of several rounds, each warm in the page cache after the first.
    double runner = 1e9, plain = 1e9;
    for (int i = 0; i < rounds; i++) {
        plain = std::min(plain, throughPlainPipe(path, bytes));
        runner = std::min(runner, throughRunner(path, lines));
    }
    unlink(path.c_str());
    rmdir(dir);

    const double size = static_cast<double>(bytes) / (1 << 20);
    printf("output: %.1f MiB in %zu non-empty lines (best of %d rounds)\n", size, lines, rounds);
    printf("execCommand:        %8.1f MiB/s  (%.3f s)\n", size / runner, runner);
    printf("cat into a pipe:    %8.1f MiB/s  (%.3f s)\n", size / plain, plain);
    printf("ratio (pipe/runner): %7.2f\n", runner / plain);
    return 0;
}
