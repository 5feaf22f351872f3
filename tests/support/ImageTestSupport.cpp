#include "ImageTestSupport.h"

#include "PackageDatabases.h"

namespace dorxtest {

void ImageTest::SetUp() { makeDirs(tmp_ / "empty"); }

void ImageTest::TearDown() { leaks_.expectClean(); }

RunResult ImageTest::start(const std::string& launcher, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = imageEnv(tmp_ / "empty", extraEnv);
    return run(argv, options);
}

::testing::AssertionResult runTool(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv) {
    RunOptions options;
    // LC_ALL=C keeps the tools' messages in one language whatever the locale of the test run;
    // extraEnv is appended after these two entries.
    options.env = {std::string("PATH=") + kSystemPath, "LC_ALL=C"};
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    const RunResult result = run(argv, options);
    if (result.status == 0)
        return ::testing::AssertionSuccess();
    std::string command;
    for (const std::string& arg : argv)
        command += arg + " ";
    return ::testing::AssertionFailure() << command << "ended with status " << result.status
                                         << " (signal " << result.signal << ")\n"
                                         << result.out << result.err;
}

std::string installSample(const std::string& prefix) {
    // A failed install is recorded without ending the test, so the path is returned even then and
    // may name nothing.
    EXPECT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_SAMPLE_BUILD_DIR, "--component",
                         kSamplePackage, "--prefix", prefix}));
    return prefix + "/opt/" + kSamplePackage + "/bin/" + kSampleName;
}

std::string makePythonImage(const std::string& root, const std::string& name,
                            const std::string& toml,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string launcher = makeImage(root, APPLAUNCHER_LIB, name);
    copyFile(PYTHON_RUNTIME_LIB, root + "/lib/libqelpython.so", 0644);
    makeDirs(root + "/lib/app/" + name);
    writeFile(root + "/lib/app/" + name + ".toml", toml);
    for (const auto& [file, content] : files) {
        const std::string path = root + "/lib/app/" + name + "/" + file;
        makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, content);
    }
    return launcher;
}

std::vector<std::string> imageEnv(const std::string& path, const std::vector<std::string>& extra) {
    // Leak checking stays on under AddressSanitizer: the interpreter frees what it holds when it
    // finalizes, and a leak in the launcher library's child would show.
    return LaunchEnv(path).set(extra).homeDevNull();
}

}  // namespace dorxtest
