// The fixture of the hardening launch tests: a private directory whose bin/ is the whole PATH,
// the fixtures' records in it, and the leak and zombie checks after every test.
#pragma once

#include "HardeningSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hardening {

class HardeningLaunch : public ::testing::Test {
protected:
    void TearDown() override;

    // PATH holds only bin/, empty unless a test installs stand-ins there. The fake runtime
    // returns 5, so a launch that reached it is told from a failed one (1).
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
    std::string runtimeRecord() const { return tmp_ / "runtime.record"; }
    std::string launcherRecord() const { return tmp_ / "launcher.record"; }
    void forgetRecords() const;
    static bool exists(const std::string& path);

    dorxtest::TempDir tmp_;

private:
    dorxtest::LeakCheck leaks_;
};

// The sound end of a launch: it exited by itself, in time, and left nothing running.
void expectCleanEnd(const dorxtest::Outcome& o);

// The fd[N]=target lines of the fake runtime's record.
std::map<int, std::string> runtimeFds(const std::string& recordFile);

}  // namespace hardening
