// Helpers for the application image tests: the sample image installed by its own install rules,
// small Python images built from the real launcher library and runtime, and a fixture that
// checks for leaked descriptors and unreaped children.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace dorxtest {

// The installed sample: the launcher's name and where its package puts it.
constexpr const char* kSampleName = "hello";
constexpr const char* kSamplePackage = "dorx-hello";

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts `launcher` with `args` in imageEnv(), PATH an empty directory: rpm and dpkg are not
    // found, so no package owns the launcher.
    RunResult start(const std::string& launcher, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {});

    TempDir tmp_;

private:
    LeakCheck leaks_;
};

// Installs the sample, built from the kit, into the tree `prefix` (the image lies at
// <prefix>/opt/dorx-hello); the launcher's path.
std::string installSample(const std::string& prefix);

// An image at `root` whose bin/<name> is started by the real launcher library and the Python
// runtime, configured by `toml`; `files` go to lib/app/<name>/. The launcher's path.
std::string makePythonImage(const std::string& root, const std::string& name,
                            const std::string& toml,
                            const std::vector<std::pair<std::string, std::string>>& files = {});

// The environment of a launch of a real image: PATH holding only `path` (rpm and dpkg are then
// not found unless it holds wrappers), HOME=/dev/null unless `extra` sets it, and `extra`.
std::vector<std::string> imageEnv(const std::string& path,
                                  const std::vector<std::string>& extra = {});

// A program run as a tool (cmake, cpack, dpkg, rpm) with the system's PATH; its combined output
// is in the failure message when it does not end with status 0.
::testing::AssertionResult runTool(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv = {});

}  // namespace dorxtest
