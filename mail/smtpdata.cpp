/*
 * Passes blocks through the transparency rule into Put, which gathers small pieces and sends long
 * ones directly. Begin must come before the first Write of each message, and End after the last.
 */
#include "mail/smtpdata.h"

CSmtpDataStream::CSmtpDataStream(SendFn send)
    : m_send(std::move(send)), m_put([this](std::string_view piece) { return Put(piece); }) {}

void CSmtpDataStream::Begin() {
    m_rule.Reset();
    m_segment.clear();
    m_nSent = 0;
}

bool CSmtpDataStream::Write(std::string_view block) {
    return m_rule.Apply(block, m_put);
}

bool CSmtpDataStream::End() {
    // Put directly, not through Write, so that the rule does not treat the final "." as data.
    return Put(m_rule.EndOfData()) && Flush();
}

bool CSmtpDataStream::Put(std::string_view piece) {
    if (m_segment.size() + piece.size() <= kSegmentBytes) {
        if (m_segment.capacity() < kSegmentBytes) {
            m_segment.reserve(kSegmentBytes);
        }
        m_segment += piece;
        return true;
    }
    // What is held goes out first, or a long piece would overtake earlier bytes.
    if (!Flush()) {
        return false;
    }
    if (piece.size() >= kSegmentBytes) {
        m_nSent += piece.size();
        return m_send(piece);
    }
    m_segment += piece;
    return true;
}

bool CSmtpDataStream::Flush() {
    if (m_segment.empty()) {
        return true;
    }
    m_nSent += m_segment.size();
    const bool sent = m_send(m_segment);
    m_segment.clear();
    return sent;
}
