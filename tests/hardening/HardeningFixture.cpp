/*
 * Builds the environment that points the fake runtime and launcher at record files in the test's
 * own directory, then reads back and judges what a launch left. A test that launches repeatedly
 * calls forgetRecords in between, so that no earlier record passes for a new one.
 */
#include "HardeningFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace hardening {

void HardeningLaunch::TearDown() { leaks_.expectClean(); }

std::vector<std::string> HardeningLaunch::env(const std::vector<std::string>& extra) const {
    std::vector<std::string> vars = dorxtest::baseEnv(tmp_ / "bin");
    vars.push_back("FAKE_RUNTIME_LIB=" + std::string(FAKE_RUNTIME_LIB));
    vars.push_back("FAKE_RUNTIME_RECORD=" + runtimeRecord());
    vars.push_back("FAKE_LAUNCHER_RECORD=" + launcherRecord());
    vars.push_back("FAKE_RUNTIME_STATUS=5");
    // Extras are appended, not merged: a name already set above then appears twice, the default
    // first.
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
}

void HardeningLaunch::forgetRecords() const {
    (void)unlink(runtimeRecord().c_str());
    (void)unlink(launcherRecord().c_str());
}

bool HardeningLaunch::exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void expectCleanEnd(const dorxtest::Outcome& o) {
    EXPECT_FALSE(o.timedOut) << "the launch hung";
    EXPECT_EQ(o.signal, 0) << "the launcher was killed by signal " << o.signal;
    EXPECT_FALSE(o.leftBehind) << "a process of the launch outlived the launcher";
}

std::map<int, std::string> runtimeFds(const std::string& recordFile) {
    std::map<int, std::string> fds;
    for (const auto& [key, value] : dorxtest::readRecord(recordFile)) {
        // For "fd[12]" stoi gets "12]", stops at the bracket and yields 12; a repeated descriptor
        // keeps its last value.
        if (key.compare(0, 3, "fd[") == 0)
            fds[std::stoi(key.substr(3))] = value;
    }
    return fds;
}

}  // namespace hardening
