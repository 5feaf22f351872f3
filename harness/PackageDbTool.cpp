// dorx_pkgdb WORK NAME FROM=INSTALLED...: private dpkg and rpm databases under WORK, a .deb of
// package NAME holding each FROM at the absolute path INSTALLED, installed into the dpkg one.
// Prints the directory that holds the "dpkg" and "rpm" wrappers, for a PATH that meets the
// private databases. For scripts, such as the start-up benchmark's.
#include "PackageDatabases.h"

#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s WORK NAME FROM=INSTALLED...\n", argv[0]);
        return 2;
    }
    try {
        std::vector<dorxtest::PackagedFile> files;
        for (int i = 3; i < argc; i++) {
            const std::string pair = argv[i];
            const size_t split = pair.find('=');
            if (split == std::string::npos) {
                fprintf(stderr, "%s: not FROM=INSTALLED: %s\n", argv[0], argv[i]);
                return 2;
            }
            files.push_back({pair.substr(0, split), pair.substr(split + 1)});
        }
        const dorxtest::PackageManagers managers(argv[1]);
        std::vector<std::string> install;
        if (geteuid() != 0)
            install.push_back("--force-not-root");  // every path lies in the caller's own files
        install.push_back("-i");
        install.push_back(managers.buildDebOf(argv[2], files));
        managers.dpkg(install);
        printf("%s\n", managers.bin().c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
