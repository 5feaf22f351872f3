#include "NodeTestSupport.h"

namespace dorxtest {

namespace {

// A TOML array of basic strings.
std::string tomlArray(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items)
        text += (text.size() > 1 ? ", " : "") + tomlString(item);
    return text + "]";
}

}  // namespace

std::string makeNodeImage(const std::string& root, const std::string& name,
                          const NodeConfig& config,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string launcher = dorxtest::makeImage(root, APPLAUNCHER_LIB, name);
    dorxtest::copyFile(config.library, root + "/lib/libqelnode.so", 0644);
    dorxtest::copyFile(NODE_RUNTIME_PRELOAD, root + "/lib/libqelnode-require.cjs", 0644);
    std::string toml = "[runtime]\nlibrary = '$APPDIR/lib/libqelnode.so'\n";
    toml += "args = " + tomlArray(config.args) + "\n";
    if (!config.path.empty())
        toml += "path = " + tomlArray(config.path) + "\n";
    if (config.inherit != nullptr)
        toml += std::string("inherit-environment = ") + config.inherit + "\n";
    if (!config.home.empty())
        toml += "home = " + tomlString(config.home) + "\n";
    if (!config.entry.empty())
        toml += "entry = " + tomlString(config.entry) + "\n";
    if (!config.env.empty())
        toml += "[env]\n" + config.env;
    dorxtest::makeDirs(root + "/lib/app/" + name);
    dorxtest::writeFile(root + "/lib/app/" + name + ".toml", toml);
    for (const auto& [file, content] : files)
        writeTree(root + "/lib/app/" + name + "/" + file, content);
    return launcher;
}

std::vector<std::string> NodeTest::env(const std::vector<std::string>& extra) {
    return imageEnv(tmp_ / "empty", extra);
}

RunResult NodeTest::launch(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra, const std::string& input) {
    RunOptions options;
    options.env = env(extra);
    options.input = input;
    return run(argv, options);
}

RunResult NodeTest::direct(const std::vector<std::string>& args,
                           const std::vector<std::string>& extra, const std::string& input) {
    std::vector<std::string> argv{kNode};
    argv.insert(argv.end(), args.begin(), args.end());
    return launch(argv, extra, input);
}

std::string NodeTest::image(const std::string& dir, const NodeConfig& config,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    return makeNodeImage(tmp_ / dir, "app", config, files);
}

}  // namespace dorxtest
