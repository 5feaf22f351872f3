#include "BundleTestSupport.h"

#include "ImageTestSupport.h"
#include "PackageDatabases.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace dorxtest {

namespace {

// glibc's packages: libc6 and, one after another, what each of them depends on.
std::vector<std::string> glibcPackages(const std::string& home) {
    std::vector<std::string> packages = {"libc6"};
    for (size_t i = 0; i < packages.size(); ++i) {
        const std::string depends = output(
            {"/usr/bin/dpkg-query", "-W", "-f", "${Pre-Depends}, ${Depends}", packages[i]}, home);
        for (std::string item : lines(std::regex_replace(depends, std::regex(","), "\n"))) {
            item = std::regex_replace(item, std::regex("^\\s+|\\s*(\\(.*\\))?(:any)?\\s*$"), "");
            if (!item.empty() &&
                std::find(packages.begin(), packages.end(), item) == packages.end())
                packages.push_back(item);
        }
    }
    return packages;
}

}  // namespace

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
               std::filesystem::file_type::not_found &&
           !error;
}

std::string output(const std::vector<std::string>& argv, const std::string& home, int* status) {
    makeDirs(home);
    RunOptions options;
    options.env = {"PATH=" + std::string(kSystemPath), "LC_ALL=C", "HOME=" + home,
                   "TMPDIR=" + home};
    const RunResult r = run(argv, options);
    if (status != nullptr)
        *status = r.status;
    return r.out + (status != nullptr ? r.err : "");
}

void expectDistributionChecksPass(const std::string& deb, const std::string& rpm,
                                  const std::string& rpmlintConfig, const std::string& home,
                                  const std::string& name, const std::string& glibc,
                                  const std::string& tools) {
    int status = -1;
    std::string report =
        output({"/usr/bin/lintian", "--fail-on", "error,warning", "-I", "-E", "--pedantic", deb},
               tools, &status);
    EXPECT_EQ(status, 0) << report;
    for (const std::string& line : lines(report)) {
        const bool information = line.rfind("I: ", 0) == 0;
        const bool aboutBundle = line.find("[" + home) != std::string::npos;
        EXPECT_FALSE(std::regex_search(line, std::regex("^[EWPX]: ")) ||
                     (information && aboutBundle) ||
                     line.find("unused override") != std::string::npos)
            << line;
    }
    report = output({"/usr/bin/rpmlint", "-c", rpmlintConfig, rpm}, tools, &status);
    EXPECT_EQ(status, 0) << report;
    for (const std::string& line : lines(report))
        EXPECT_TRUE(line.find(": E: ") == std::string::npos &&
                    line.find(": W: ") == std::string::npos)
            << line;
    const std::regex required("(" + glibc + ")\\((GLIBC_[0-9.]+)?\\)\\(64bit\\)|rpmlib\\(.*");
    for (const std::string& line : lines(output({"/usr/bin/rpm", "-qp", "--requires", rpm}, tools)))
        EXPECT_TRUE(std::regex_match(line, required)) << line;
    for (const std::string& line : lines(output({"/usr/bin/rpm", "-qp", "--provides", rpm}, tools)))
        EXPECT_TRUE(line.rfind(name + " = ", 0) == 0 || line.rfind(name + "(x86-64) = ", 0) == 0)
            << line;
}

void makeGlibcRoot(const std::string& root, const std::string& db, const std::string& home) {
    for (const std::string& dir : {root, db + "/info", db + "/updates"})
        makeDirs(dir);
    writeFile(db + "/available", "");
    std::string statusFile;
    for (const std::string& pkg : glibcPackages(home)) {
        SCOPED_TRACE(pkg);
        statusFile += output({"/usr/bin/dpkg-query", "-s", pkg}, home) + "\n";
        const std::string name =
            output({"/usr/bin/dpkg-query", "-W", "-f", "${binary:Package}", pkg}, home);
        const std::string files = output({"/usr/bin/dpkg-query", "-L", pkg}, home);
        writeFile(db + "/info/" + name + ".list", files);
        for (const std::string& file : lines(files)) {
            struct stat info;
            if (file.empty() || file == "/." || lstat(file.c_str(), &info) != 0)
                continue;
            if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                makeDirs(root + file);
            else
                ASSERT_TRUE(runTool({"/usr/bin/cp", "-a", "--parents", file, root}));
        }
    }
    writeFile(db + "/status", statusFile);
    // What a running system gives every process: /proc (the loader takes $ORIGIN from
    // /proc/self/exe), /dev/null, shared memory for multiprocessing's locks, a /tmp. The inputs
    // are mounted at /work.
    for (const std::string& dir :
         {root + "/proc", root + "/dev/shm", root + "/work", root + "/tmp"})
        makeDirs(dir);
    writeFile(root + "/dev/null", "");
    chmod((root + "/tmp").c_str(), 01777);
}

RunResult inRoot(const std::string& root, const std::string& work,
                 const std::vector<std::string>& env, const std::vector<std::string>& argv,
                 const std::string& input, const std::vector<std::string>& options) {
    std::string unshare = "exec /usr/bin/unshare --root=\"$0\" --wd=/work";
    for (const std::string& option : options)
        unshare += " " + option;
    std::vector<std::string> command = {
        "/usr/bin/unshare",
        "--mount",
        "/bin/sh",
        "-c",
        "mount -t proc proc \"$0/proc\" && mount -t tmpfs shm \"$0/dev/shm\" && "
        "mount --bind /dev/null \"$0/dev/null\" && mount --bind \"$1\" \"$0/work\" && shift && " +
            unshare + " \"$@\"",
        root,
        work};
    command.insert(command.end(), argv.begin(), argv.end());
    RunOptions runOptions;
    runOptions.input = input;
    runOptions.env = env;
    return run(command, runOptions);
}

}  // namespace dorxtest
