/*
 * Finds the name this host gives itself to a mail server. LocalHeloName asks the system for the
 * host name and returns it at once when it holds a period; otherwise the hosts text is read and
 * walked line by line until one line both names the host and has a dotted name. An empty result
 * covers failures as well as a name not found, so callers have one case to handle. Nothing is kept
 * between calls.
 */
#include "mail/helo_name.h"

#include <limits.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace {

constexpr const char* kHostsFile = "/etc/hosts";
constexpr UINT kMaxHostsBytes = 1 << 20;  // far beyond any real hosts file; a larger one is cut there

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLabel(std::string_view label) {
    // 63 is the longest label DNS allows. The test for emptiness comes first because front() and
    // back() need at least one character.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (const char c : label) {
        if (!IsLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

// RFC 4343: host names compare without the case of ASCII letters.
bool SameHostName(std::string_view a, std::string_view b) {
    // A view has no terminating null, so the length is passed along; without the size test "mx"
    // would match the start of "mx2".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The blank-separated fields of one line of a hosts file, its comment left out.
class HostsLine {
  public:
    // Fields handed out by Next point into the caller's text, which must outlive them.
    explicit HostsLine(std::string_view line) : m_rest(line.substr(0, line.find('#'))) {}
    bool Next(std::string_view* field) {
        // The CR counts as a blank, so CR LF line ends leave nothing on the last name.
        const size_t start = m_rest.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) {
            return false;
        }
        m_rest.remove_prefix(start);
        const size_t end = m_rest.find_first_of(" \t\r");
        *field = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end);
        return true;
    }

  private:
    std::string_view m_rest;
};

// The first dotted name of a line whose names include hostName; the empty view otherwise.
std::string_view DottedNameOfHost(std::string_view line, std::string_view hostName) {
    HostsLine fields(line);
    std::string_view field;
    if (!fields.Next(&field)) {  // the address
        return {};
    }
    bool namesHost = false;
    std::string_view dotted;
    while (fields.Next(&field)) {
        namesHost = namesHost || SameHostName(field, hostName);
        if (dotted.empty() && IsDottedHostName(field)) {
            dotted = field;
        }
    }
    return namesHost ? dotted : std::string_view();
}

std::string ReadHostsFile() {
    CFile file;
    std::string text;
    if (!file.Open(kHostsFile, CFile::modeRead)) {
        return text;
    }
    try {
        const std::int64_t length = file.GetLength();
        text.resize(static_cast<size_t>(std::clamp<std::int64_t>(length, 0, kMaxHostsBytes)));
        // Read may deliver fewer bytes than asked for, so the text is cut to what arrived.
        text.resize(file.Read(text.data(), static_cast<UINT>(text.size())));
    } catch (const CFileException&) {
        text.clear();
    }
    return text;
}

}  // namespace

bool IsDottedHostName(std::string_view text) {
    if (text.size() > 253 || text.find('.') == std::string_view::npos) {
        return false;
    }
    for (size_t start = 0;;) {
        const size_t dot = text.find('.', start);
        // The last label has no period after it and runs to the end; "mx." leaves an empty one
        // there and is refused.
        if (!IsLabel(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

CString FullyQualifiedHostName(std::string_view hostName, std::string_view hostsText) {
    if (hostName.find('.') != std::string_view::npos) {
        return CString(hostName);
    }
    if (hostName.empty()) {
        return CString();
    }
    for (size_t start = 0; start < hostsText.size();) {
        const size_t end = hostsText.find('\n', start);
        const std::string_view line =
            hostsText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string_view dotted = DottedNameOfHost(line, hostName);
        if (!dotted.empty()) {
            return CString(dotted);
        }
        start = end == std::string_view::npos ? hostsText.size() : end + 1;
    }
    return CString();
}

CString LocalHeloName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) {
        return CString();
    }
    // A host name cut to the buffer's size may lack its null, so the search for it is bounded.
    const std::string_view hostName(name, ::strnlen(name, sizeof name));
    return hostName.find('.') != std::string_view::npos ? CString(hostName)
                                                        : FullyQualifiedHostName(hostName, ReadHostsFile());
}
