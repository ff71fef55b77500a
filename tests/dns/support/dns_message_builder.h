// Builds DNS messages field by field, for tests and benchmarks that craft replies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

using DnsBytes = std::vector<std::uint8_t>;

class CDnsMessageBuilder {
  public:
    static constexpr std::uint16_t kMx = 15;
    static constexpr std::uint16_t kCname = 5;
    static constexpr std::uint16_t kA = 1;
    static constexpr std::uint16_t kIn = 1;
    static constexpr std::uint16_t kChaos = 3;
    // QR, RD and RA set: what a recursive server answers with (RCODE 0).
    static constexpr std::uint16_t kAnswerFlags = 0x8180;
    static constexpr std::uint16_t kTruncated = 0x0200;
    static constexpr int kQuestionOffset = 12;

    CDnsMessageBuilder& Header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                               std::uint16_t answers, std::uint16_t authority = 0,
                               std::uint16_t additional = 0) {
        return Word(id).Word(flags).Word(questions).Word(answers).Word(authority).Word(additional);
    }
    CDnsMessageBuilder& Byte(std::uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }
    CDnsMessageBuilder& Bytes(std::initializer_list<std::uint8_t> values) {
        m_bytes.insert(m_bytes.end(), values);
        return *this;
    }
    CDnsMessageBuilder& Word(std::uint16_t value) {
        return Byte(static_cast<std::uint8_t>(value >> 8)).Byte(value & 0xFF);
    }
    CDnsMessageBuilder& Dword(std::uint32_t value) {
        return Word(static_cast<std::uint16_t>(value >> 16)).Word(value & 0xFFFF);
    }
    // One label as it stands, dots and all.
    CDnsMessageBuilder& Label(std::string_view label) {
        Byte(static_cast<std::uint8_t>(label.size()));
        m_bytes.insert(m_bytes.end(), label.begin(), label.end());
        return *this;
    }
    // The labels of a dotted text, without the end of the name.
    CDnsMessageBuilder& Labels(std::string_view dotted) {
        while (!dotted.empty()) {
            const size_t dot = dotted.find('.');
            Label(dotted.substr(0, dot));
            dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
        }
        return *this;
    }
    // A whole name: the labels, then the zero byte.
    CDnsMessageBuilder& Name(std::string_view dotted) { return Labels(dotted).Byte(0); }
    // A compression pointer to offset (RFC 1035 section 4.1.4).
    CDnsMessageBuilder& Pointer(int offset) {
        return Byte(static_cast<std::uint8_t>(0xC0 | offset >> 8)).Byte(offset & 0xFF);
    }
    CDnsMessageBuilder& Question(std::string_view dotted, std::uint16_t type = kMx,
                                 std::uint16_t recordClass = kIn) {
        return Name(dotted).Word(type).Word(recordClass);
    }
    // TYPE, CLASS, TTL and a RDLENGTH that EndData fills in; the owner name goes before.
    CDnsMessageBuilder& Record(std::uint16_t type, std::uint16_t recordClass = kIn, std::uint32_t ttl = 300) {
        Word(type).Word(recordClass).Dword(ttl).Word(0);
        m_dataStart = m_bytes.size();
        return *this;
    }
    CDnsMessageBuilder& EndData() {
        return SetWord(static_cast<int>(m_dataStart) - 2,
                       static_cast<std::uint16_t>(m_bytes.size() - m_dataStart));
    }
    // An MX answer for the question's name: owner C0 0C, the exchange's own labels, then C0 0C.
    CDnsMessageBuilder& MxAnswerUnderQuestion(std::uint16_t preference, std::string_view host) {
        return Pointer(kQuestionOffset)
            .Record(kMx)
            .Word(preference)
            .Labels(host)
            .Pointer(kQuestionOffset)
            .EndData();
    }
    CDnsMessageBuilder& SetWord(int offset, std::uint16_t value) {
        m_bytes.at(static_cast<size_t>(offset)) = static_cast<std::uint8_t>(value >> 8);
        m_bytes.at(static_cast<size_t>(offset) + 1) = value & 0xFF;
        return *this;
    }

    int Size() const { return static_cast<int>(m_bytes.size()); }
    const DnsBytes& Build() const { return m_bytes; }

  private:
    DnsBytes m_bytes;
    size_t m_dataStart = 0;
};

// The reply to an MX query for domain: its MX answers with owners and exchanges compressed against
// the question, each exchange its host label followed by the domain.
inline DnsBytes MxReplyUnderQuestion(
    std::uint16_t id, std::string_view domain,
    std::initializer_list<std::pair<std::uint16_t, std::string_view>> exchanges,
    std::uint16_t flags = CDnsMessageBuilder::kAnswerFlags) {
    CDnsMessageBuilder reply;
    reply.Header(id, flags, 1, static_cast<std::uint16_t>(exchanges.size())).Question(domain);
    for (const auto& [preference, host] : exchanges) {
        reply.MxAnswerUnderQuestion(preference, host);
    }
    return reply.Build();
}
