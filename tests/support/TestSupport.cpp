/*
 * Gives tests control over process-wide state and reads the launcher's log. StderrCapture and
 * ScopedEnv change the state when constructed and restore it when destroyed, so nested ones must
 * end in reverse order. The log helpers build on each other: recordsOf filters parsed records,
 * messagesOf reduces them to their messages, and commandLines extracts the commands from those.
 */
#include "TestSupport.h"

#include "DorxLogRecords.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorxtest {

void LeakCheck::expectClean() const {
    EXPECT_EQ(countOpenFds(), fdsAtStart_) << "descriptor leak";
    errno = 0;
    // With WNOHANG, waitpid returns 0 for a child still running and a pid for a zombie; -1 with
    // ECHILD shows that there are no children at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
}

StderrCapture::StderrCapture() {
    // Text already buffered belongs to the old standard error and must leave before the switch.
    fflush(stderr);
    file_ = tmpfile();
    // Programs started meanwhile get the capture as their standard error, and neither the file
    // nor the saved descriptor besides.
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // dup2 does not carry over the close-on-exec flag, so descriptor 2 stays open in started
    // programs while the file's own descriptor closes.
    if (file_ == nullptr || savedStderr_ < 0 || fcntl(fileno(file_), F_SETFD, FD_CLOEXEC) != 0 ||
        dup2(fileno(file_), STDERR_FILENO) < 0)
        ADD_FAILURE() << "cannot capture stderr: " << strerror(errno);
}

StderrCapture::~StderrCapture() {
    // Flushing before the switch back puts the remaining buffered text into the capture instead of
    // the real standard error.
    fflush(stderr);
    if (savedStderr_ >= 0) {
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
    }
    if (file_ != nullptr)
        fclose(file_);
}

std::string StderrCapture::text() const {
    fflush(stderr);
    std::string text;
    if (file_ == nullptr)
        return text;
    const int fd = fileno(file_);
    char buffer[4096];
    for (off_t at = 0;;) {
        // Descriptor 2 shares its file offset with this one. pread leaves that offset alone, so
        // reading midway does not disturb where later output lands.
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name))
        old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::vector<LogRecord> checkedRecords(const std::string& text) {
    if (!text.empty() && text.back() != '\n')
        ADD_FAILURE() << "record without a line end: " << text.substr(text.rfind('\n') + 1);
    std::vector<LogRecord> records = parseLogRecords(text);
    for (const LogRecord& record : records)
        if (record.pid == 0)
            ADD_FAILURE() << "not a log record: [" << record.message << "]";
    return records;
}

std::vector<LogRecord> recordsOf(const std::string& err, const std::string& file, pid_t pid) {
    std::vector<LogRecord> found;
    // An empty file and a pid of 0 each switch off their filter, so with both at that value every
    // parsed record is returned.
    for (const LogRecord& record : parseLogRecords(err))
        if ((file.empty() || record.file == file) && (pid == 0 || record.pid == pid) &&
            record.pid != 0)
            found.push_back(record);
    return found;
}

std::vector<std::string> messagesOf(const std::string& err, const std::string& file, pid_t pid) {
    return logMessages(recordsOf(err, file, pid));
}

std::vector<std::string> commandLines(const std::string& err) {
    std::vector<std::string> commands;
    for (const std::string& message : messagesOf(err, DORX_SOURCE_EXEC_COMMAND)) {
        std::string_view command;
        if (dorxRecordMatch(DORX_RECORD_COMMAND_LINE, message, &command, 1))
            commands.emplace_back(command);
    }
    return commands;
}

std::string missingPrerequisites(const std::vector<std::string>& tools, bool root) {
    std::string missing;
    if (root && geteuid() != 0)
        missing = "root rights";
    // The names are joined with commas: without root and without rpm the result is "root rights,
    // rpm". An empty string means that nothing is missing.
    for (const std::string& tool : missingTools(tools))
        missing += (missing.empty() ? "" : ", ") + tool;
    return missing;
}

}  // namespace dorxtest
