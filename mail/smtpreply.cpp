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
    m_nLineStart = 0;
    return reply;
}
