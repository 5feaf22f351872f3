// The standalone driver of the fuzz targets in the builds without libFuzzer: it runs the target
// once on each file named on its command line, or on each file of a named directory, so that
// every build replays the seed corpora as ordinary tests (under the sanitizers in their build).
// Ends with 1 when a file cannot be read or no input was found at all.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length);

namespace {

// The files to run: those named, and those inside named directories, in name order.
bool collect(const std::string& path, std::vector<std::string>* files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return true;
    }
    dirent** entries = nullptr;
    const int count = scandir(path.c_str(), &entries, nullptr, alphasort);
    if (count < 0) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (entries[i]->d_name[0] != '.')
            files->push_back(path + "/" + entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
        if (!collect(argv[i], &files))
            return 1;
    if (files.empty()) {
        fprintf(stderr, "%s: no input to replay\n", argv[0]);
        return 1;
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            fprintf(stderr, "%s: cannot read\n", file.c_str());
            return 1;
        }
        const std::string input = bytes.str();
        // An allocation of exactly the input's size, as libFuzzer hands it: reads past its end
        // reach the sanitizer's redzone. An empty input still gets a valid pointer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[input.empty() ? 1 : input.size()]);
        memcpy(exact.get(), input.data(), input.size());
        printf("%s\n", file.c_str());
        fflush(stdout);
        (void)LLVMFuzzerTestOneInput(exact.get(), input.size());
    }
    printf("%zu inputs replayed\n", files.size());
    return 0;
}
