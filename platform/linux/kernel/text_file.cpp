/*
 * Reads small system text files whole and cuts them into lines, words and trimmed pieces. The file
 * reader copies bytes into the caller's string, while the splitters and the trimmer return views
 * into the text they are given, so that text has to outlive their results. File failures are
 * reported by a false result, without a reason.
 */
#include "platform/linux/kernel/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxnet {

bool ReadTextFile(const std::string& path, std::string* text, std::size_t maxBytes) {
    text->clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test then
    // turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<std::size_t>(status.st_size) <= maxBytes;
    char chunk[8192];
    while (ok) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            ok = false;
        } else if (got == 0) {
            // The limit is checked again per chunk, since a file can grow after fstat or, as in
            // /proc, report size 0.
            break;
        } else if (text->size() + static_cast<std::size_t>(got) > maxBytes) {
            ok = false;
        } else {
            text->append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return ok;
}

bool FileModifiedTime(const std::string& path, std::int64_t* seconds) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    *seconds = status.st_mtim.tv_sec;
    return true;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // A final newline adds no empty line: "a\r\n\nb\n" gives "a", "" and "b".
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            break;
        }
        const size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            break;
        }
        at = end;
    }
    return words;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace linuxnet
