/*
 * Cuts a stream of bytes into whole replies and then judges one. The session appends what it
 * receives, asks CompleteReplyLength until it is not 0, and passes that length to Take; ReplyCode
 * and ReplyText work on the reply taken, without touching the buffer.
 */
#include "mail/smtpreply.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool CSmtpReplyBuffer::IsContinuationLine(const char* line, size_t length) {
    return length >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

// Resumes at m_nLineStart, which moves only past continuation lines. With "250-a\r\n" held it
// returns 0 and remembers 7; once "250 b\r\n" follows, it returns 14.
int CSmtpReplyBuffer::CompleteReplyLength() {
    const char* const data = m_bytes.data();
    for (;;) {
        const size_t left = m_bytes.size() - m_nLineStart;
        const void* lf = std::memchr(data + m_nLineStart, '\n', left);
        if (!lf) {
            return 0;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
        if (!IsContinuationLine(data + m_nLineStart, end - m_nLineStart)) {
            return static_cast<int>(end);
        }
        m_nLineStart = end;
    }
}

CString CSmtpReplyBuffer::Take(int length) {
    const size_t count = length < 0 ? 0 : std::min(static_cast<size_t>(length), m_bytes.size());
    CString reply(m_bytes.substr(0, count));
    m_bytes.erase(0, count);
    // The bytes left have moved to the front, so the next reply is scanned from 0.
    m_nLineStart = 0;
    return reply;
}

namespace {

// The line without its LF and the CR before it.
std::string_view WithoutLineBreak(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool StartsWithCode(std::string_view line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

}  // namespace

std::string_view ReplyCode(std::string_view reply) {
    // The closing break is cut first, so that rfind finds the one before the last line.
    const std::string_view body = WithoutLineBreak(reply);
    const size_t lastBreak = body.rfind('\n');
    const size_t lastStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    const std::string_view last = body.substr(lastStart);
    if (!StartsWithCode(last) || (last.size() > 3 && last[3] != ' ')) {
        return {};
    }
    const std::string_view code = last.substr(0, 3);
    for (size_t start = 0; start < lastStart;) {
        // A break is found each time, since start lies before lastStart.
        const size_t end = body.find('\n', start);
        // The code is compared first: a match proves that start + 3 is within body, where substr
        // cannot throw. "250-a\r\n251 b" fails here, as 250 is not 251.
        if (body.substr(start, 3) != code || body.substr(start + 3, 1) != "-") {
            return {};
        }
        start = end + 1;
    }
    return code;
}

std::string_view ReplyText(std::string_view reply) {
    return WithoutLineBreak(reply);
}
