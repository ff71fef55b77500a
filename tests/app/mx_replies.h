// MX replies for the Send command's tests: the answer to whatever MX query came, with these exchangers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/dns/support/dns_message_builder.h"

using Exchangers = std::vector<std::pair<std::uint16_t, std::string>>;

// A reply with the query's ID and question and one MX answer per exchanger, in order; with cutAfter
// below the number of exchangers, the message ends after that many answers (a reply that breaks off).
inline DnsBytes MxReplyTo(const DnsBytes& query, const Exchangers& exchangers, size_t cutAfter = SIZE_MAX) {
    CDnsMessageBuilder reply;
    const std::uint16_t id = static_cast<std::uint16_t>(query.at(0) << 8 | query.at(1));
    reply.Header(id, CDnsMessageBuilder::kAnswerFlags, 1, static_cast<std::uint16_t>(exchangers.size()));
    for (size_t i = CDnsMessageBuilder::kQuestionOffset; i < query.size(); ++i) {
        reply.Byte(query[i]);  // our query holds the question and nothing after it
    }
    for (size_t i = 0; i < exchangers.size() && i < cutAfter; ++i) {
        reply.Pointer(CDnsMessageBuilder::kQuestionOffset)
            .Record(CDnsMessageBuilder::kMx)
            .Word(exchangers[i].first)
            .Name(exchangers[i].second)
            .EndData();
    }
    return reply.Build();
}

// A reply with the query's ID and question, no answers and this RCODE.
inline DnsBytes RcodeReplyTo(const DnsBytes& query, std::uint16_t rcode) {
    DnsBytes reply = MxReplyTo(query, {});
    reply.at(3) = static_cast<std::uint8_t>((reply.at(3) & 0xF0) | (rcode & 0x0F));
    return reply;
}

// The question's name of a query, as dotted text.
inline std::string QuestionName(const DnsBytes& query) {
    std::string name;
    for (size_t at = CDnsMessageBuilder::kQuestionOffset; at < query.size() && query[at] != 0;) {
        const size_t length = query[at];
        if (at + 1 + length > query.size()) {
            break;
        }
        name +=
            (name.empty() ? "" : ".") + std::string(query.begin() + at + 1, query.begin() + at + 1 + length);
        at += length + 1;
    }
    return name;
}
