// Small helpers for the system's text files: whole-file reads and line and word splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linuxnet {

// Reads a regular file of at most maxBytes; false when it cannot be read or is larger.
bool ReadTextFile(const std::string& path, std::string* text, std::size_t maxBytes = 4 << 20);
// The file's last modification, seconds since 1970; false when it cannot be had.
bool FileModifiedTime(const std::string& path, std::int64_t* seconds);

std::vector<std::string_view> SplitLines(std::string_view text);
std::vector<std::string_view> SplitWords(std::string_view text);  // on blanks and tabs
std::string_view TrimBlanks(std::string_view text);

}  // namespace linuxnet
