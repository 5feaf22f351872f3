// The parent's check of a received launch data block, fed crafted blocks. Each block is copied
// into a malloc allocation of exactly its size, so that under ASan a check that reads one byte
// too far fails the test on its own.
#include "BlockBuilder.h"
#include "DorxLauncherLib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Where the sender's block lay. Any value works; this one makes a wrong delta obvious.
constexpr uint64_t kChildBase = 0x7f3a'1200'0000ULL;

// A block under construction: bytes plus the sender's addresses of the pieces put into it.
struct Crafted {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(DorxlLauncherData), 0);

    uint64_t addressOf(size_t offset) const { return kChildBase + offset; }
    size_t end() const { return bytes.size(); }

    size_t putString(const std::string& text, bool terminated = true) {
        size_t at = bytes.size();
        bytes.insert(bytes.end(), text.begin(), text.end());
        if (terminated)
            bytes.push_back('\0');
        return at;
    }
    size_t putWords(const std::vector<uint64_t>& words) {
        size_t at = bytes.size();
        bytes.resize(at + words.size() * sizeof(uint64_t));
        memcpy(bytes.data() + at, words.data(), words.size() * sizeof(uint64_t));
        return at;
    }
    void setWord(size_t offset, uint64_t value) {
        dorxtest::storeBlockWord(bytes.data(), offset, value);
    }
    void setCount(size_t offset, int32_t value) {
        memcpy(bytes.data() + offset, &value, sizeof value);
    }
};

// Offsets of the pieces of the well-formed block that every case starts from.
struct Layout {
    size_t argv, names, values, lib, arg0, arg1, name0, value0;
};

// Two arguments, one variable, a null entry past each count, the strings last, and the very
// last byte the terminator of the last string.
Crafted wellFormed(Layout* layoutOut = nullptr) {
    dorxtest::BlockShape shape{
        "/opt/rt/libqel.so", {"qel-arg", "--mode=%s %n"}, {{"APP_HOME", "/opt/app"}}};
    shape.pastCount = 0;
    const dorxtest::BlockLayout l = dorxtest::layoutOf(shape);
    Crafted c;
    c.bytes.resize(l.size);
    dorxtest::writeBlock(shape, l, c.bytes.data(), kChildBase);
    if (layoutOut != nullptr)
        *layoutOut = {l.argv,          l.names,         l.values,         l.lib,
                      l.argStrings[0], l.argStrings[1], l.nameStrings[0], l.valueStrings[0]};
    return c;
}

// Runs the check on the first `size` bytes of `c`, in an allocation of exactly that size, with
// the log switched on and standard error captured. Returns the verdict; `logOut` gets what the
// check wrote.
bool check(const Crafted& c, int32_t size, std::string* logOut) {
    const size_t copied = size > 0 ? std::min(static_cast<size_t>(size), c.bytes.size()) : 0;
    MallocPtr<DorxlLauncherData> block(
        static_cast<DorxlLauncherData*>(malloc(copied > 0 ? copied : 1)));
    if (copied > 0)
        memcpy(block.get(), c.bytes.data(), copied);

    dorxtest::StderrCapture capture;
    dorxtest::ScopedEnv debug("QUARNEL_DEBUG", "true");
    const bool ok = dorxLauncherCheckDorxlLauncherData(block.get(), size, kChildBase);
    *logOut = capture.text();
    return ok;
}

size_t countLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

int32_t sizeOf(const Crafted& c) { return static_cast<int32_t>(c.bytes.size()); }

}  // namespace

TEST(CheckLaunchData, AcceptsWellFormedBlocksSilently) {
    std::string log;
    Crafted block = wellFormed();
    EXPECT_TRUE(check(block, sizeOf(block), &log));
    EXPECT_EQ(log, "");

    // The smallest block there is: the header alone. The path is the empty string made by the
    // zero bytes of envVarCount, and the empty arrays point at the header's first byte.
    Crafted header;
    header.setWord(offsetof(DorxlLauncherData, qelLibPath), header.addressOf(12));
    for (size_t field :
         {offsetof(DorxlLauncherData, qelLaunchArgv), offsetof(DorxlLauncherData, envVarNames),
          offsetof(DorxlLauncherData, envVarValues)})
        header.setWord(field, header.addressOf(0));
    EXPECT_TRUE(check(header, sizeOf(header), &log));
    EXPECT_EQ(log, "");
}

// Every case starts from the well-formed block and breaks (or stretches) one thing. `fails`
// names the check whose record must be the only output; empty means the block is accepted.
TEST(CheckLaunchData, EachInvariantFailsAloneWithOneRecord) {
    using Edit = std::function<void(Crafted&, const Layout&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* fails;  // a word of the one record, or "" for an accepted block
    };
    const size_t libField = offsetof(DorxlLauncherData, qelLibPath);
    const size_t argcField = offsetof(DorxlLauncherData, qelLaunchArgc);
    const size_t countField = offsetof(DorxlLauncherData, envVarCount);
    const size_t argvField = offsetof(DorxlLauncherData, qelLaunchArgv);
    const size_t namesField = offsetof(DorxlLauncherData, envVarNames);
    const size_t valuesField = offsetof(DorxlLauncherData, envVarValues);
    auto pointAt = [](size_t field, int64_t offset) {
        return [=](Crafted& c, const Layout&) {
            c.setWord(field, kChildBase + static_cast<uint64_t>(offset));
        };
    };
    auto endPlus = [](size_t field, int64_t delta) {
        return [=](Crafted& c, const Layout&) {
            c.setWord(field, c.addressOf(c.end()) + static_cast<uint64_t>(delta));
        };
    };
    auto count = [](size_t field, int32_t value) {
        return [=](Crafted& c, const Layout&) { c.setCount(field, value); };
    };
    // Appends a one-entry array (its entry the first argument string) as the block's last
    // bytes, or with its last byte cut off, and points `field` at it with a count of 1.
    auto arrayAtEnd = [=](size_t field, bool wholly) {
        return [=](Crafted& c, const Layout& l) {
            const size_t at = c.putWords({c.addressOf(l.arg0)});
            if (!wholly)
                c.bytes.pop_back();
            c.setWord(field, c.addressOf(at));
            c.setCount(field == argvField ? argcField : countField, 1);
        };
    };

    const Case cases[] = {
        {"path points one byte before the start", pointAt(libField, -1), "library path"},
        {"path points at the end", endPlus(libField, 0), "library path"},
        {"path is null", [](Crafted& c, const Layout&) { c.setWord(libField, 0); }, "library path"},
        {"path points at the last byte, an empty string", endPlus(libField, -1), ""},
        {"path points into the header, at zero bytes", pointAt(libField, 12), ""},

        {"negative argument count", count(argcField, -1), "negative"},
        {"most negative variable count", count(countField, INT32_MIN), "negative"},

        {"argument count reaching past the end", count(argcField, 1000), "array"},
        {"argument count whose byte size wraps 32 bits", count(argcField, 0x20000000), "array"},
        {"argument count whose byte size wraps to 8", count(argcField, 0x20000001), "array"},
        {"largest argument count", count(argcField, INT32_MAX), "array"},
        {"variable count whose byte size wraps 32 bits", count(countField, 0x20000000), "array"},
        {"argument array wholly inside at the end", arrayAtEnd(argvField, true), ""},
        {"argument array one byte past the end", arrayAtEnd(argvField, false), "array"},
        {"values array one byte past the end", arrayAtEnd(valuesField, false), "array"},
        {"names array before the start", pointAt(namesField, -8), "array"},
        {"empty argument array pointing inside",
         [=](Crafted& c, const Layout&) {
             c.setCount(argcField, 0);
             c.setWord(argvField, c.addressOf(c.end() - 1));
         },
         ""},
        {"empty argument array pointing at the end",
         [=](Crafted& c, const Layout&) {
             c.setCount(argcField, 0);
             c.setWord(argvField, c.addressOf(c.end()));
         },
         "array"},
        {"empty variable arrays, one null",
         [=](Crafted& c, const Layout&) {
             c.setCount(countField, 0);
             c.setWord(valuesField, 0);
         },
         "array"},

        {"argument array lying on the header's envVarValues field",
         [=](Crafted& c, const Layout&) {
             c.setCount(argcField, 1);
             c.setWord(argvField, c.addressOf(valuesField));
         },
         "array"},
        {"values array lying on the header's envVarNames field",
         [=](Crafted& c, const Layout&) { c.setWord(valuesField, c.addressOf(namesField)); },
         "array"},
        {"empty names array pointing into the header",
         [=](Crafted& c, const Layout&) {
             c.setCount(countField, 0);
             c.setWord(namesField, c.addressOf(argcField));
         },
         ""},
        {"unaligned argument array",
         [=](Crafted& c, const Layout& l) {
             c.putString("x", false);  // one byte, so the array below starts at an odd offset
             const size_t at = c.putWords({c.addressOf(l.arg1), c.addressOf(l.arg0)});
             c.setWord(argvField, c.addressOf(at));
         },
         ""},

        {"argument entry at the end",
         [](Crafted& c, const Layout& l) { c.setWord(l.argv + 8, c.addressOf(c.end())); },
         "string"},
        {"argument entry at the last byte",
         [](Crafted& c, const Layout& l) { c.setWord(l.argv + 8, c.addressOf(c.end() - 1)); }, ""},
        {"name entry before the start",
         [](Crafted& c, const Layout& l) { c.setWord(l.names, kChildBase - 1); }, "string"},
        {"value entry null", [](Crafted& c, const Layout& l) { c.setWord(l.values, 0); }, "string"},
        {"entry past the argument count points anywhere",
         [](Crafted& c, const Layout& l) { c.setWord(l.argv + 16, 0xdeadbeefULL); }, ""},
        {"last string unterminated", [](Crafted& c, const Layout&) { c.bytes.pop_back(); },
         "string"},
        {"last string ends exactly at the last byte, then one more byte",
         [](Crafted& c, const Layout&) { c.bytes.push_back('x'); }, ""},
        {"path unterminated",
         [=](Crafted& c, const Layout&) {
             c.setWord(libField, c.addressOf(c.putString("lib", false)));
         },
         "library path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        Crafted block = wellFormed(&layout);
        c.edit(block, layout);
        std::string log;
        const bool accepted = check(block, sizeOf(block), &log);
        if (*c.fails == '\0') {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(countLines(log), 1u) << log;
        EXPECT_NE(log.find(c.fails), std::string::npos) << log;
    }
}

TEST(CheckLaunchData, RejectsEveryShorterSize) {
    // In the well-formed block the last byte ends the last string, so no prefix of it keeps
    // the invariants: each must be refused, without reading past its own bytes.
    Crafted block = wellFormed();
    for (int32_t size = -1; size < sizeOf(block); size++) {
        SCOPED_TRACE(size);
        std::string log;
        EXPECT_FALSE(check(block, size, &log));
        EXPECT_EQ(countLines(log), 1u) << log;
    }
    std::string log;
    EXPECT_FALSE(check(block, INT32_MIN, &log));
    EXPECT_NE(log.find("header"), std::string::npos) << log;
}

TEST(CheckLaunchData, AcceptedBlockRebasesIntoAUsableCopyWithEntriesPastCountsUntouched) {
    Layout l;
    Crafted block = wellFormed(&l);
    block.setWord(l.argv + 16, 0x5a5a5a5a5a5a5a5aULL);  // past the count: neither checked nor moved
    std::string log;
    ASSERT_TRUE(check(block, sizeOf(block), &log));

    MallocPtr<DorxlLauncherData> copy(static_cast<DorxlLauncherData*>(malloc(block.bytes.size())));
    memcpy(copy.get(), block.bytes.data(), block.bytes.size());
    dorxLauncherRebaseDorxlLauncherData(copy.get(), kChildBase);

    EXPECT_STREQ(copy->qelLibPath, "/opt/rt/libqel.so");
    ASSERT_EQ(copy->qelLaunchArgc, 2);
    EXPECT_STREQ(copy->qelLaunchArgv[0], "qel-arg");
    EXPECT_STREQ(copy->qelLaunchArgv[1], "--mode=%s %n");
    ASSERT_EQ(copy->envVarCount, 1);
    EXPECT_STREQ(copy->envVarNames[0], "APP_HOME");
    EXPECT_STREQ(copy->envVarValues[0], "/opt/app");
    uint64_t pastCount;
    memcpy(&pastCount, reinterpret_cast<char*>(copy.get()) + l.argv + 16, sizeof pastCount);
    EXPECT_EQ(pastCount, 0x5a5a5a5a5a5a5a5aULL);
}

// Blocks that keep every invariant but share bytes between their pieces: the rebase moves a
// shared entry twice, or rewrites the bytes of a string. The parent checks such a block again
// where it lies, after the rebase: the accept step. Here the rebase of an exactly sized copy
// must stay inside it (ASan), and a block that passes the second check must be readable
// through its pointers.
TEST(CheckLaunchData, BlocksWithSharedBytesAreSafeThroughRebaseAndSecondCheck) {
    using Edit = std::function<void(Crafted&, const Layout&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool movedTwice;  // an entry is moved twice, so the second check must refuse it
    };
    const size_t libField = offsetof(DorxlLauncherData, qelLibPath);
    const size_t argvField = offsetof(DorxlLauncherData, qelLaunchArgv);
    const size_t valuesField = offsetof(DorxlLauncherData, envVarValues);
    const Case cases[] = {
        {"names and values are one array",
         [=](Crafted& c, const Layout& l) { c.setWord(valuesField, c.addressOf(l.names)); }, true},
        {"arguments and names are one array",
         [=](Crafted& c, const Layout& l) {
             c.setCount(offsetof(DorxlLauncherData, qelLaunchArgc), 1);
             c.setWord(argvField, c.addressOf(l.names));
         },
         true},
        {"the library path is the bytes of an argument entry",
         [=](Crafted& c, const Layout& l) { c.setWord(libField, c.addressOf(l.argv)); }, false},
        {"an argument entry points at its own bytes",
         [=](Crafted& c, const Layout& l) { c.setWord(l.argv, c.addressOf(l.argv)); }, false},
        {"a variable name is the bytes of the values array",
         [=](Crafted& c, const Layout& l) { c.setWord(l.names, c.addressOf(l.values)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        Crafted crafted = wellFormed(&layout);
        c.edit(crafted, layout);
        std::string log;
        ASSERT_TRUE(check(crafted, sizeOf(crafted), &log)) << log;

        const size_t size = crafted.bytes.size();
        MallocPtr<DorxlLauncherData> copy(static_cast<DorxlLauncherData*>(malloc(size)));
        memcpy(copy.get(), crafted.bytes.data(), size);
        std::string acceptLog;
        bool usable;
        {
            dorxtest::StderrCapture capture;
            dorxtest::ScopedEnv debug("QUARNEL_DEBUG", "true");
            usable = dorxLauncherAcceptDorxlLauncherData(copy.get(), sizeOf(crafted), kChildBase);
            acceptLog = capture.text();
        }
        EXPECT_EQ(countLines(acceptLog), usable ? 0u : 1u) << acceptLog;
        if (c.movedTwice) {
            EXPECT_FALSE(usable);
        }
        if (!usable)
            continue;
        auto stringAt = [&](const void* wordAt) {
            const char* text;
            memcpy(&text, wordAt, sizeof text);
            return std::string(text);  // reads up to the terminator: ASan guards the bytes
        };
        const char* bytes = reinterpret_cast<const char*>(copy.get());
        (void)stringAt(bytes + libField);
        const char* argv = reinterpret_cast<const char*>(copy->qelLaunchArgv);
        for (int32_t i = 0; i < copy->qelLaunchArgc; i++)
            (void)stringAt(argv + i * 8);
        const char* names = reinterpret_cast<const char*>(copy->envVarNames);
        const char* values = reinterpret_cast<const char*>(copy->envVarValues);
        for (int32_t i = 0; i < copy->envVarCount; i++) {
            (void)stringAt(names + i * 8);
            (void)stringAt(values + i * 8);
        }

        // Sent from where it now lies, the same block needs no move and is taken unchanged.
        std::vector<unsigned char> before(bytes, bytes + size);
        dorxLauncherRebaseDorxlLauncherData(copy.get(), reinterpret_cast<uintptr_t>(copy.get()));
        EXPECT_EQ(memcmp(before.data(), copy.get(), size), 0);
    }
}
