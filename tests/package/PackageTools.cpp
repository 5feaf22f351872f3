/*
 * Starts the launcher once in a controlled environment and reduces what it leaves behind to values
 * a test can compare. launch() takes its environment from launchEnv(), runs the process, and
 * parses its standard error once into log records, which messagesOf() and commandLines() then
 * filter without changing their order.
 */
#include "PackageTools.h"

#include "TestSupport.h"

#include <unistd.h>

namespace dorxpkg {

std::vector<std::string> launchEnv(const std::string& path, const std::string& libraryRecord,
                                   bool debug) {
    std::vector<std::string> env = dorxtest::baseEnv(path);
    if (!libraryRecord.empty())
        env.push_back("FAKE_LAUNCHER_RECORD=" + libraryRecord);
    // The explicit std::string lets the macro be a plain string literal, as two literals cannot be
    // joined with +.
    env.push_back(std::string("FAKE_RUNTIME_LIB=") + FAKE_RUNTIME_LIB);
    env.push_back("FAKE_RUNTIME_STATUS=" + std::to_string(kLaunched));
    if (debug)
        env.push_back("QUARNEL_DEBUG=true");
    return env;
}

Launch launch(const std::string& launcher, const std::string& path,
              const std::string& libraryRecord, const std::vector<std::string>& args, bool debug) {
    (void)unlink(libraryRecord.c_str());
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    dorxtest::RunOptions options;
    options.env = launchEnv(path, libraryRecord, debug);
    const dorxtest::RunResult result = dorxtest::run(argv, options);

    Launch launch;
    launch.status = result.status;
    launch.err = result.err;
    const std::vector<dorxtest::LogRecord> records = dorxtest::parseLogRecords(result.err);
    launch.announced = commandLines(records);
    launch.packageLog = messagesOf(records, "LinuxPackage.cpp");
    launch.library = dorxtest::readRecord(libraryRecord);
    return launch;
}

std::vector<std::string> messagesOf(const std::vector<dorxtest::LogRecord>& records,
                                    const std::string& file) {
    std::vector<std::string> messages;
    for (const dorxtest::LogRecord& record : records)
        if (record.file == file)
            messages.push_back(record.message);
    return messages;
}

std::vector<std::string> commandLines(const std::vector<dorxtest::LogRecord>& records) {
    static const std::string head = "execCommand: cmdline=[";
    std::vector<std::string> commands;
    // Searching with rfind from position 0 can match only at the start, so it is a prefix test,
    // and a match also means the message is not empty when back() is read. For "execCommand:
    // cmdline=[dpkg -S /x]" the head is 22 of 33 characters, so 33 - 22 - 1 = 10 are kept: "dpkg
    // -S /x".
    for (const dorxtest::LogRecord& record : records)
        if (record.file == "ExecCommand.cpp" && record.message.rfind(head, 0) == 0 &&
            record.message.back() == ']')
            commands.push_back(
                record.message.substr(head.size(), record.message.size() - head.size() - 1));
    return commands;
}

}  // namespace dorxpkg
