// Helpers shared by the process-level tests: temporary directories, application images,
// running a program with a chosen environment, and reading the fixtures' records.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dorxtest {

// A fresh directory under /tmp, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::string readFile(const std::string& path);
void copyFile(const std::string& from, const std::string& to, int mode = 0755);
void makeDirs(const std::string& path);

// Lays out root/bin/<app> (a copy of the launcher) and, when `launcherLib` is not empty,
// root/lib/libapplauncher.so (a copy of it). Returns the launcher's path in the image.
std::string makeImage(const std::string& root, const std::string& launcherLib,
                      const std::string& app = "app");

struct RunResult {
    int status = -1;     // exit status, or -1 when the process did not exit normally
    int signal = 0;      // the terminating signal, if any
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

struct RunOptions {
    std::vector<std::string> env;   // the whole environment, as NAME=VALUE entries
    std::string input;              // fed to standard input (then closed)
    std::vector<int> closeFds;      // standard descriptors to close in the child before exec
};

// Runs `argv` (argv[0] is the program's path, not looked up on PATH) and collects its output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The environment the launcher tests start from: PATH limited to `path` (which may be empty),
// plus the fixtures' control variables as given.
std::vector<std::string> baseEnv(const std::string& path = "");

// A fixture record: "key=value" lines, in order.
std::vector<std::pair<std::string, std::string>> readRecord(const std::string& file);
std::vector<std::string> valuesOf(const std::vector<std::pair<std::string, std::string>>& record,
                                  const std::string& key);
// The value of the only (or first) entry with this key; "" when there is none.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& record,
                    const std::string& key);

// Splits standard error into lines (without their newlines).
std::vector<std::string> lines(const std::string& text);

// Escapes bytes as the fixtures' records do: printable ASCII stays, "\" becomes "\\",
// every other byte "\xNN".
std::string escaped(const std::string& text);

int countOpenFds();

// The leak and zombie check every process-test fixture makes: it counts the open descriptors
// when made (a fixture member: before SetUp), and expectClean(), called in TearDown, fails the
// test when that count changed or a child of this process is left unreaped.
class LeakCheck {
public:
    LeakCheck() : fdsAtStart_(countOpenFds()) {}
    void expectClean() const;

private:
    int fdsAtStart_;
};

// The strings' pointers followed by a null, as execve takes them; `strings` keeps owning them.
std::vector<char*> nullTerminated(const std::vector<std::string>& strings);

// One record of the diagnostic log: "[pid]: file:line: message".
struct LogRecord {
    int pid = 0;
    std::string file;
    int line = 0;
    std::string message;
};

// Every line of `text` as a record. A line of another shape is kept whole as the message, with
// pid 0 and an empty file, so that a comparison of messages shows it.
std::vector<LogRecord> parseLogRecords(const std::string& text);
std::vector<std::string> logMessages(const std::vector<LogRecord>& records);

// The programs in `tools` (absolute paths) that are not executable here; empty when all are.
std::vector<std::string> missingTools(const std::vector<std::string>& tools);

}  // namespace dorxtest
