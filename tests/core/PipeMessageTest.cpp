// The pipe message: writeLaunchMessage and readLaunchMessage on a real pipe, fed crafted bytes.
#include "BlockSupport.h"
#include "LinuxLauncher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

using dorxtest::BlockShape;
using dorxtest::ScopedEnv;
using dorxtest::StderrCapture;

namespace {

// Copies by length, not up to a terminator, because the fields and blocks contain zero bytes.
std::string bytesOf(const void* at, size_t size) { return {static_cast<const char*>(at), size}; }

// The first field of a message: four bytes in the machine's own byte order, as both ends run on
// the same host.
std::string sizeField(int32_t size) { return bytesOf(&size, sizeof size); }
// The second field: eight bytes directly after the size, without padding. The block therefore
// starts at offset 4 + 8 = 12.
std::string addressField(uint64_t address) { return bytesOf(&address, sizeof address); }

// Gives each test a fresh pipe in `fds_`. Tests close ends early through closePipeEnd, which sets
// the slot to -1, so the closes in TearDown skip what is already closed and cannot hit a number
// that has been reused.
class PipeMessage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0) << strerror(errno); }

    void TearDown() override {
        closePipeEnd(fds_, 0);
        closePipeEnd(fds_, 1);
        leaks_.expectClean();
    }

    // Puts `bytes` into the pipe and closes the write end, as a child that ended would.
    void sendAndClose(const std::string& bytes) {
        ASSERT_LT(bytes.size(), 65536u) << "would block: use a writer thread";
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the last write end closed, a reader gets the buffered bytes and then the end of the
        // data. Left open, a read that wants more would wait forever.
        closePipeEnd(fds_, 1);
    }

    // Everything left in the pipe up to the end of the data.
    std::string drain() {
        // Reads until read returns 0, so the write end must be closed before the call, or it
        // blocks.
        std::string rest;
        char buffer[65536];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
            rest.append(buffer, static_cast<size_t>(n));
        return rest;
    }

    int fds_[2] = {-1, -1};
    dorxtest::LeakCheck leaks_;
};

}  // namespace

TEST_F(PipeMessage, WriteSendsSizeAddressAndTheBlockBytes) {
    struct Case {
        const char* name;
        size_t pad;
    };
    // Beyond the pipe's capacity the writer blocks until the reader catches up.
    const Case cases[] = {
        {"small", 0}, {"over the pipe's capacity", 70000}, {"several MiB", 6 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own pair, as it closes both ends to finish.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        dorxtest::Block block =
            dorxtest::buildBlock({"/rt/lib.so", {"a", "b"}, {{"N", "V"}}, 0, c.pad});
        std::string received;
        // The reader has to run before the write starts: 6 << 20 is 6291456 bytes, far more than
        // the pipe holds, and a write with nobody reading would never return.
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<size_t>(n));
        });

        const int status = writeLaunchMessage(fds[1], block.data.get(), block.size);
        // This close ends the reader's loop, so it must come before the join. `received` belongs
        // to the reader thread until that join returns.
        closePipeEnd(fds, 1);
        reader.join();
        closePipeEnd(fds, 0);

        EXPECT_EQ(status, 0);
        ASSERT_EQ(received.size(), 12 + static_cast<size_t>(block.size));
        EXPECT_EQ(received.substr(0, 4), sizeField(block.size));
        EXPECT_EQ(received.substr(4, 8),
                  addressField(reinterpret_cast<uintptr_t>(block.data.get())));
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings,
        // several MiB each.
        EXPECT_TRUE(received.compare(12, std::string::npos,
                                     bytesOf(block.data.get(), static_cast<size_t>(block.size))) ==
                    0);
    }
}

TEST_F(PipeMessage, WriteOfSizeZeroSendsTheSizeAlone) {
    char unused = 0;
    // `unused` only supplies a non-null pointer. Neither its address nor its byte may reach the
    // pipe: the message ends after the four bytes of the size.
    EXPECT_EQ(writeLaunchMessage(fds_[1], reinterpret_cast<DorxlLauncherData*>(&unused), 0), 0);
    closePipeEnd(fds_, 1);
    EXPECT_EQ(drain(), sizeField(0));
}

TEST_F(PipeMessage, ReadReturnsTheBlockWithItsSizeAndSenderAddressAndNothingMore) {
    dorxtest::Block block = dorxtest::buildBlock({"/rt/lib.so", {"x"}, {}}, 0x7f0012345000);
    const std::string body = bytesOf(block.data.get(), static_cast<size_t>(block.size));
    // "next" follows the block directly, so a read that took even one byte beyond `size` would
    // shorten what drain finds at the end.
    sendAndClose(sizeField(block.size) + addressField(0x7f0012345000) + body + "next");
    int32_t size = -1;
    uint64_t address = 0;

    // The caller owns the returned block, and the smart pointer releases it on every way out of
    // the test.
    MallocPtr<DorxlLauncherData> received(readLaunchMessage(fds_[0], &size, &address));

    ASSERT_NE(received, nullptr);
    EXPECT_EQ(size, block.size);
    EXPECT_EQ(address, 0x7f0012345000u);
    EXPECT_EQ(bytesOf(received.get(), static_cast<size_t>(size)), body)
        << "not rebased by the read";
    EXPECT_EQ(drain(), "next") << "the parent reads one message and nothing after it";
}

TEST_F(PipeMessage, ReadJoinsFieldsThatArriveInPieces) {
    dorxtest::Block block = dorxtest::buildBlock({"/rt/lib.so", {"one", "two"}, {{"N", "V"}}});
    const std::string message = sizeField(block.size) +
                                addressField(reinterpret_cast<uintptr_t>(block.data.get())) +
                                bytesOf(block.data.get(), static_cast<size_t>(block.size));
    // Three divides neither field length. The first piece holds bytes 0 to 2 of the size, the
    // second its last byte and the first two of the address, so a field has to be put together
    // from several reads.
    std::thread writer([&] {
        // Pieces of 3 bytes with a pause: each read of a field meets a partial field.
        for (size_t at = 0; at < message.size(); at += 3) {
            const size_t n = std::min<size_t>(3, message.size() - at);
            EXPECT_EQ(write(fds_[1], message.data() + at, n), static_cast<ssize_t>(n));
            usleep(200);
        }
        closePipeEnd(fds_, 1);
    });
    int32_t size = 0;
    uint64_t address = 0;

    MallocPtr<DorxlLauncherData> received(readLaunchMessage(fds_[0], &size, &address));
    // The join comes before the ASSERT below: returning from the test with the thread still
    // joinable would terminate the process.
    writer.join();

    ASSERT_NE(received, nullptr);
    EXPECT_EQ(bytesOf(received.get(), static_cast<size_t>(size)), message.substr(12));
}

// `left` shows how far the read got before it gave up. Size 0 stops it after four bytes, with the
// address and block still in the pipe. A size of -40 fails only after the address is taken,
// leaving the 64 block bytes. `message` is null where the record's text depends on whatever errno
// held, since an early end of the data sets no error.
TEST_F(PipeMessage, ReadFailsWithOneRecordOnAShortOrUnusableMessage) {
    const std::string address = addressField(0x7f0000001000);
    const std::string block64(64, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        std::string left;     // what must still be in the pipe afterwards
        const char* message;  // the record's text, when it is known
    };
    const Case cases[] = {
        {"nothing at all (a child that wrote nothing)", "", "", nullptr},
        {"cut inside the size", sizeField(64).substr(0, 3), "", nullptr},
        {"size 0, with bytes after it", sizeField(0) + address + block64, address + block64,
         nullptr},
        {"cut after the size", sizeField(64), "", nullptr},
        {"cut inside the address", sizeField(64) + address.substr(0, 5), "", nullptr},
        {"cut after the address", sizeField(64) + address, "", nullptr},
        {"cut inside the block", sizeField(64) + address + block64.substr(0, 63), "", nullptr},
        {"negative size", sizeField(-40) + address + block64, block64, strerror(ENOMEM)},
        {"most negative size", sizeField(INT_MIN) + address, "", strerror(ENOMEM)},
    };
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the pipe for each case, so bytes left by one cannot be read by the next. The
        // first round closes the pair from SetUp.
        closePipeEnd(fds_, 0);
        closePipeEnd(fds_, 1);
        ASSERT_EQ(pipe(fds_), 0);
        sendAndClose(c.bytes);
        // Values that no case sends. They must survive even when size and address arrived whole,
        // as in "cut after the address": the outputs are set only on success.
        int32_t size = 777;
        uint64_t childAddress = 888;
        StderrCapture err;

        EXPECT_EQ(readLaunchMessage(fds_[0], &size, &childAddress), nullptr);

        EXPECT_EQ(size, 777);
        EXPECT_EQ(childAddress, 888u);
        const auto records = dorxtest::checkedRecords(err.text());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].file, "LinuxLauncher.cpp");
        EXPECT_EQ(records[0].pid, getpid());
        if (c.message != nullptr) {
            EXPECT_EQ(records[0].message, c.message);
        }
        EXPECT_EQ(drain(), c.left);
    }
}

TEST_F(PipeMessage, ReadFailsSilentlyWhenTheLogIsOff) {
    ScopedEnv debug("QUARNEL_DEBUG", std::nullopt);
    // A complete header that promises 64 bytes, with none following. The call still returns null;
    // only the record is missing.
    sendAndClose(sizeField(64) + addressField(1));
    int32_t size = 0;
    uint64_t address = 0;
    StderrCapture err;
    EXPECT_EQ(readLaunchMessage(fds_[0], &size, &address), nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST_F(PipeMessage, WriteToAPipeWithoutReaderFailsWithOneRecord) {
    ScopedEnv debug("QUARNEL_DEBUG", "true");
    closePipeEnd(fds_, 0);
    // Without a reader the write fails with EPIPE, with SIGPIPE ignored so as not to end the
    // test process.
    struct sigaction ignore {
    }, old{};
    // By default SIGPIPE ends the process before write can return EPIPE.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    dorxtest::Block block = dorxtest::buildBlock({"/rt/lib.so", {}, {}});
    StderrCapture err;

    const int status = writeLaunchMessage(fds_[1], block.data.get(), block.size);
    // The old action is put back before the checks, so a failing assertion cannot leave SIGPIPE
    // ignored for later tests.
    sigaction(SIGPIPE, &old, nullptr);

    EXPECT_EQ(status, 1);
    const auto records = dorxtest::checkedRecords(err.text());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, "LinuxLauncher.cpp");
    EXPECT_EQ(records[0].message, strerror(EPIPE));
}

TEST_F(PipeMessage, ClosePipeEndClosesOnceMarksTheSlotAndKeepsErrno) {
    const int readEnd = fds_[0];
    const int writeEnd = fds_[1];
    errno = ENOTRECOVERABLE;

    closePipeEnd(fds_, 1);
    EXPECT_EQ(fds_[1], -1);
    EXPECT_EQ(fds_[0], readEnd) << "the other end is left alone";
    EXPECT_EQ(fcntl(writeEnd, F_GETFD), -1) << "the descriptor is closed";
    // The fcntl on the closed descriptor has just set errno to EBADF, so the marker value is set
    // again for the checks further down.
    errno = ENOTRECOVERABLE;
    // A second close does nothing, even once the number belongs to something else.
    const int reused = dup2(readEnd, writeEnd);
    // dup2 forces the reuse by opening a copy of the read end under the old number. The slot holds
    // -1 by now, so the next closePipeEnd has no number to close.
    ASSERT_EQ(reused, writeEnd);
    closePipeEnd(fds_, 1);
    EXPECT_NE(fcntl(reused, F_GETFD), -1) << "a descriptor that reused the number was closed";
    // Closed directly, because no slot refers to this copy any more and TearDown would miss it.
    close(reused);

    int negative[2] = {-5, readEnd};
    closePipeEnd(negative, 0);
    EXPECT_EQ(negative[0], -5) << "a negative slot is not touched";
    EXPECT_EQ(errno, ENOTRECOVERABLE);

    // Closes the read end through `fds_`, not through `negative`, so its own slot becomes -1 and
    // TearDown leaves it alone.
    closePipeEnd(fds_, 0);
    EXPECT_EQ(fds_[0], -1);
    EXPECT_EQ(errno, ENOTRECOVERABLE);

    // A close that fails (EBADF: the number is open nowhere) still leaves errno as it was, and
    // the slot marked.
    int stale[2] = {INT_MAX, -1};
    errno = ENOTRECOVERABLE;
    closePipeEnd(stale, 0);
    EXPECT_EQ(stale[0], -1);
    EXPECT_EQ(errno, ENOTRECOVERABLE) << "close's failure overwrote the error being reported";
}
