// Whole launches (launcher, owner query, the start-up benchmark's launcher library and runtime,
// which do next to nothing) in three settings:
//   outside any package   both real queries run and fail
//   installed .deb        the launcher of a real installed package: rpm fails, dpkg -S and -L
//   no package manager    PATH holds neither tool: both queries fail to start
// The real tools run through the wrappers that give them private databases (one /bin/sh exec
// more per query); the machine's own databases are never touched, as a query of an absent rpm
// database would create one.
// Prints the median and the range of the wall-clock time per launch, in milliseconds.
// Usage: package_launch_bench [runs per setting, default 30]
#include "PackageDatabases.h"
#include "Harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

struct Setting {
    const char* name;
    std::string launcher;
    std::string path;
};

std::vector<double> timeLaunches(const Setting& setting, int runs) {
    dorxtest::RunOptions options;
    options.env = dorxtest::LaunchEnv(setting.path);
    std::vector<double> millis;
    for (int i = 0; i < runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        const dorxtest::RunResult result = dorxtest::run({setting.launcher}, options);
        const auto end = std::chrono::steady_clock::now();
        if (result.status != 0)
            throw std::runtime_error(std::string(setting.name) + ": launch ended with status " +
                                     std::to_string(result.status) + "\n" + result.err);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(millis.begin(), millis.end());
    return millis;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    try {
        const std::vector<std::string> missing = dorxtest::missingTools(
            {"/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query", "/usr/bin/rpm"});
        if (!missing.empty()) {
            fprintf(stderr, "missing %s\n", missing.front().c_str());
            return 1;
        }
        dorxtest::TempDir tmp;
        const dorxtest::PackageManagers managers(tmp / "work");
        const dorxtest::PackagedApp app = dorxtest::packagedApp(tmp / "root", "dorxbench");
        managers.dpkg({"-i", managers.buildDeb(app, BENCH_LAUNCHER_LIB)});
        // The launcher library finds its runtime beside itself; the package needs no copy.
        dorxtest::copyFile(BENCH_RUNTIME_LIB,
                           app.library.substr(0, app.library.rfind('/')) + "/libbenchruntime.so",
                           0644);
        const std::string plain = dorxtest::makeImage(tmp / "plain", BENCH_LAUNCHER_LIB);
        dorxtest::copyFile(BENCH_RUNTIME_LIB, tmp / "plain/lib/libbenchruntime.so", 0644);
        dorxtest::makeDirs(tmp / "empty");

        const Setting settings[] = {
            {"outside any package", plain, managers.bin()},
            {"installed .deb", app.launcher, managers.bin()},
            {"no package manager", plain, tmp / "empty"},
        };
        printf("%d launches per setting, milliseconds per launch\n", runs);
        printf("%-22s %8s %8s %8s\n", "setting", "median", "min", "max");
        for (const Setting& setting : settings) {
            (void)timeLaunches(setting, 2);  // warm the page cache and the databases
            const std::vector<double> millis = timeLaunches(setting, runs);
            const size_t n = millis.size();
            const double median = n % 2 ? millis[n / 2] : (millis[n / 2 - 1] + millis[n / 2]) / 2;
            printf("%-22s %8.2f %8.2f %8.2f\n", setting.name, median, millis.front(),
                   millis.back());
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
