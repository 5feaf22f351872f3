// What the tests and the benchmarks share, without a test framework: temporary directories and
// files, application images, the one process runner (bounded in time, with every process a run
// leaves behind collected), the diagnostic log's records and the fixtures' records. Failures of
// the machinery itself throw std::runtime_error.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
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

// One process to start: the runner's whole input.
struct Start {
    Start() = default;
    Start(std::vector<std::string> argvIn, std::vector<std::string> envIn)
        : argv(std::move(argvIn)), env(std::move(envIn)) {}

    std::vector<std::string> argv;      // argv[0] is the path that is executed, not looked up
    std::vector<std::string> env;       // the whole environment, as NAME=VALUE entries
    std::string input;                  // standard input's whole content
    std::vector<int> closeFds;          // descriptors closed in the child before exec
    bool closeInherited = true;         // close every other descriptor above 2 before exec
    std::vector<std::string> cwdSteps;  // entered one at a time from "/" (for paths past 4095)
    std::vector<int> ignoredSignals;    // set to SIG_IGN before exec, which keeps them so
    bool unlinkBeforeExec = false;      // run argv[0] from an open descriptor after unlinking it
    std::string replaceWith;            // with unlinkBeforeExec: linked where argv[0] was
    std::string program;                // the file executed, when it is not argv[0]
    // Descriptors handed to the run: its number -> the descriptor here. 0 to 2 replace the
    // standard files; the others stay open however closeInherited is set.
    std::map<int, int> handedFds;
    // Directories bound over others (source, target) in a mount namespace of the run's own,
    // before it changes user: the system's paths change for it alone.
    std::vector<std::pair<std::string, std::string>> bindMounts;
    uid_t uid = 0;  // with gid, the user the run becomes; 0: it stays as it is
    gid_t gid = 0;
    int timeoutSeconds = 30;
};

// Where a run's standard descriptors point: files, named so that a test can tell them apart.
struct Stdio {
    std::string in, out, err;
};

// How a run ended and what it wrote: what every runner of the harness and the tests returns.
struct RunResult {
    pid_t pid = -1;
    int status = -1;          // exit status, -1 when the process did not exit normally
    int signal = 0;           // its terminating signal, if any
    bool timedOut = false;    // killed, with its process group, at the time limit
    bool leftBehind = false;  // a process of the run outlived the started one by seconds
    std::string out, err;     // what the run wrote to standard output and error
};

// Starts the run in a process group of its own; standard input holds start.input, output and
// error are files in `dir`. Makes the calling process the reaper of orphans of the run.
pid_t spawn(const TempDir& dir, const Start& start, Stdio* stdioOut);

// Waits for the run started by `spawn`, killing its group at the time limit, then for every
// process it left behind, which counts as left behind after some seconds.
RunResult awaitLaunch(pid_t pid, const Stdio& stdio, int timeoutSeconds);

// Asks `done` every `interval` until it holds or `deadline` has passed; whether it held.
template <typename Done>
bool within(std::chrono::milliseconds deadline, Done done,
            std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// Waits for the run started by `spawn` alone, without a time limit, and leaves what it left
// behind to the caller. Its exit status, or -signal when a signal ended it.
int reap(pid_t pid);

// spawn, then awaitLaunch.
RunResult launch(const TempDir& dir, const Start& start, Stdio* stdioOut = nullptr);

struct RunOptions {
    std::vector<std::string> env;  // the whole environment, as NAME=VALUE entries
    std::string input;             // fed to standard input (then closed)
    std::vector<int> closeFds;     // standard descriptors to close in the child before exec
    int timeoutSeconds = 120;      // then the run is killed and counts as ended by SIGKILL
};

// `launch` in a directory of its own, for a run whose descriptors and leftovers do not matter
// to the caller. Descriptors of this process without close-on-exec reach the program.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The whole environment of a launch that a test or a benchmark starts, built in one place:
// nothing comes from this process's own, and each variable is set only when asked for. Every
// setter replaces an entry of the same name.
class LaunchEnv {
public:
    explicit LaunchEnv(const std::string& path) { set({"PATH=" + path}); }  // PATH, may be ""

    LaunchEnv& debug(const char* value);             // QUARNEL_DEBUG; null leaves it unset
    LaunchEnv& fakeRuntime(const std::string& lib);  // FAKE_RUNTIME_LIB: the fake library's runtime
    LaunchEnv& runtimeStatus(int status);  // FAKE_RUNTIME_STATUS: the fake runtime's result
    LaunchEnv& launcherRecord(const std::string& file);  // FAKE_LAUNCHER_RECORD
    LaunchEnv& runtimeRecord(const std::string& file);   // FAKE_RUNTIME_RECORD
    LaunchEnv& pidRecord(const std::string& file);       // FAKE_PID_RECORD
    // HOME=/dev/null unless HOME is set otherwise: without HOME an interpreter takes the user's
    // home from the password database, and an interactive run would leave its history there.
    LaunchEnv& homeDevNull();
    LaunchEnv& set(const std::vector<std::string>& entries);  // NAME=VALUE entries

    std::vector<std::string> entries() const;
    operator std::vector<std::string>() const { return entries(); }

private:
    std::vector<std::string> env_;
    bool homeDevNull_ = false;
};

// A fixture record: "key=value" lines, in order.
std::vector<std::pair<std::string, std::string>> readRecord(const std::string& file);
std::vector<std::string> valuesOf(const std::vector<std::pair<std::string, std::string>>& record,
                                  const std::string& key);
// The value of the only (or first) entry with this key; "" when there is none.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& record,
                    const std::string& key);

// Splits text into lines (without their newlines).
std::vector<std::string> lines(const std::string& text);

// Escapes bytes as the fixtures' records do: printable ASCII stays, "\" becomes "\\",
// every other byte "\xNN".
std::string escaped(const std::string& text);

// `text` as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

int countOpenFds();

// The strings' pointers followed by a null, as execve takes them; `strings` keeps owning them.
std::vector<char*> nullTerminated(const std::vector<std::string>& strings);

// One record of the diagnostic log: "[pid]: file:line: message".
struct LogRecord {
    int pid = 0;
    std::string file;
    int line = 0;
    std::string message;
};

// Every line of `text` as a record, split as the log writes it (DorxLogRecords.h). A line of
// another shape is kept whole as the message, with pid 0 and an empty file, so that a
// comparison of messages shows it.
std::vector<LogRecord> parseLogRecords(const std::string& text);
std::vector<std::string> logMessages(const std::vector<LogRecord>& records);

// The programs in `tools` (absolute paths) that are not executable here; empty when all are.
std::vector<std::string> missingTools(const std::vector<std::string>& tools);

}  // namespace dorxtest
