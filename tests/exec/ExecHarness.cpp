/*
 * Runs execCommand for the tests and gathers its return value, the delivered lines and the
 * captured standard error into an ExecRun. Both run and runInChild pass collectLine as the
 * callback, with a Sink as its context. run works in the test's own process, while runInChild
 * forks and gets the outcome back through files, since the child's memory is not shared.
 */
#include "ExecHarness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorxtest {

int collectLine(void* ctx, char* line) {
    auto* sink = static_cast<Sink*>(ctx);
    // Taken before the append, so line i is answered by verdicts[i]: with {LineCallbackDone}, the
    // first line gets Done and a second would get Continue.
    const size_t index = sink->lines.size();
    sink->lines.emplace_back(line);
    // The line is the callback's to change; a runner that reused stale bytes would show them.
    memset(line, '#', strlen(line));
    return index < sink->verdicts.size() ? sink->verdicts[index] : LineCallbackContinue;
}

void ExecCommandTest::TearDown() { leaks_.expectClean(); }

void ExecCommandTest::install(const std::string& name, const std::string& script, int mode) {
    writeFile(dir_ / name, "#!/bin/sh\n" + script + "\n", mode);
}

std::string ExecCommandTest::dataFile(const std::string& name, const std::string& bytes) {
    writeFile(dir_ / name, bytes);
    return dir_ / name;
}

ExecRun ExecCommandTest::run(const std::vector<std::string>& args, std::vector<int> verdicts,
                             bool log) {
    const std::vector<std::string> before = args;
    std::vector<char*> argv = nullTerminated(args);
    Sink sink;
    sink.verdicts = std::move(verdicts);
    ExecRun outcome;

    {
        StderrCapture capture;
        ScopedEnv debug("QUARNEL_DEBUG", log ? std::optional<std::string>("true") : std::nullopt);
        outcome.result = execCommand(argv.data(), collectLine, &sink);
        outcome.err = capture.text();
    }
    outcome.records = parseLogRecords(outcome.err);
    outcome.lines = std::move(sink.lines);
    for (size_t i = 0; i < args.size(); i++)
        EXPECT_EQ(std::string(argv[i]), before[i]) << "argv[" << i << "] was changed";
    return outcome;
}

ExecRun ExecCommandTest::runInChild(const std::vector<std::string>& args,
                                    const std::function<bool()>& prepare) {
    std::vector<char*> argv = nullTerminated(args);
    const std::string errFile = dir_ / ("child-stderr-" + std::to_string(captures_));
    // The increment comes with the second name, so both files of one call share a number and the
    // next call gets a fresh pair.
    const std::string resultFile = dir_ / ("child-result-" + std::to_string(captures_++));
    ExecRun outcome;

    const pid_t pid = fork();
    if (pid == 0) {
        // Only _exit from here: returning would run this test a second time in the child.
        alarm(60);  // a runner that hangs fails the test instead of stalling the suite
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int result = open(resultFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both files are open before prepare runs, so a descriptor limit set there cannot keep
        // them from being opened.
        if (err < 0 || result < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(101);
        (void)close(err);
        setenv("QUARNEL_DEBUG", "true", 1);
        if (!prepare())
            _exit(102);
        Sink sink;
        std::string text = std::to_string(execCommand(argv.data(), collectLine, &sink)) + "\n";
        for (const std::string& line : sink.lines)
            text += line + "\n";
        _exit(write(result, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                           : 103);
    }
    EXPECT_GT(pid, 0) << strerror(errno);
    if (pid < 0)
        return outcome;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only exit code 102 means that prepare returned false; 101, 103 or death by a signal fails
    // the expectation below.
    outcome.prepared = !(WIFEXITED(status) && WEXITSTATUS(status) == 102);
    if (!outcome.prepared)
        return outcome;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "test child ended with status " << status;
    outcome.err = readFile(errFile);
    outcome.records = parseLogRecords(outcome.err);
    std::vector<std::string> text = lines(readFile(resultFile));
    // The first line is the return value and the rest are the delivered lines: "0", "ab" gives
    // result 0 and lines {ab}. An empty file leaves result at -2.
    if (!text.empty()) {
        outcome.result = std::stoi(text[0]);
        outcome.lines.assign(text.begin() + 1, text.end());
    }
    return outcome;
}

std::vector<int> lowestFreeFds(int count) {
    std::vector<int> fds;
    // The descriptors stay open until the loop ends, because open returns the lowest free number
    // and closing at once would yield the same one again. With 3 and 5 free and 4 taken, a count
    // of 2 gives {3, 5}.
    for (int i = 0; i < count; i++)
        fds.push_back(open("/dev/null", O_RDONLY));
    for (int fd : fds)
        if (fd >= 0)
            (void)close(fd);
    return fds;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

}  // namespace dorxtest
