// execCommand against real programs: scripts on a private PATH, the log read from stderr.
#include "ExecHarness.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using dorxtest::ExecCommandTest;
using dorxtest::joinLines;
using dorxtest::logMessages;
using dorxtest::ExecRun;

namespace {

using Lines = std::vector<std::string>;

// Every record comes from the runner's own source file.
void expectFromRunner(const std::vector<dorxtest::LogRecord>& records) {
    for (const dorxtest::LogRecord& record : records)
        EXPECT_EQ(record.file, "ExecCommand.cpp") << record.message;
}

// The records a run with the log on writes for lines that all reach the callback.
Lines deliveryRecords(const std::string& cmdline, const Lines& lines, int exitStatus) {
    // The command line is the text as displayed, quotes included, and not the argument vector
    // itself.
    Lines records{"execCommand: cmdline=[" + cmdline + "]"};
    // A record shows a line up to its first NUL, so a line that starts with one is recorded as
    // "execCommand: []".
    for (const std::string& line : lines)
        records.push_back("execCommand: [" + std::string(line.c_str()) + "]");
    // The exit record stays last; the verdict test relies on this when it inserts records just
    // before it.
    records.push_back("execCommand: exit=" + std::to_string(exitStatus));
    return records;
}

}  // namespace

TEST_F(ExecCommandTest, DisplayCommandLineQuotesOnlyElementsWithASpace) {
    // Elements are joined by one space, and those holding a space are wrapped in single quotes
    // with nothing escaped. The result is for reading and cannot always be split back: {"a", "",
    // "b"} gives "a  b", where two spaces are the only trace of the empty element.
    struct Case {
        const char* name;
        Lines argv;
        std::string cmdline;
    };
    const Case cases[] = {
        {"path with a space",
         {"dpkg", "-S", "/opt/my app/bin/launcher"},
         "dpkg -S '/opt/my app/bin/launcher'"},
        {"empty element", {"a", "", "b"}, "a  b"},
        {"quote and space, quote not escaped", {"echo", "it's here"}, "echo 'it's here'"},
        {"tab without a space", {"echo", "tab\there"}, "echo tab\there"},
        {"single element", {"x"}, "x"},
        {"backslash and double quotes kept", {"echo", "a\\b \"c\""}, "echo 'a\\b \"c\"'"},
        {"lone space", {"echo", " ", "z"}, "echo ' ' z"},
        {"conversions are not a format", {"echo", "%s%n", "%d %s"}, "echo %s%n '%d %s'"},
    };
    // Each program prints its arguments, so the vector it got is checked along with the log.
    for (const char* program : {"dpkg", "a", "echo", "x"})
        ASSERT_NO_FATAL_FAILURE(
            install(program, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"));

    // The quotes belong to the log alone. The program's own output shows that it got each argument
    // without them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecRun outcome = run(c.argv);

        Lines expectedLines;
        // Starts at 1 because the script prints "$@", which leaves out the program name. For {"a",
        // "", "b"} the lines are "[]" and "[b]", so an empty argument is passed on and not
        // dropped.
        for (size_t i = 1; i < c.argv.size(); i++)
            expectedLines.push_back("[" + c.argv[i] + "]");
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.lines, expectedLines);
        EXPECT_EQ(logMessages(outcome.records), deliveryRecords(c.cmdline, expectedLines, 0));
        expectFromRunner(outcome.records);
    }
}

TEST_F(ExecCommandTest, DeliversEveryNonEmptyLineInOrderWithItsBytesUnchanged) {
    // Three hundred distinct lines, so that a lost, repeated or swapped one changes the
    // comparison.
    Lines numbered;
    for (int i = 0; i < 300; i++)
        numbered.push_back("line " + std::to_string(i));
    struct Case {
        const char* name;
        std::string output;
        Lines lines;
    };
    // Only the newline is taken off, so "\r\n" still counts as a line holding "\r", while a bare
    // newline is skipped. The strings with a NUL give their length, since a literal alone would
    // end at it. The shorter line after a longer one would show leftover bytes if a reused buffer
    // were not ended properly.
    const Case cases[] = {
        {"no output", "", {}},
        {"only newlines", "\n\n\n", {}},
        {"empty line skipped", "x\n\ny", {"x", "y"}},
        {"last line without a newline", "one\ntwo", {"one", "two"}},
        {"carriage return kept", "dos\r\nline\r\n", {"dos\r", "line\r"}},
        {"lone carriage return is a line", "\r\n", {"\r"}},
        {"lone NUL byte is a line", std::string("\0\nz\n", 4), {"", "z"}},
        {"bytes after a NUL are stored", std::string("a\0b\n", 4), {"a"}},
        {"shorter line after a longer one", "abcdefghij\nab\nabcd\n", {"abcdefghij", "ab", "abcd"}},
        {"other bytes untouched", "\t%s %n\\ \x01\xff\n", {"\t%s %n\\ \x01\xff"}},
        {"many lines in order", joinLines(numbered), numbered},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes go through a file and cat, so NULs, backslashes and conversions reach the pipe
        // without the shell or printf interpreting them. The counter gives each case its own file.
        const std::string data = dataFile("output-" + std::to_string(n++), c.output);
        ASSERT_NO_FATAL_FAILURE(install("out", "exec /bin/cat '" + data + "'"));

        ExecRun outcome = run({"out"});

        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(logMessages(outcome.records), deliveryRecords("out", c.lines, 0));
        expectFromRunner(outcome.records);
    }
}

TEST_F(ExecCommandTest, CallbackVerdictAndExitStatusFoldIntoTheResult) {
    // After "x" the rest that counts is "yz\n" and "w\n", 3 + 2 = 5 bytes; the two empty lines
    // between are left out. After "yz" only the 2 bytes of "w\n" remain.
    const std::string spread = "x\n\n\nyz\nw\n";
    struct Case {
        const char* name;
        std::string output;
        // The literal 1 used in some cases lets the reading go on, while 7 and -1 stop it without
        // failing.
        std::vector<int> verdicts;  // per line, then Continue
        Lines lines;
        // When both occur, the count of drained bytes comes before "Callback failed". If nothing
        // but newlines is left, no count is written.
        Lines middle;  // the records between the delivered lines and the exit record
        // Whether a verdict made the run fail, which shows in the result only when the program
        // itself exits with 0.
        bool failed;
    };
    const Case cases[] = {
        {"done on the first line",
         spread,
         {LineCallbackDone},
         {"x"},
         {"execCommand: fetched 5 trailing chars"},
         false},
        {"continue throughout", spread, {}, {"x", "yz", "w"}, {}, false},
        {"failed on the first line",
         spread,
         {LineCallbackFailed},
         {"x"},
         {"execCommand: fetched 5 trailing chars", "Callback failed"},
         true},
        {"unknown verdict 7 acts as done",
         spread,
         {7},
         {"x"},
         {"execCommand: fetched 5 trailing chars"},
         false},
        {"done on the second line",
         spread,
         {LineCallbackContinue, LineCallbackDone},
         {"x", "yz"},
         {"execCommand: fetched 2 trailing chars"},
         false},
        {"done, then only newlines", "x\n\n\n", {LineCallbackDone}, {"x"}, {}, false},
        {"done on a last line without a newline",
         "a\nx",
         {1, LineCallbackDone},
         {"a", "x"},
         {},
         false},
        {"failed on the last line",
         spread,
         {1, 1, LineCallbackFailed},
         {"x", "yz", "w"},
         {"Callback failed"},
         true},
        {"failed, then only newlines",
         "x\n\n",
         {LineCallbackFailed},
         {"x"},
         {"Callback failed"},
         true},
        {"negative verdict acts as done",
         "x\n-\n",
         {-1},
         {"x"},
         {"execCommand: fetched 2 trailing chars"},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Written once per case and read by both scripts, which differ only in their exit status.
        const std::string data = dataFile("output-" + std::to_string(n++), c.output);
        for (int exitStatus : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", exit " + std::to_string(exitStatus));
            ASSERT_NO_FATAL_FAILURE(
                install("prog", "/bin/cat '" + data + "'\nexit " + std::to_string(exitStatus)));

            ExecRun outcome = run({"prog"}, c.verdicts);

            Lines records = deliveryRecords("prog", c.lines, exitStatus);
            // The position before the last element puts these records after the delivered lines
            // and ahead of the exit record.
            records.insert(records.end() - 1, c.middle.begin(), c.middle.end());
            // The program's status wins over the callback's failure: a failed verdict with exit 3
            // gives 3, and with exit 0 gives 1. A verdict that merely stops the reading leaves the
            // 0 alone. The exit record shows the program's status in each case.
            EXPECT_EQ(outcome.result, exitStatus != 0 ? exitStatus : c.failed ? 1 : 0);
            EXPECT_EQ(outcome.lines, c.lines);
            EXPECT_EQ(logMessages(outcome.records), records);
        }
    }
}

// After a stopping verdict the rest is read to its end, or the program would be left writing
// into a pipe nobody reads (and be killed by SIGPIPE once the stream is closed).
TEST_F(ExecCommandTest, DrainReadsAnOutputLargerThanThePipeToItsEnd) {
    // With its newline each block is 1024 bytes, so 4096 of them make the 4194304 expected below,
    // far more than a pipe holds by default.
    const std::string block(1023, 'a');
    std::string output = "first\n";
    for (int i = 0; i < 4096; i++)
        output += block + "\n";
    const std::string data = dataFile("output", output);
    ASSERT_NO_FATAL_FAILURE(install("prog", "/bin/cat '" + data + "'\nexit 0"));

    // The verdict on "first" stops the callback, so the blocks are read but not delivered.
    ExecRun outcome = run({"prog"}, {LineCallbackDone});

    // The script ends with exit 0 whatever becomes of cat, so it is the byte count in the records
    // that shows the output was read to its end.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, Lines{"first"});
    EXPECT_EQ(logMessages(outcome.records),
              (Lines{"execCommand: cmdline=[prog]", "execCommand: [first]",
                     "execCommand: fetched 4194304 trailing chars", "execCommand: exit=0"}));
}

TEST_F(ExecCommandTest, ReadsAnOutputFarLargerThanThePipeWhole) {
    // Lines of 0 to 299 bytes from a fixed generator; empty ones are skipped.
    std::string output;
    // Each step mixes in one byte and multiplies, so the value depends on the order of the bytes
    // as well as on which they are. Both sides must use the same start and multiplier.
    uint64_t expectedHash = 1469598103934665603ull;
    size_t expectedLines = 0;
    uint32_t seed = 12345;
    while (output.size() < (32u << 20)) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence, and with it the output, is the
        // same on each run.
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 299, and a length of 0 writes an empty line that neither the count
        // nor the hash includes.
        const size_t length = (seed >> 8) % 300;
        std::string line(length, static_cast<char>('A' + (seed >> 20) % 26));
        if (length > 0) {
            // The rest of a line is one repeated letter. A first digit that steps with the line
            // number makes neighbouring lines differ even when letter and length agree.
            line[0] = static_cast<char>('0' + expectedLines % 10);
            expectedLines++;
            // The newline is hashed too, so that moving a byte across a line boundary changes the
            // result.
            for (unsigned char c : line + "\n")
                expectedHash = (expectedHash ^ c) * 1099511628211ull;
        }
        output += line + "\n";
    }
    const std::string data = dataFile("output", output);
    output.clear();
    ASSERT_NO_FATAL_FAILURE(install("big", "exec /bin/cat '" + data + "'"));

    // Holds a running count and hash, so the 32 MiB of lines need not be stored a second time.
    struct Tally {
        size_t lines = 0;
        uint64_t hash = 1469598103934665603ull;
    } tally;
    // Captures nothing, so it converts to a plain function pointer; the tally reaches it through
    // ctx.
    auto count = [](void* ctx, char* line) {
        auto* t = static_cast<Tally*>(ctx);
        t->lines++;
        // The loop has no condition because the closing NUL must be processed before it stops. It
        // is hashed as a newline, as on the expected side: "ab" adds 'a', 'b' and '\n'.
        for (const char* at = line;; at++) {
            const unsigned char c = *at != '\0' ? static_cast<unsigned char>(*at) : '\n';
            t->hash = (t->hash ^ c) * 1099511628211ull;
            if (*at == '\0')
                break;
        }
        return static_cast<int>(LineCallbackContinue);
    };
    // A writable array, since argv takes char* and a string literal is const.
    char program[] = "big";
    char* argv[] = {program, nullptr};

    // Called directly with its own callback, where run would collect the lines.
    EXPECT_EQ(execCommand(argv, count, &tally), 0);
    EXPECT_EQ(tally.lines, expectedLines);
    EXPECT_EQ(tally.hash, expectedHash);
}

TEST_F(ExecCommandTest, ProgramThatCannotBeStartedIs127WithTheChildsErrorText) {
    // Mode 0644 has no execute bit, and without one the kernel refuses to run the file even for
    // root.
    ASSERT_NO_FATAL_FAILURE(install("not-executable", "printf 'never\\n'", 0644));
    struct Case {
        const char* program;
        std::string error;
    };
    const Case cases[] = {
        {"dorx-no-such-program", strerror(ENOENT)},
        {"not-executable", strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ExecRun outcome = run({c.program, "arg"});

        EXPECT_EQ(outcome.result, 127);
        EXPECT_TRUE(outcome.lines.empty());
        const std::string cmdline = std::string("execCommand: cmdline=[") + c.program + " arg]";
        // The failure arises after the fork, so it appears between the parent's two records, and
        // the parent learns of it as exit status 127.
        EXPECT_EQ(logMessages(outcome.records), (Lines{cmdline, c.error, "execCommand: exit=127"}));
        // The indexes below need three records, so a different number ends the test here.
        ASSERT_EQ(outcome.records.size(), 3u);
        expectFromRunner(outcome.records);
        EXPECT_EQ(outcome.records[0].pid, getpid());
        EXPECT_NE(outcome.records[1].pid, getpid()) << "the error text comes from the child";
        EXPECT_EQ(outcome.records[2].pid, getpid());

        // The last argument turns the log off. The result must stay 127 although the child's error
        // text is then not written.
        ExecRun quiet = run({c.program}, {}, false);
        EXPECT_EQ(quiet.result, 127);
        EXPECT_EQ(quiet.err, "") << "nothing reaches stderr with the log off";
    }
}

// With the log off, a program that no PATH entry holds is not forked for; wherever the program
// is found, or fails to start otherwise, the result and the lines are those of the log on.
TEST_F(ExecCommandTest, WithTheLogOffTheResultIsTheSameWhereverPathLeads) {
    ASSERT_NO_FATAL_FAILURE(install("found", "printf 'here\\n'"));
    ASSERT_NO_FATAL_FAILURE(install("not-executable", "printf 'never\\n'", 0644));
    ASSERT_EQ(mkdir((dir() + "/a-directory").c_str(), 0755), 0);
    const std::string empty = dir() + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::string program;
        int result;
    };
    const Case cases[] = {
        {"on no entry", empty + ":" + empty + "/missing", "found", 127},
        {"in the second entry", empty + ":" + dir(), "found", 0},
        {"behind an entry that is a file", dir() + "/found:" + dir(), "found", 0},
        {"not executable", dir(), "not-executable", 127},
        {"a directory of that name", dir(), "a-directory", 127},
        {"named by a path", empty, dir() + "/found", 0},
        {"named by a missing path", empty, dir() + "/missing", 127},
        {"no PATH: the default directories", std::nullopt, "true", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dorxtest::ScopedEnv path("PATH", c.path);
        const ExecRun logged = run({c.program});
        const ExecRun quiet = run({c.program}, {}, false);
        EXPECT_EQ(logged.result, c.result);
        EXPECT_EQ(quiet.result, c.result);
        EXPECT_EQ(quiet.lines, logged.lines);
        EXPECT_EQ(quiet.err, "");
    }
}

TEST_F(ExecCommandTest, ProgramEndedByASignalIsMinusOne) {
    // The script sends the signal to its own shell through $$, so its final exit 0 is not reached.
    for (const char* signal : {"KILL", "TERM", "PIPE"}) {
        SCOPED_TRACE(signal);
        ASSERT_NO_FATAL_FAILURE(
            install("dies", std::string("printf 'a\\n'\nkill -") + signal + " $$\nexit 0"));

        ExecRun outcome = run({"dies"});

        // The signal number is not folded into the result as a shell would do with 128 + n. The
        // line printed before the signal is still delivered.
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.lines, Lines{"a"});
        EXPECT_EQ(
            logMessages(outcome.records),
            (Lines{"execCommand: cmdline=[dies]", "execCommand: [a]", "execCommand: exit=-1"}));
    }
}

TEST_F(ExecCommandTest, EmptyArgumentVectorRunsNothingAndLogsNothing) {
    // With no program to name, not even the command line is logged, unlike a fork that fails,
    // which leaves both a command line and an exit record.
    ExecRun outcome = run({});

    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(outcome.err, "");
}

TEST_F(ExecCommandTest, ProgramsStandardErrorIsSilencedAndItsOutputIsThePipe) {
    // The kernel lists the flags in octal with a leading 0, which the shell arithmetic also reads
    // as octal: 0100001 less 0100000 leaves 1. A flag such as append would show up as a larger
    // number.
    ASSERT_NO_FATAL_FAILURE(install("noisy",
                                    "printf 'noise\\n' >&2\n"
                                    "[ -p /proc/self/fd/1 ] && printf 'stdout is a pipe\\n'\n"
                                    "[ -c /proc/self/fd/2 ] && printf 'stderr is a device\\n'\n"
                                    // The open flags, less the one the kernel adds itself.
                                    "while read -r key value; do\n"
                                    "  [ \"$key\" = flags: ] &&\n"
                                    "  printf 'stderr flags %o\\n' $(( $value & ~0100000 ))\n"
                                    "done < /proc/self/fdinfo/2\n"
                                    "exit 0"));
    // Standard error must go to the device in both modes: with the log on the noise may not mix
    // with the records, and with it off nothing may be written at all.
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "log on" : "log off");
        ExecRun outcome = run({"noisy"}, {}, log);

        EXPECT_EQ(outcome.result, 0);
        // Write-only and nothing else: O_WRONLY is 1.
        const Lines lines{"stdout is a pipe", "stderr is a device", "stderr flags 1"};
        EXPECT_EQ(outcome.lines, lines);
        if (log)
            EXPECT_EQ(logMessages(outcome.records), deliveryRecords("noisy", lines, 0));
        else
            EXPECT_EQ(outcome.err, "");
    }
}

// The program holds 0, 1 (the pipe), 2 (/dev/null) and what the caller held open without
// close-on-exec; the runner's own descriptors (the pipe's ends under their numbers, the saved
// standard error) are close-on-exec.
TEST_F(ExecCommandTest, ProgramHoldsExactlyTheDescriptorsItIsGiven) {
    // Numbers from 10 up are the shell's own, so the script looks below them.
    ASSERT_NO_FATAL_FAILURE(install("fds",
                                    "for n in 0 1 2 3 4 5 6 7 8 9; do\n"
                                    "  [ -e /proc/self/fd/$n ] && printf '%s\\n' $n\n"
                                    "done\n"
                                    "exit 0"));
    // The two numbers that pipe will take, learned beforehand because the kernel hands out the
    // lowest free ones.
    const std::vector<int> pipeEnds = dorxtest::lowestFreeFds(2);
    std::set<int> expected{0, 1, 2};
    for (int fd = 3; fd < 10; fd++) {
        // F_GETFD gives -1 for a closed number. An open one is inherited by the program only if
        // close-on-exec is not set, so what the test runner itself left open is expected as well.
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            expected.insert(fd);
    }
    // The script looks no further than 9, so a pipe end at 10 or above could leak without being
    // seen.
    ASSERT_LT(pipeEnds[1], 10);
    dorxtest::Sink sink;
    char program[] = "fds";
    char* argv[] = {program, nullptr};

    EXPECT_EQ(execCommand(argv, dorxtest::collectLine, &sink), 0);

    std::set<int> held;
    for (const std::string& line : sink.lines)
        held.insert(std::stoi(line));
    // Comparing whole sets catches a leaked descriptor as well as one that is missing.
    EXPECT_EQ(held, expected);
}

TEST_F(ExecCommandTest, ProgramReadsTheCallersStandardInput) {
    const std::string input = dataFile("input", "from the caller\nsecond\n");
    ASSERT_NO_FATAL_FAILURE(install("echoes", "read -r first\nprintf 'got %s\\n' \"$first\""));
    // Keeps the test process's own standard input so that it can be put back for the tests that
    // follow.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    const int inputFd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inputFd, 0);
    // The copy made by dup2 does not carry close-on-exec, so the program inherits it although the
    // file was opened with that flag.
    ASSERT_EQ(dup2(inputFd, STDIN_FILENO), STDIN_FILENO);
    // Descriptor 0 was in use when the file was opened, so inputFd is another number and closing
    // it leaves the copy on 0 open.
    close(inputFd);

    ExecRun outcome = run({"echoes"}, {}, false);

    // Put back before the checks, so that a failed expectation does not leave the file as standard
    // input.
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, Lines{"got from the caller"});
}
