// The command runner's line splitting, fed from memory through fmemopen and compared with a
// plain model of it. The first input byte steers the callback: its low nibble is the line
// (1-based, 0 for none) on which it stops, its next two bits the verdict it stops with, and its
// top bit makes it cut each line at its first ':' in place, as the dpkg callback does.
#include "ExecCommand.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Expected {
    std::vector<std::string> lines;  // each as the callback sees it: up to its first NUL
    size_t capacity = 0;             // of the line buffer when reading ends
};

struct Steering {
    size_t stopLine;
    int verdict;
    bool cutAtColon;
};

Steering steeringOf(uint8_t control) {
    static const int verdicts[] = {LineCallbackDone, LineCallbackFailed, 7, LineCallbackDone};
    return {static_cast<size_t>(control & 0x0f), verdicts[(control >> 4) & 3],
            (control & 0x80) != 0};
}

// Lines are the non-empty runs between newlines; the buffer holds every line read while the
// callback goes on, and grows by doubling from 1.
Expected model(const std::string& text, const Steering& steer) {
    Expected expected;
    size_t longest = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at) {
            const std::string line = text.substr(at, end - at);
            longest = std::max(longest, line.size());
            expected.lines.push_back(line.substr(0, line.find('\0')));
            if (expected.lines.size() == steer.stopLine)
                break;
        }
        at = end + 1;
    }
    while (expected.capacity < longest)
        expected.capacity = expected.capacity == 0 ? 1 : expected.capacity * 2;
    return expected;
}

struct Delivery {
    const Expected* expected;
    Steering steer;
    size_t delivered = 0;
};

int checkLine(void* ctx, char* line) {
    auto& d = *static_cast<Delivery*>(ctx);
    if (d.delivered >= d.expected->lines.size() || d.expected->lines[d.delivered] != line)
        __builtin_trap();
    d.delivered++;
    if (d.steer.cutAtColon) {
        if (char* colon = strchr(line, ':'))
            *colon = '\0';
    }
    return d.delivered == d.steer.stopLine ? d.steer.verdict : LineCallbackContinue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    if (length < 2)
        return 0;
    const Steering steer = steeringOf(input[0]);
    std::string text(reinterpret_cast<const char*>(input + 1), length - 1);
    const Expected expected = model(text, steer);

    FILE* out = fmemopen(text.data(), text.size(), "r");
    if (out == nullptr)
        __builtin_trap();
    Delivery delivery{&expected, steer};
    size_t capacity = 0;
    const bool handled = execCommandReadLines(out, checkLine, &delivery, &capacity);
    fclose(out);

    const bool stoppedFailing = steer.stopLine != 0 && delivery.delivered == steer.stopLine &&
                                steer.verdict == LineCallbackFailed;
    if (delivery.delivered != expected.lines.size() || capacity != expected.capacity ||
        handled == stoppedFailing)
        __builtin_trap();
    return 0;
}
