// Helpers for the Python runtime tests: images whose configuration is a python3.11 command line,
// and the same command line run by /usr/bin/python3.11 itself, for comparison.
#pragma once

#include "ImageTestSupport.h"

#include <string>
#include <vector>

namespace dorxtest {

constexpr const char* kPython = "/usr/bin/python3.11";

struct ImageConfig {
    std::vector<std::string> args;  // runtime.args, $APPDIR allowed
    std::vector<std::string> path;  // runtime.path; none when empty
    const char* inherit = nullptr;  // runtime.inherit-environment's TOML value; none when null
};

// `text` as a TOML basic string.
std::string tomlString(const std::string& text);

// The configuration text for `config`.
std::string toml(const ImageConfig& config);

// `text` with $APPDIR replaced by `root`.
std::string withRoot(const std::string& text, const std::string& root);

// Writes `path`, making its directories first.
void writeTree(const std::string& path, const std::string& content);

class PythonTest : public ImageTest {
protected:
    void SetUp() override;

    // imageEnv(path, extra) with the interpreter's own allocations kept out of the leak report
    // of an AddressSanitizer build: a half-started or finalized interpreter keeps memory that
    // python3.11 keeps too. The launcher's, its library's and the runtime's allocations are still
    // checked.
    std::vector<std::string> env(const std::string& path,
                                 const std::vector<std::string>& extra = {});

    // Starts `argv` in env(tmp_/empty, extra), `input` on standard input.
    RunResult launch(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extra = {}, const std::string& input = "");

    // An image at tmp_/<dir> with launcher bin/app; `files` go to lib/app/app/.
    std::string image(const std::string& dir, const ImageConfig& config,
                      const std::vector<std::pair<std::string, std::string>>& files = {});

    // /usr/bin/python3.11 with `args`, in the same environment as launch().
    RunResult direct(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra = {}, const std::string& input = "");
};

// Both runs ended alike: status, signal, standard output and standard error. `expectedName`
// names the expected run's program in the failure message.
::testing::AssertionResult sameRun(const RunResult& launched, const RunResult& expected,
                                   const char* expectedName = "python3.11");

}  // namespace dorxtest
