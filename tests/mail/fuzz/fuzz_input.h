// How the mail fuzz targets read their input: a count of cuts, that many block lengths, then the bytes,
// so that libFuzzer chooses both the bytes and where they are cut into the pieces a peer or a caller
// hands over one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The blocks in order: the first byte's low five bits say how many lengths follow (0 to 31), each one
// byte; the bytes after them are cut at those lengths, and what is left is the last block.
inline std::vector<std::string_view> CutIntoBlocks(const uint8_t* data, size_t size) {
    std::vector<std::string_view> blocks;
    if (size == 0) {
        return blocks;
    }
    const size_t cuts = data[0] & 31u;
    size_t at = 1 + cuts < size ? 1 + cuts : size;
    std::string_view rest(reinterpret_cast<const char*>(data) + at, size - at);
    for (size_t i = 0; i < cuts && 1 + i < size; ++i) {
        const size_t length = data[1 + i] < rest.size() ? data[1 + i] : rest.size();
        blocks.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    blocks.push_back(rest);
    return blocks;
}

// A broken invariant crashes, so that the fuzzer reports it.
inline void Require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}
