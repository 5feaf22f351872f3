// A loaded library that carries its C++ runtime inside, as the product's do, and throws through
// frames of its own: its unwinder finds their exception tables through the library's own
// _dl_find_object.
#include <stdexcept>
#include <string_view>

namespace {

__attribute__((noinline)) int thrower(int depth) {
    if (depth == 0)
        throw std::runtime_error("unwound");
    return thrower(depth - 1) + 1;
}

}  // namespace

// 1 when the exception thrown three frames down is caught here.
extern "C" __attribute__((visibility("default"))) int probeUnwind() {
    try {
        return thrower(3) == 0 ? 0 : 2;
    } catch (const std::runtime_error& e) {
        return std::string_view(e.what()) == "unwound" ? 1 : 3;
    }
}
