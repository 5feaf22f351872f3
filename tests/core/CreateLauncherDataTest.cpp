// dorxLauncherCreateDorxlLauncherData against an in-process operation table whose state travels
// through the opaque handle.
#include "DorxLauncherLib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using dorxtest::ScopedEnv;
using dorxtest::StderrCapture;

namespace {

// State of one fake launcher. The test owns it on its stack and passes its address as the handle,
// so releasing must not delete it.
struct FakeLauncher {
    int size = 0;
    bool fillFails = false;
    std::string calls;                // "size fill(N) release", in call order
    unsigned char* filled = nullptr;  // the buffer fillData wrote into
    int releaseCalls = 0;
};

FakeLauncher& fakeOf(LauncherHandle handle) { return *static_cast<FakeLauncher*>(handle); }

// Builds a table of captureless lambdas, the only kind that converts to plain function pointers;
// that is why they reach their state through the handle. Each one appends to calls, so a single
// string comparison checks order, arguments and repetition.
DorxlLauncherAPI fakeApi() {
    DorxlLauncherAPI api{};
    api.releaseHandle = [](LauncherHandle handle) {
        FakeLauncher& fake = fakeOf(handle);
        fake.calls += "release";
        fake.releaseCalls++;
        // A failed attempt's buffer must still be allocated here: ASan reports a freed one.
        if (fake.filled != nullptr) {
            // Skipped where the size was refused, because fillData never ran and filled is still
            // null.
            EXPECT_EQ(fake.filled[0], 0xa5);
        }
    };
    api.dataSize = [](LauncherHandle handle) {
        FakeLauncher& fake = fakeOf(handle);
        fake.calls += "size ";
        return fake.size;
    };
    api.fillData = [](LauncherHandle handle, void* buffer, int size) -> DorxlLauncherData* {
        FakeLauncher& fake = fakeOf(handle);
        fake.calls += "fill(" + std::to_string(size) + ") ";
        // Touching every byte shows the buffer holds exactly `size` bytes (ASan checks the end).
        memset(buffer, 0xa5, static_cast<size_t>(size));
        // Recorded even when the fill is about to report failure, so that releaseHandle can check
        // the buffer on that path too.
        fake.filled = static_cast<unsigned char*>(buffer);
        return fake.fillFails ? nullptr : static_cast<DorxlLauncherData*>(buffer);
    };
    return api;
}

}  // namespace

// Runs each case with a fresh fake and table. In "fill fails", dataSize gives 64, fillData returns
// null and the handle is still released, so calls reads "size fill(64) release", no block comes
// back and size keeps its old value.
TEST(CreateLauncherData, CallsTheTableInOrderAndReleasesTheHandleOnceOnEveryPath) {
    struct Case {
        const char* name;
        int size;
        bool fillFails;
        bool nullSizeOut;
        bool block;
        const char* calls;
    };
    // A size of zero or less must go straight to release, with no fill in between.
    const Case cases[] = {
        {"zero size", 0, false, false, false, "size release"},
        {"negative size", -8, false, false, false, "size release"},
        {"most negative size", INT_MIN, false, false, false, "size release"},
        {"fill fails", 64, true, false, false, "size fill(64) release"},
        {"header only", 40, false, false, true, "size fill(40) release"},
        {"odd size", 41, false, false, true, "size fill(41) release"},
        {"several MiB", 8 << 20, false, false, true, "size fill(8388608) release"},
        {"no size out-parameter", 128, false, true, true, "size fill(128) release"},
    };
    ScopedEnv debug("QUARNEL_DEBUG", "true");  // none of these outcomes is logged
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLauncher fake;
        fake.size = c.size;
        fake.fillFails = c.fillFails;
        DorxlLauncherAPI api = fakeApi();
        // A marker that equals no case's size, so an out-parameter left untouched can be told from
        // one that was written.
        int32_t size = 12345;
        StderrCapture err;

        MallocPtr<DorxlLauncherData> block(
            dorxLauncherCreateDorxlLauncherData(&api, &fake, c.nullSizeOut ? nullptr : &size));

        EXPECT_EQ(block != nullptr, c.block);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(fake.releaseCalls, 1);
        // The "no size out-parameter" case does yield a block, yet expects 12345 because the
        // address of size was never passed.
        EXPECT_EQ(size, c.block && !c.nullSizeOut ? c.size : 12345) << "sizeOut on failure";
        EXPECT_EQ(err.text(), "");
        if (block) {
            // The block is the very buffer that fillData built, handed over unfreed.
            EXPECT_EQ(reinterpret_cast<unsigned char*>(block.get()), fake.filled);
            // The last byte, index 39 for a size of 40, shows that the fill reached the end of the
            // block; blocks are expected only for positive sizes, so the index is valid.
            EXPECT_EQ(fake.filled[c.size - 1], 0xa5);
        }
    }
}

// Every slot reports a failure if called, releaseHandle included: with a null handle there is
// nothing to release, unlike the cases above.
TEST(CreateLauncherData, NullHandleTouchesNoSlotAndNoOutParameter) {
    DorxlLauncherAPI trap{};
    trap.releaseHandle = [](LauncherHandle) { ADD_FAILURE() << "releaseHandle"; };
    trap.dataSize = [](LauncherHandle) {
        ADD_FAILURE() << "dataSize";
        // A usable size, so an implementation that wrongly got this far would go on and trip the
        // later slots as well.
        return 64;
    };
    trap.fillData = [](LauncherHandle, void*, int) -> DorxlLauncherData* {
        ADD_FAILURE() << "fillData";
        return nullptr;
    };
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    StderrCapture err;
    int32_t size = 12345;

    EXPECT_EQ(dorxLauncherCreateDorxlLauncherData(&trap, nullptr, &size), nullptr);
    EXPECT_EQ(size, 12345);
    EXPECT_EQ(err.text(), "");
}
