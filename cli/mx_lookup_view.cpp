/*
 * Records the steps of an MX lookup and shows them, with the exchangers found, as text or JSON.
 * OnServerAsked gathers the steps during the lookup; Print, WriteJson and Answered then read that
 * list, so they are of use once the lookup is over. DescribeStep words a step the same way for the
 * live output and for Print. InTryOrder borrows the ordering of the real delivery code, so what is
 * listed matches what a send would try.
 */
#include "cli/mx_lookup_view.h"

#include <string>

#include "app/send_message.h"

void MxLookupView::OnServerAsked(const MxLookupStep& step) {
    m_steps.push_back(step);
    if (m_live) {
        // With a live stream, the step is written and flushed at once, so that progress shows
        // during a slow lookup even when the output is buffered.
        std::fprintf(m_live, "%s\n", DescribeStep(step).c_str());
        std::fflush(m_live);
    }
}

// A reply that the name does not exist counts as an answer too, since the server did settle the
// question. The pointer leads into m_steps, so use it before another step is added.
const MxLookupStep* MxLookupView::Answered() const {
    for (const MxLookupStep& step : m_steps) {
        if (step.outcome.end == MxQueryEnd::kAnswered || step.outcome.end == MxQueryEnd::kNoSuchName) {
            return &step;
        }
    }
    return nullptr;
}

void MxLookupView::Print(std::FILE* out) const {
    if (m_steps.empty()) {
        std::fprintf(out, "no DNS server to ask: no adapter of this computer has one\n");
    }
    for (const MxLookupStep& step : m_steps) {
        std::fprintf(out, "%s\n", DescribeStep(step).c_str());
    }
}

void MxLookupView::WriteJson(JsonWriter& json) const {
    json.Key("queries").BeginArray();
    for (const MxLookupStep& step : m_steps) {
        json.BeginObject()
            .Key("adapter")
            .String(step.adapter.view())
            .Key("server")
            .String(step.server.view());
        json.Key("outcome").String(MxQueryEndId(step.outcome.end)).Key("rcode");
        // A negative rcode means there is none and becomes null, while 0 is a real code and is
        // written as a number.
        step.outcome.rcode >= 0 ? json.Number(step.outcome.rcode) : json.Null();
        json.Key("over_tcp").Bool(step.outcome.overTcp).Key("records").Number(step.recordsAppended);
        json.Key("seconds").Fraction(step.seconds).EndObject();
    }
    json.EndArray().Key("answered_by");
    const MxLookupStep* answered = Answered();
    answered ? json.String(answered->server.view()) : json.Null();
}

std::string DescribeStep(const MxLookupStep& step) {
    char timing[64];
    // The text starts with a comma because it follows the adapter's name inside the parentheses:
    // 0.0123 seconds gives ", 12.3 ms".
    std::snprintf(timing, sizeof timing, ", %.1f ms", step.seconds * 1000);
    std::string line =
        "asked " + (step.server.IsEmpty() ? std::string("an empty server entry") : step.server.str()) +
        " (adapter " + step.adapter.str() + timing + "): " + DescribeMxQueryEnd(step.outcome.end);
    if (step.outcome.end == MxQueryEnd::kServerError) {
        const std::string name = RcodeName(step.outcome.rcode);
        // A code that RcodeName has no name for is shown as its number alone, without empty
        // parentheses.
        line += " RCODE " + std::to_string(step.outcome.rcode) + (name.empty() ? "" : " (" + name + ")");
    }
    if (step.outcome.overTcp) {
        line += " (over TCP)";
    }
    // Zero records add nothing to the line; 1 gives ", 1 record" and 2 gives ", 2 records".
    if (step.recordsAppended > 0) {
        line +=
            ", " + std::to_string(step.recordsAppended) + " record" + (step.recordsAppended == 1 ? "" : "s");
    }
    return line;
}

// These words appear as "outcome" in the JSON, so changing one changes what programs reading that
// output see. With no default case, a compiler can warn when a new enumerator is not handled.
const char* MxQueryEndId(MxQueryEnd end) {
    switch (end) {
        case MxQueryEnd::kAnswered:
            return "answered";
        case MxQueryEnd::kNoSuchName:
            return "no-such-name";
        case MxQueryEnd::kBadDomain:
            return "bad-domain";
        case MxQueryEnd::kUnknownServer:
            return "unknown-server";
        case MxQueryEnd::kNotSent:
            return "not-sent";
        case MxQueryEnd::kSilent:
            return "silent";
        case MxQueryEnd::kForeignSource:
            return "foreign-source";
        case MxQueryEnd::kNotOurReply:
            return "not-our-reply";
        case MxQueryEnd::kServerError:
            return "server-error";
        case MxQueryEnd::kMalformed:
            return "malformed";
        case MxQueryEnd::kTcpFailed:
            return "tcp-failed";
    }
    return "";
}

// The array is taken by value because the walk removes records from it; the caller's copy stays
// whole. Preferences 20, 10, 10 come out as 10, 10, 20.
MxRecordArray InTryOrder(MxRecordArray records) {
    MxRecordArray order;
    TryExchangersInOrder(records, [&order](const MxRecord& exchanger) {
        order.Add(exchanger);
        return SmtpOutcome();  // not accepted, so that every record is taken out
    });
    return order;
}

void PrintExchangers(std::FILE* out, const std::string& domain, const MxRecordArray& order) {
    if (order.GetSize() == 0) {
        std::fprintf(out, "%s: no mail exchanger found\n", domain.c_str());
        return;
    }
    std::fprintf(out, "exchangers of %s, in the order they are tried:\n", domain.c_str());
    for (const MxRecord& record : order) {
        // Five columns hold the largest 16-bit preference, 65535, so the names line up.
        std::fprintf(out, "  %5d  %s\n", record.preference, record.exchange);
    }
}

void WriteExchangersJson(JsonWriter& json, const MxRecordArray& order) {
    // With no exchangers the key is still written, with an empty array.
    json.Key("exchangers").BeginArray();
    for (const MxRecord& record : order) {
        json.BeginObject().Key("name").String(record.exchange).Key("preference").Number(record.preference);
        json.EndObject();
    }
    json.EndArray();
}
