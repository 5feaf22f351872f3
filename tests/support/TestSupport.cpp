#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorxtest {

TempDir::TempDir() {
    char pattern[] = "/tmp/dorx-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content, int mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out || chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void copyFile(const std::string& from, const std::string& to, int mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + from);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    writeFile(to, bytes.str(), mode);
}

void makeDirs(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        (void)mkdir(path.substr(0, at).c_str(), 0755);
    (void)mkdir(path.c_str(), 0755);
}

std::string makeImage(const std::string& root, const std::string& launcherLib,
                      const std::string& app) {
    makeDirs(root + "/bin");
    const std::string launcher = root + "/bin/" + app;
    copyFile(APPLAUNCHER_PATH, launcher, 0755);
    if (!launcherLib.empty()) {
        makeDirs(root + "/lib");
        copyFile(launcherLib, root + "/lib/libapplauncher.so", 0644);
    }
    return launcher;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<char*> args = nullTerminated(argv), env = nullTerminated(options.env);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : options.closeFds)
            close(fd);
        execve(args[0], args.data(), env.data());
        _exit(126);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int open = 2;
    while (open > 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(fds[2].fd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == options.input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::vector<std::string> baseEnv(const std::string& path) {
    return {"PATH=" + path};
}

std::vector<std::pair<std::string, std::string>> readRecord(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> record;
    std::istringstream text(readFile(file));
    for (std::string line; std::getline(text, line);) {
        size_t split = line.find('=');
        if (split != std::string::npos)
            record.emplace_back(line.substr(0, split), line.substr(split + 1));
    }
    return record;
}

std::vector<std::string> valuesOf(const std::vector<std::pair<std::string, std::string>>& record,
                                  const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : record)
        if (k == key)
            values.push_back(v);
    return values;
}

std::string valueOf(const std::vector<std::pair<std::string, std::string>>& record,
                    const std::string& key) {
    for (const auto& [k, v] : record)
        if (k == key)
            return v;
    return "";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::string escaped(const std::string& text) {
    std::string result;
    for (unsigned char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            result += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            result += hex;
        }
    }
    return result;
}

int countOpenFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

void LeakCheck::expectClean() const {
    EXPECT_EQ(countOpenFds(), fdsAtStart_) << "descriptor leak";
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
}

std::vector<char*> nullTerminated(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<LogRecord> parseLogRecords(const std::string& text) {
    std::vector<LogRecord> records;
    for (const std::string& line : lines(text)) {
        LogRecord record;
        record.message = line;
        // "[" pid "]: " file ":" line ": " message, each part exactly so.
        const size_t pidEnd = line.find("]: ");
        const size_t fileEnd = pidEnd == std::string::npos ? pidEnd : line.find(':', pidEnd + 3);
        const size_t lineEnd = fileEnd == std::string::npos ? fileEnd : line.find(": ", fileEnd + 1);
        auto digits = [&](size_t from, size_t to) {
            return to > from && line.find_first_not_of("0123456789", from) >= to;
        };
        if (line.size() > 0 && line[0] == '[' && lineEnd != std::string::npos &&
            digits(1, pidEnd) && digits(fileEnd + 1, lineEnd) && fileEnd > pidEnd + 3) {
            record.pid = std::stoi(line.substr(1, pidEnd - 1));
            record.file = line.substr(pidEnd + 3, fileEnd - pidEnd - 3);
            record.line = std::stoi(line.substr(fileEnd + 1, lineEnd - fileEnd - 1));
            record.message = line.substr(lineEnd + 2);
        }
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> logMessages(const std::vector<LogRecord>& records) {
    std::vector<std::string> messages;
    for (const LogRecord& record : records)
        messages.push_back(record.message);
    return messages;
}

std::vector<std::string> missingTools(const std::vector<std::string>& tools) {
    std::vector<std::string> missing;
    for (const std::string& tool : tools)
        if (access(tool.c_str(), X_OK) != 0)
            missing.push_back(tool);
    return missing;
}

}  // namespace dorxtest
