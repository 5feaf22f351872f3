/*
 * Lays out launcher images in a test's temporary directory, starts them in a controlled
 * environment and sorts what they print for assertions. A test gets a launcher path from
 * makePythonImage or installSample, hands it to start, and can filter the captured standard error
 * through recordsOf. start searches the empty directory that SetUp makes, so a fixture overriding
 * SetUp has to call this one first. runTool and havePrerequisites deal with the build and package
 * tools instead, which run on the system path.
 */
#include "ImageTestSupport.h"

#include "PackageDatabases.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace imagetest {

void ImageTest::SetUp() { dorxtest::makeDirs(tmp_ / "empty"); }

void ImageTest::TearDown() { leaks_.expectClean(); }

dorxtest::RunResult ImageTest::start(const std::string& launcher,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    dorxtest::RunOptions options;
    // The search path is the empty directory, so the launch finds no package manager of the
    // machine through it.
    options.env = launchEnv(tmp_ / "empty", extraEnv);
    return dorxtest::run(argv, options);
}

::testing::AssertionResult runTool(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv) {
    dorxtest::RunOptions options;
    // The C locale keeps the tools' messages untranslated.
    options.env = {std::string("PATH=") + dorxpkg::kSystemPath, "LC_ALL=C"};
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    const dorxtest::RunResult result = dorxtest::run(argv, options);
    if (result.status == 0)
        return ::testing::AssertionSuccess();
    std::string command;
    for (const std::string& arg : argv)
        command += arg + " ";
    return ::testing::AssertionFailure() << command << "ended with status " << result.status
                                         << " (signal " << result.signal << ")\n"
                                         << result.out << result.err;
}

// Returns false for a missing tool on either path, but writes skipReason only when CI is unset.
// With CI set the test fails here and skipReason keeps its old value.
bool havePrerequisites(const std::vector<std::string>& tools, bool root, std::string* skipReason) {
    std::vector<std::string> missing = dorxtest::missingTools(tools);
    if (root && geteuid() != 0)
        missing.push_back("root rights (dpkg installs as root)");
    if (missing.empty())
        return true;
    std::string list;
    for (const std::string& tool : missing)
        list += " " + tool;
    if (getenv("CI") != nullptr)
        ADD_FAILURE() << "missing:" << list;
    else
        *skipReason = "missing:" + list;
    return false;
}

// A failed install is recorded as a non-fatal failure, and the launcher path is returned all the
// same.
std::string installSample(const std::string& prefix) {
    EXPECT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_SAMPLE_BUILD_DIR, "--component",
                         kSamplePackage, "--prefix", prefix}));
    return prefix + "/opt/" + kSamplePackage + "/bin/" + kSampleName;
}

// The name ties the parts together: "tool" gets lib/app/tool.toml as its configuration and
// lib/app/tool/ as the directory for its files, whose names are relative to it.
std::string makePythonImage(const std::string& root, const std::string& name,
                            const std::string& toml,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string launcher = dorxtest::makeImage(root, APPLAUNCHER_LIB, name);
    dorxtest::copyFile(PYTHON_RUNTIME_LIB, root + "/lib/libqelpython.so", 0644);
    dorxtest::makeDirs(root + "/lib/app/" + name);
    dorxtest::writeFile(root + "/lib/app/" + name + ".toml", toml);
    for (const auto& [file, content] : files)
        dorxtest::writeFile(root + "/lib/app/" + name + "/" + file, content);
    return launcher;
}

std::vector<std::string> launchEnv(const std::string& path, const std::vector<std::string>& extra) {
    // Leak checking stays on under AddressSanitizer: the interpreter frees what it holds when it
    // finalizes, and a leak in the launcher library's child would show.
    std::vector<std::string> env = dorxtest::baseEnv(path);
    env.insert(env.end(), extra.begin(), extra.end());
    // Without HOME the interpreter takes the user's home from the password database, and an
    // interactive run would leave its history there; nothing can be made under /dev/null.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& entry) { return entry.rfind("HOME=", 0) == 0; }))
        env.push_back("HOME=/dev/null");
    return env;
}

// Keeps the records in the order they were logged; the file name must match exactly.
std::vector<dorxtest::LogRecord> recordsOf(const std::string& err, const std::string& sourceFile) {
    std::vector<dorxtest::LogRecord> found;
    for (const dorxtest::LogRecord& record : dorxtest::parseLogRecords(err))
        if (record.file == sourceFile)
            found.push_back(record);
    return found;
}

}  // namespace imagetest
