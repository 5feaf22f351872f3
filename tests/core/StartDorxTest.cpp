// dorxLauncherStartDorx with an in-process entry point that records its call.
#include "BlockSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

using dorxtest::BlockShape;
using dorxtest::ScopedEnv;
using dorxtest::StderrCapture;

namespace {

// QelLaunchFn carries no context, so the entry point records into this one place.
struct LaunchCall {
    // Zero tells a missing call from a repeated one, which would show as two or more.
    int calls = 0;
    int argc = 0;
    // Kept as a raw pointer so that a test can compare it with the block's own vector. It may be
    // followed only while the block lives, so the strings are copied into `args` during the call.
    char** argv = nullptr;
    std::vector<std::string> args;
    void* zeros[8] = {};  // arguments 3 to 6 and 11 to 14
    std::string arg7, arg8, arg9, arg10;
    std::vector<std::optional<std::string>> seen;  // values of `watched` when it was called
};

// GoogleTest makes a new fixture object for each test, but these three variables outlive it, so
// SetUp puts them back to their starting values.
LaunchCall lastCall;
int launchResult = 0;
// Must be filled before the launcher runs, since the names are looked up from inside the call.
std::vector<std::string> watched;

// Copies what the launcher passes into lastCall and reads the watched variables, so a test sees
// the state at the moment of the call. The four text arguments must not be null, as they are
// copied into strings.
int recordingLaunch(int argc, char** argv, void* arg3, void* arg4, void* arg5, void* arg6,
                    const char* arg7, const char* arg8, const char* arg9, const char* arg10,
                    void* arg11, void* arg12, void* arg13, void* arg14) {
    LaunchCall& call = lastCall;
    call.calls++;
    call.argc = argc;
    call.argv = argv;
    // A zero or negative argc copies nothing, so argv is not read for such counts.
    for (int i = 0; i < argc; i++)
        call.args.push_back(argv[i]);
    // Indexes 0 to 3 hold arguments 3 to 6, and indexes 4 to 7 hold arguments 11 to 14.
    void* zeros[8] = {arg3, arg4, arg5, arg6, arg11, arg12, arg13, arg14};
    memcpy(call.zeros, zeros, sizeof zeros);
    call.arg7 = arg7;
    call.arg8 = arg8;
    call.arg9 = arg9;
    call.arg10 = arg10;
    for (const std::string& name : watched) {
        const char* value = getenv(name.c_str());
        // An unset variable becomes nullopt and one set to nothing becomes an empty string; the
        // expected values below depend on that difference.
        call.seen.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    return launchResult;
}

class StartDorx : public ::testing::Test {
protected:
    void SetUp() override {
        lastCall = LaunchCall{};
        launchResult = 0;
        watched.clear();
    }

    // Runs dorxLauncherStartDorx on a block built at its own address; returns its result.
    int start(const BlockShape& shape) {
        dorxtest::Block block = dorxtest::buildBlock(shape);
        // The fixture keeps the block after this returns, so lastCall.argv can still be compared
        // with the block's vector. A further start replaces the block and leaves an earlier argv
        // stale.
        data_ = std::move(block.data);
        return dorxLauncherStartDorx(data_.get(), recordingLaunch);
    }

    MallocPtr<DorxlLauncherData> data_;
    // The variables the blocks set, removed before and after each test.
    ScopedEnv a_{"DORX_CORE_A", std::nullopt};
    ScopedEnv b_{"DORX_CORE_B", std::nullopt};
    ScopedEnv dup_{"DORX_CORE_DUP", std::nullopt};
    ScopedEnv eq_{"DORX_CORE_EQ", std::nullopt};
    // Begins with a value, so that finding "new" later shows an existing variable being
    // overwritten.
    ScopedEnv old_{"DORX_CORE_OLD", "old"};
    ScopedEnv debug_{"QUARNEL_DEBUG", std::nullopt};
};

}  // namespace

TEST_F(StartDorx, PassesTheFourteenArgumentsAndReturnsTheResultUnchanged) {
    // An exit status keeps eight bits, so 256 would become 0 and -1 would become 255 if the result
    // passed through one.
    const int results[] = {0, 3, 1, -1, 255, 256, INT_MIN, INT_MAX};
    for (int result : results) {
        SCOPED_TRACE(result);
        // Without a fresh record the second pass would count two calls and gather ten arguments.
        lastCall = LaunchCall{};
        launchResult = result;
        BlockShape shape{"/rt/libqel.so", {"-cp", "a b", "", "%s%n", "\xff\xfe"}, {}};

        EXPECT_EQ(start(shape), result);

        EXPECT_EQ(lastCall.calls, 1);
        EXPECT_EQ(lastCall.argc, 5);
        EXPECT_EQ(lastCall.argv, data_->qelLaunchArgv) << "the block's own vector is passed";
        EXPECT_EQ(lastCall.args, shape.args);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(lastCall.zeros[i], nullptr) << "argument " << (i < 4 ? i + 3 : i + 7);
        EXPECT_EQ(lastCall.arg7, "");
        EXPECT_EQ(lastCall.arg8, "");
        EXPECT_EQ(lastCall.arg9, "pesk");
        EXPECT_EQ(lastCall.arg10, "pesk");
    }
}

TEST_F(StartDorx, LogsLibraryArgumentsAndVariablesInOrderThenSetsThem) {
    // Switched on before the call, so that the records written ahead of the setting of variables
    // appear too.
    setenv("QUARNEL_DEBUG", "true", 1);
    watched = {"DORX_CORE_A", "DORX_CORE_B"};
    StderrCapture err;

    start({"/rt/libqel.so", {"first", "%s %n"}, {{"DORX_CORE_A", "1"}, {"DORX_CORE_B", "t w o"}}});

    const auto records = dorxtest::checkedRecords(err.text());
    // The %s and %n must come out as typed, which they would not if an argument were used as a
    // format.
    EXPECT_EQ(dorxtest::logMessages(records), (std::vector<std::string>{
                                                  "qel lib: [/rt/libqel.so]",
                                                  "qel arg[0]: [first]",
                                                  "qel arg[1]: [%s %n]",
                                                  "env var[0]: DORX_CORE_A=[1]",
                                                  "env var[1]: DORX_CORE_B=[t w o]",
                                              }));
    for (const auto& record : records) {
        EXPECT_EQ(record.pid, getpid());
        EXPECT_EQ(record.file, "DorxLauncherLib.cpp");
    }
    EXPECT_EQ(lastCall.seen, (std::vector<std::optional<std::string>>{"1", "t w o"}));
}

TEST_F(StartDorx, ABlockThatSwitchesTheLogOnShowsOnlyRecordsAfterTheSwitch) {
    watched = {"QUARNEL_DEBUG", "DORX_CORE_A"};
    StderrCapture err;

    // The log is off at first. Entry 0 switches it on, entry 1 is refused and leaves the one
    // record, and entry 2 is still set. The number in setenv(1) is the entry's index in the block.
    start({"/rt/libqel.so",
           {"arg"},
           {{"QUARNEL_DEBUG", "true"}, {"", "refused"}, {"DORX_CORE_A", "a"}}});

    // The records of the library, the arguments and the variables come before any variable is set.
    EXPECT_EQ(dorxtest::logMessages(dorxtest::checkedRecords(err.text())),
              (std::vector<std::string>{"setenv(1) failed"}));
    EXPECT_EQ(lastCall.calls, 1);
    EXPECT_EQ(lastCall.seen, (std::vector<std::optional<std::string>>{"true", "a"}));
}

TEST_F(StartDorx, SkipsRefusedNamesReplacesValuesLetsTheLaterDuplicateWinAndListsThem) {
    setenv("QUARNEL_DEBUG", "true", 1);
    watched = {"DORX_CORE_OLD", "DORX_CORE_EQ", "DORX_CORE_DUP", "DORX_CORE_B",
               DORX_LAUNCH_VARIABLES_VAR};
    // The caller's list would make the runtime take its PYTHONPATH for the packager's.
    const ScopedEnv callers(DORX_LAUNCH_VARIABLES_VAR, "PYTHONPATH");
    StderrCapture err;

    start({"/rt/libqel.so",
           {},
           {{"DORX_CORE_OLD", "new"},
            {"", "empty name"},
            {"DORX_CORE_EQ=x", "holds ="},
            {"DORX_CORE_DUP", "earlier"},
            {"DORX_CORE_DUP", "later"},
            {"DORX_CORE_B", ""}}});

    const auto messages = dorxtest::logMessages(dorxtest::checkedRecords(err.text()));
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[2], "env var[1]: =[empty name]");
    EXPECT_EQ(messages[3], "env var[2]: DORX_CORE_EQ=x=[holds =]");
    EXPECT_EQ(messages[7], "setenv(1) failed");
    EXPECT_EQ(messages[8], "setenv(2) failed");
    EXPECT_EQ(lastCall.calls, 1) << "the entry point is called after refused variables";
    // The list names what was set to the block's values: not the refused names, and a
    // duplicate name once, for its later entry.
    EXPECT_EQ(lastCall.seen, (std::vector<std::optional<std::string>>{
                                 "new", std::nullopt, "later", "",
                                 "DORX_CORE_OLD\nDORX_CORE_DUP\nDORX_CORE_B\n"}));
}

TEST_F(StartDorx, ACountOfZeroOrLessLogsOnlyTheLibraryAndSetsNothing) {
    struct Case {
        const char* name;
        int32_t argc;
        int32_t envCount;
    };
    const Case cases[] = {
        {"empty block", 0, 0}, {"negative counts", -1, -1}, {"most negative", INT_MIN, INT_MIN}};
    setenv("QUARNEL_DEBUG", "true", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lastCall = LaunchCall{};
        watched = {"DORX_CORE_A"};
        // The arrays hold entries, so a loop that ignored the counts would log and set them.
        dorxtest::Block block =
            dorxtest::buildBlock({"/rt/lib.so", {"arg"}, {{"DORX_CORE_A", "a"}}});
        // The counts change after the block is built, so this test calls the launcher directly and
        // not through start.
        block.data->qelLaunchArgc = c.argc;
        block.data->envVarCount = c.envCount;
        StderrCapture err;

        dorxLauncherStartDorx(block.data.get(), recordingLaunch);

        EXPECT_EQ(dorxtest::logMessages(dorxtest::checkedRecords(err.text())),
                  (std::vector<std::string>{"qel lib: [/rt/lib.so]"}));
        EXPECT_EQ(lastCall.calls, 1);
        // A negative count is not raised to zero; the entry point gets the block's own number.
        EXPECT_EQ(lastCall.argc, c.argc);
        EXPECT_EQ(lastCall.seen, (std::vector<std::optional<std::string>>{std::nullopt}));
    }
}
