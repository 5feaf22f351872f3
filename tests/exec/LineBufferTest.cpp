// The reading half of execCommand fed from a real stream: the line buffer's growth.
#include "ExecHarness.h"

#include <cstdio>

namespace {

struct Read {
    size_t capacity = 0;
    bool handled = false;
    std::vector<std::string> lines;
};

Read readLines(const std::string& data, std::vector<int> verdicts = {}) {
    Read result;
    FILE* in = tmpfile();
    EXPECT_NE(in, nullptr);
    if (in == nullptr)
        return result;
    EXPECT_EQ(fwrite(data.data(), 1, data.size(), in), data.size());
    rewind(in);
    dorxtest::Sink sink;
    sink.verdicts = std::move(verdicts);
    // A value that no test expects, so a reader that never sets the capacity fails even the cases
    // that expect 0.
    result.capacity = 12345;
    result.handled = execCommandReadLines(in, dorxtest::collectLine, &sink, &result.capacity);
    result.lines = std::move(sink.lines);
    fclose(in);
    return result;
}

}  // namespace

TEST(LineBuffer, GrowsByDoublingToTheLongestStoredLine) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<int> verdicts;
        size_t capacity;
    };
    // The capacity is the smallest power of two that holds the longest stored line, newline not
    // counted: 3 bytes need 4, 5 need 8. In the last two cases, storing the 100-byte line would
    // need 128, so 4 shows that it was not stored.
    const Case cases[] = {
        {"no line allocates nothing", "", {}, 0},
        {"empty lines allocate nothing", "\n\n\n", {}, 0},
        {"first line of 1 byte", "a\n", {}, 1},
        {"first line of 2 bytes", "ab\n", {}, 2},
        {"first line of 3 bytes", "abc\n", {}, 4},
        {"first line of 4 bytes", "abcd\n", {}, 4},
        {"first line of 5 bytes", "abcde\n", {}, 8},
        {"last line without a newline", "abcde", {}, 8},
        {"shorter line after a longer one", "abcde\nab\na\n", {}, 8},
        {"longer line after a shorter one", "ab\nabcde\nabc\n", {}, 8},
        {"1024 bytes fit exactly", std::string(1024, 'x') + "\n", {}, 1024},
        {"1025 bytes", std::string(1025, 'x') + "\n", {}, 2048},
        {"nothing is stored once stopped",
         "abc\n" + std::string(100, 'y') + "\n",
         {LineCallbackDone},
         4},
        {"nor after a failed verdict",
         "abc\n" + std::string(100, 'y') + "\n",
         {LineCallbackFailed},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read read = readLines(c.data, c.verdicts);
        EXPECT_EQ(read.capacity, c.capacity);
        // Done still counts as handled; only a Failed verdict makes the result false. The empty()
        // test comes first because verdicts[0] needs an element.
        EXPECT_EQ(read.handled, c.verdicts.empty() || c.verdicts[0] != LineCallbackFailed);
    }
}

TEST(LineBuffer, ReusedBufferHoldsOnlyTheCurrentLine) {
    // The 8-byte first line takes a capacity of 8, and the 11 bytes of "longer line" double it to
    // 16. The empty line is not delivered, but the final q is, though no newline ends it.
    Read read = readLines("abcdefgh\nxy\n\nz\nlonger line\nq");
    EXPECT_TRUE(read.handled);
    EXPECT_EQ(read.capacity, 16u);
    EXPECT_EQ(read.lines, (std::vector<std::string>{"abcdefgh", "xy", "z", "longer line", "q"}));
}
