/*
 * Writes Python image configurations as TOML and runs the same command line both through an image
 * and by the interpreter itself. image() turns an ImageConfig into a launcher path for launch(),
 * and direct() goes through launch() too, so both runs get the same environment and input.
 * sameRun() then compares the two results, and withRoot() gives a plain command line the paths
 * that the launcher would fill in for $APPDIR.
 */
#include "PythonTestSupport.h"

namespace dorxtest {

std::string tomlString(const std::string& item) {
    std::string text = "\"";
    for (char c : item) {
        // Quotes and backslashes get a backslash and a newline becomes the two characters \n,
        // because a basic string may not span lines. Thus a"b becomes "a\"b". Other control
        // characters pass through unchanged.
        if (c == '"' || c == '\\')
            text += '\\';
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text + '"';
}

// A TOML array of basic strings.
static std::string tomlArray(const std::vector<std::string>& items) {
    std::string text = "[";
    // Text longer than the opening bracket means that an item came before, as even an empty string
    // adds two quotes: {"a", ""} gives ["a", ""].
    for (const std::string& item : items)
        text += (text.size() > 1 ? ", " : "") + tomlString(item);
    return text + "]";
}

std::string toml(const ImageConfig& config) {
    // The single quotes make a TOML literal string, and $APPDIR is written out unexpanded. The
    // keys added below belong to this same [runtime] table.
    std::string text = "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n";
    text += "args = " + tomlArray(config.args) + "\n";
    if (!config.path.empty())
        text += "path = " + tomlArray(config.path) + "\n";
    // The value is inserted without quoting, so the caller supplies complete TOML, such as true or
    // a quoted string.
    if (config.inherit != nullptr)
        text += std::string("inherit-environment = ") + config.inherit + "\n";
    return text;
}

std::string withRoot(const std::string& text, const std::string& root) {
    std::string result = text;
    for (size_t at; (at = result.find("$APPDIR")) != std::string::npos;)
        result.replace(at, 7, root);
    return result;
}

std::string PythonTest::image(const std::string& dir, const ImageConfig& config,
                              const std::vector<std::pair<std::string, std::string>>& files) {
    // For "pkg/mod.py" this makes pkg/ below lib/app/app. A name without a slash gives an empty
    // suffix, since npos + 1 wraps to 0. It has to precede makePythonImage, which writes the files
    // without making their subdirectories.
    for (const auto& [file, content] : files)
        makeDirs(tmp_ / (dir + "/lib/app/app/" + file.substr(0, file.rfind('/') + 1)));
    return makePythonImage(tmp_ / dir, "app", toml(config), files);
}

void writeTree(const std::string& path, const std::string& content) {
    makeDirs(path.substr(0, path.rfind('/')));
    writeFile(path, content);
}

void PythonTest::SetUp() {
    // The base fixture makes the empty directory that launch() uses as PATH.
    ImageTest::SetUp();
    // env() names this file in LSAN_OPTIONS, so it has to exist before the first launch.
    writeFile(tmp_ / "lsan.supp", "leak:libpython3.11.so\n");
}

std::vector<std::string> PythonTest::env(const std::string& path,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> all = imageEnv(path, extra);
    all.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" + (tmp_ / "lsan.supp"));
    return all;
}

RunResult PythonTest::launch(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra, const std::string& input) {
    RunOptions options;
    options.env = env(tmp_ / "empty", extra);
    options.input = input;
    return run(argv, options);
}

RunResult PythonTest::direct(const std::vector<std::string>& args,
                             const std::vector<std::string>& extra, const std::string& input) {
    std::vector<std::string> argv{kPython};
    argv.insert(argv.end(), args.begin(), args.end());
    return launch(argv, extra, input);
}

::testing::AssertionResult sameRun(const RunResult& launched, const RunResult& expected,
                                   const char* expectedName) {
    if (launched.status == expected.status && launched.signal == expected.signal &&
        launched.out == expected.out && launched.err == expected.err)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "through the launcher: status " << launched.status
                                         << " signal " << launched.signal << "\n--- out\n"
                                         << launched.out << "--- err\n"
                                         << launched.err << "\n"
                                         << expectedName << ": status " << expected.status
                                         << " signal " << expected.signal << "\n--- out\n"
                                         << expected.out << "--- err\n"
                                         << expected.err;
}

}  // namespace dorxtest
