// Rebasing a launch data block copied from another address.
#include "BlockSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using dorxtest::BlockShape;

TEST(RebaseLaunchData, MovesEveryPointerByTheDeltaAndNothingElse) {
    const BlockShape plain{
        "/opt/rt/libqel.so", {"-Xmx1g", "", "a b", "%s%n"}, {{"A", "1"}, {"B", ""}}};
    BlockShape unaligned = plain;
    unaligned.misalign = 3;
    BlockShape empty{"/rt.so", {}, {}};
    BlockShape large = plain;
    large.pad = 6 << 20;
    BlockShape manyArgs{"/rt.so", std::vector<std::string>(50000, "argument"), {{"K", "v"}}};
    BlockShape nullPastCount = plain;
    nullPastCount.pastCount = 0;  // a closing null after each array
    BlockShape wordPastCount = plain;
    wordPastCount.pastCount = 0x1122334455667788;

    struct Shape {
        const char* name;
        const BlockShape* layout;
    };
    const Shape shapes[] = {{"plain", &plain},
                            {"unaligned arrays", &unaligned},
                            {"empty arrays", &empty},
                            {"several MiB", &large},
                            {"50000 arguments", &manyArgs},
                            {"null past each count", &nullPastCount},
                            {"word past each count", &wordPastCount}};
    // Where the sender's block lay, relative to where the copy lies now.
    struct Move {
        const char* name;
        bool relative;
        uint64_t value;
    };
    const Move moves[] = {
        {"from higher", true, 0x10000},
        {"from lower", true, static_cast<uint64_t>(-0x10000)},
        {"from a low address", false, 0x1000},
        {"wrapping around", false, 0xfffffffffffff000},
        {"from the same address", true, 0},
    };
    for (const Shape& shape : shapes) {
        for (const Move& move : moves) {
            SCOPED_TRACE(std::string(shape.name) + ", " + move.name);
            // Build at its own address first, to learn it; then rewrite as if sent from elsewhere.
            dorxtest::Block copy = dorxtest::buildBlock(*shape.layout);
            const uint64_t here = reinterpret_cast<uintptr_t>(copy.data.get());
            const uint64_t sender = move.relative ? here + move.value : move.value;
            dorxtest::Block sent = dorxtest::buildBlock(*shape.layout, sender);
            memcpy(copy.data.get(), sent.data.get(), static_cast<size_t>(copy.size));
            dorxtest::Block expected = dorxtest::buildBlock(*shape.layout, here);

            dorxLauncherRebaseDorxlLauncherData(copy.data.get(), sender);

            // Byte for byte what a block built here holds: entries past a count untouched.
            EXPECT_EQ(memcmp(copy.data.get(), expected.data.get(), static_cast<size_t>(copy.size)),
                      0);
            EXPECT_EQ(dorxtest::readBlock(copy.data.get(), copy.size),
                      dorxtest::contentOf(*shape.layout));
        }
    }
}
