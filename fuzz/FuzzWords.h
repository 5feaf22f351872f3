// Shared by the command-line fuzzers: the input read as words separated by NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorxfuzz {

// The words of `size` bytes at `data`, the last one after the last NUL (empty when the input
// ends with one, or is empty), at most 64 of them.
inline std::vector<std::string> nulSeparatedWords(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    return words;
}

}  // namespace dorxfuzz
