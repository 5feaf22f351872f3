/*
 * Picks lines out of a launch's captured standard error and writes the shell scripts that answer
 * its package queries.
 */
#include "HardeningSupport.h"

namespace hardening {

std::vector<std::string> recordsOf(const std::string& err, pid_t pid) {
    // The closing bracket is part of the match, so pid 12 does not collect the lines of pid 123.
    const std::string head = "[" + std::to_string(pid) + "]: ";
    std::vector<std::string> records;
    for (const std::string& line : dorxtest::lines(err)) {
        if (line.compare(0, head.size(), head) == 0)
            records.push_back(line);
    }
    return records;
}

std::string withoutSanitizerNotes(const std::string& err) {
    std::string kept;
    for (const std::string& line : dorxtest::lines(err)) {
        // "==<pid>==WARNING: ..."
        const size_t close = line.size() > 2 && line.compare(0, 2, "==") == 0 ? line.find("==", 2)
                                                                              : std::string::npos;
        // In "==42==WARNING: x" the search from offset 2 stops at 4, where "==WARNING:" must
        // follow. Other "==" lines, such as errors, are kept, so a test that expects empty output
        // still fails on them.
        if (close == std::string::npos || line.compare(close, 10, "==WARNING:") != 0)
            kept += line + "\n";
    }
    return kept;
}

// The rpm script answers two queries: the module path as fourth argument yields the package name,
// and -ql with that name yields the files, an unrelated one first.
void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath) {
    dorxtest::makeDirs(binDir);
    // Only shell builtins: PATH holds nothing but this directory.
    dorxtest::writeFile(binDir + "/rpm",
                        "#!/bin/sh\n"
                        "if [ \"$1\" = --queryformat ] && [ \"$4\" = " +
                            dorxtest::shellQuoted(modulePath) +
                            " ]; then echo hardpkg; exit 0; fi\n"
                            "if [ \"$1\" = -ql ] && [ \"$2\" = hardpkg ]; then\n"
                            "  echo /usr/share/doc/hardpkg/README\n"
                            "  echo " +
                            dorxtest::shellQuoted(libPath) +
                            "\n"
                            "  exit 0\n"
                            "fi\n"
                            "exit 1\n",
                        0755);
    // Fails whatever it is asked, leaving rpm as the sole source of an owner.
    dorxtest::writeFile(binDir + "/dpkg", "#!/bin/sh\nexit 1\n", 0755);
}

}  // namespace hardening
