/*
 * Turns a reply to EHLO into a list of extension lines and answers questions by scanning that list
 * afresh. ReadEhloReply fills it, Find matches the first word of a line, and the other queries
 * build on Find or Parameters. Before a reply is read, nothing counts as offered.
 */
#include "mail/smtp_capabilities.h"

#include <strings.h>

#include <charconv>

namespace {

std::string_view Keyword(std::string_view line) {
    return line.substr(0, line.find(' '));
}

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void CSmtpCapabilities::ReadEhloReply(std::string_view reply) {
    m_lines.clear();
    bool first = true;  // the greeting line names the server, not an extension
    while (!reply.empty()) {
        const size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // A line of four bytes or fewer has a code but no keyword, and is dropped.
        if (!first && line.size() > 4) {
            m_lines.emplace_back(line.substr(4));  // after "250-" or "250 "
        }
        first = false;
    }
}

// The first matching line wins when a keyword is repeated. The pointer, and the view Parameters
// makes from it, last until the list is next filled or cleared.
const std::string* CSmtpCapabilities::Find(std::string_view keyword) const {
    for (const std::string& line : m_lines) {
        if (SameWord(Keyword(line), keyword)) {
            return &line;
        }
    }
    return nullptr;
}

bool CSmtpCapabilities::Offers(std::string_view keyword) const {
    return Find(keyword) != nullptr;
}

std::string_view CSmtpCapabilities::Parameters(std::string_view keyword) const {
    const std::string* line = Find(keyword);
    // A bare "SIZE" stops here: substr(5) on its 4 characters would throw.
    if (!line || line->size() <= keyword.size()) {
        return {};
    }
    return std::string_view(*line).substr(keyword.size() + 1);
}

bool CSmtpCapabilities::SizeLimit(std::uint64_t* limit) const {
    if (!Offers("SIZE")) {
        return false;
    }
    const std::string_view text = Parameters("SIZE");
    std::uint64_t value = 0;
    // The number must fill the whole text, so "", "10 20" and a value beyond 64 bits all give 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    *limit = error == std::errc() && end == text.data() + text.size() ? value : 0;  // unreadable: none
    return true;
}

bool CSmtpCapabilities::OffersAuthMechanism(std::string_view mechanism) const {
    std::string_view mechanisms = Parameters("AUTH");
    while (!mechanisms.empty()) {
        const size_t blank = mechanisms.find(' ');
        // Whole words are compared, so "LOGIN" does not match "XLOGIN".
        if (SameWord(mechanisms.substr(0, blank), mechanism)) {
            return true;
        }
        mechanisms = blank == std::string_view::npos ? std::string_view() : mechanisms.substr(blank + 1);
    }
    return false;
}
