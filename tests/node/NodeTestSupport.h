// Helpers for the Node.js runtime tests: images whose configuration is a node command line, and
// the same command line run by /usr/bin/node itself, for comparison.
#pragma once

#include "ImageTestSupport.h"
#include "PythonTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace dorxtest {

constexpr const char* kNode = "/usr/bin/node";

struct NodeConfig {
    std::vector<std::string> args;  // runtime.args, $APPDIR allowed
    std::vector<std::string> path;  // runtime.path; none when empty
    const char* inherit = nullptr;  // runtime.inherit-environment's TOML value; none when null
    std::string home;               // runtime.home; none when empty
    std::string entry;              // runtime.entry; none when empty
    std::string env;                // lines of the [env] table; none when empty
    std::string library = NODE_RUNTIME_LIB;  // the runtime library copied into the image
};

// An image at `root` whose bin/<name> is started by the real launcher library and a Node.js
// runtime (its preloaded file beside it), configured by `config`; `files` go to
// lib/app/<name>/. The launcher's path.
std::string makeNodeImage(const std::string& root, const std::string& name,
                          const NodeConfig& config,
                          const std::vector<std::pair<std::string, std::string>>& files = {});

class NodeTest : public ImageTest {
protected:
    // The environment of a launch and of a direct run: PATH an empty directory, `extra` added.
    std::vector<std::string> env(const std::vector<std::string>& extra = {});

    // Starts `argv` in env(extra), `input` on standard input.
    RunResult launch(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extra = {}, const std::string& input = "");

    // /usr/bin/node with `args`, in the same environment as launch().
    RunResult direct(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra = {}, const std::string& input = "");

    // An image at tmp_/<dir> with launcher bin/app.
    std::string image(const std::string& dir, const NodeConfig& config,
                      const std::vector<std::pair<std::string, std::string>>& files = {});
};

}  // namespace dorxtest
