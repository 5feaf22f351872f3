// An executable started as the product's are, through glibc's oldest __libc_start_main: its
// constructors, a C one and a C++ object's, have run when main starts, and its arguments and
// environment arrive. Ends with 0 when they have.
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int markedByConstructor = 0;

__attribute__((constructor)) void mark() { markedByConstructor = 1; }

struct Global {
    std::string text = "constructed";
};
Global global;

}  // namespace

int main(int argc, char** argv) {
    if (markedByConstructor != 1 || global.text != "constructed")
        return 3;
    if (argc != 2 || strcmp(argv[1], "argument") != 0)
        return 4;
    const char* value = getenv("START_PROBE");
    return value != nullptr && strcmp(value, "set") == 0 ? 0 : 5;
}
