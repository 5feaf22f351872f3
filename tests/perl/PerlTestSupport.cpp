/*
 * Builds the images that the Perl tests start and runs commands in a controlled environment. An
 * image is made first, its configuration written from a PerlConfig, and the returned launcher path
 * then heads the argv given to launch(). Launched and direct runs share one path, so their results
 * can be compared.
 */
#include "PerlTestSupport.h"

#include "PythonTestSupport.h"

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

std::string makePerlImage(const std::string& root, const std::string& name,
                          const PerlConfig& config,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string launcher = dorxtest::makeImage(root, APPLAUNCHER_LIB, name);
    dorxtest::copyFile(config.library, root + "/lib/libqelperl.so", 0644);
    std::string toml = "[runtime]\nlibrary = '$APPDIR/lib/libqelperl.so'\n";
    toml += "args = " + tomlArray(config.args) + "\n";
    if (!config.path.empty())
        toml += "path = " + tomlArray(config.path) + "\n";
    // Null leaves the key out, which differs from writing "false".
    if (config.inherit != nullptr)
        toml += std::string("inherit-environment = ") + config.inherit + "\n";
    // The table must come last: any key after its header would belong to [env] and not to
    // [runtime].
    if (!config.env.empty())
        toml += "[env]\n" + config.env;
    dorxtest::makeDirs(root + "/lib/app/" + name);
    dorxtest::writeFile(root + "/lib/app/" + name + ".toml", toml);
    for (const auto& [file, content] : files) {
        const std::string path = root + "/lib/app/" + name + "/" + file;
        // A name such as lib/Own.pm needs its subdirectory before the write.
        dorxtest::makeDirs(path.substr(0, path.rfind('/')));
        dorxtest::writeFile(path, content);
    }
    return launcher;
}

std::vector<std::string> PerlTest::env(const std::vector<std::string>& extra) {
    return imageEnv(tmp_ / "empty", extra);
}

dorxtest::RunResult PerlTest::launch(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra,
                                     const std::string& input) {
    dorxtest::RunOptions options;
    options.env = env(extra);
    options.input = input;
    return dorxtest::run(argv, options);
}

dorxtest::RunResult PerlTest::direct(const std::vector<std::string>& args,
                                     const std::vector<std::string>& extra,
                                     const std::string& input) {
    std::vector<std::string> argv{kPerl};
    argv.insert(argv.end(), args.begin(), args.end());
    // Going through launch() gives perl the same base environment as the launcher.
    return launch(argv, extra, input);
}

std::string PerlTest::image(const std::string& dir, const PerlConfig& config,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    return makePerlImage(tmp_ / dir, "app", config, files);
}

}  // namespace dorxtest
