// Bytes as lower-case hexadecimal, for tests that compare bytes with what another program printed.
#pragma once

#include <string>

inline std::string Hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}
