/*
 * Turns the outcomes of delivery attempts and DNS queries into sentences for the user. Describe
 * chooses the wording by failure and step; DescribeFailure gives it for a single attempt, while
 * CDeliveryReport keeps attempts in the order added and builds its summary and details from the
 * same function, so the forms agree. CLookupReport instead writes a line as each server is
 * reported and keeps just the text. Server replies are put on one line and made printable on the
 * way in.
 */
#include "app/delivery_report.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The command of a step as a reason names it.
const char* StepCommand(SmtpStep step) {
    // Each phrase has to read well after "refused", "did not answer" and "closed the connection
    // at". kConnect has no case of its own and takes the default.
    switch (step) {
        case SmtpStep::kGreeting:
            return "the connection";
        case SmtpStep::kEhlo:
            return "EHLO";
        case SmtpStep::kHelo:
            return "HELO";
        case SmtpStep::kStartTls:
            return "STARTTLS";
        case SmtpStep::kAuth:
            return "AUTH LOGIN";
        case SmtpStep::kMail:
            return "MAIL FROM";
        case SmtpStep::kRcpt:
            return "RCPT TO";
        case SmtpStep::kData:
            return "DATA";
        case SmtpStep::kAttachment:
            return "the attachments";
        case SmtpStep::kEndOfData:
            return "the message data";
        default:
            return "the connection";
    }
}

// "300 s", "0.3 s".
std::string Seconds(int ms) {
    char text[32];
    // Dividing by 1000.0 keeps the fraction, and %g drops trailing zeros: 1500 gives "1.5 s".
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// A reply of several lines in one: the first line whole, then the text of each further line.
std::string OneLine(std::string_view reply) {
    std::string line;
    bool first = true;
    while (!reply.empty()) {
        const size_t end = reply.find('\n');
        std::string_view part = reply.substr(0, end);
        if (!part.empty() && part.back() == '\r') {
            part.remove_suffix(1);
        }
        // The first line keeps its code, later ones lose theirs: "250-mx" and "250 SIZE" become
        // "250-mx SIZE". A further line shorter than four bytes has no full prefix and stays
        // whole.
        if (!first && part.size() >= 4) {
            part.remove_prefix(4);  // "250-" or "250 "
        }
        line += (first ? "" : " ") + std::string(part);
        first = false;
        // After a final line break the rest is empty, which ends the loop without adding a
        // trailing space.
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
    }
    return line;
}

std::string Reply(const SmtpOutcome& outcome) {
    // Lines are joined first; PrintableText would turn the line breaks into visible escapes and
    // leave OneLine nothing to split at.
    return PrintableText(OneLine(outcome.reply.view())).str();
}

std::string LookupFailure(int code) {
    // The code is a getaddrinfo error, not an errno value, hence gai_strerror for the others.
    if (code == EAI_NONAME || code == EAI_NODATA) {
        return "does not resolve to an address";
    }
    return std::string("could not be looked up: ") + ::gai_strerror(code);
}

// Each address and how it fared, when the connect raced more than one: "" otherwise, the one address
// already standing in the reason.
std::string AddressesRaced(const ConnectReport* connect) {
    if (!connect) {
        return "";
    }
    const auto started =
        std::count_if(connect->attempts.begin(), connect->attempts.end(),
                      [](const ConnectAttempt& a) { return a.end != ConnectAttemptEnd::kNotTried; });
    // Addresses never tried do not count: with three known and one started the result is empty,
    // with two started all are described.
    return started > 1 ? DescribeConnectReport(*connect) : "";
}

// A list of raced addresses wins, since it already tells how each one fared. Otherwise the address
// and the errno text are added as far as they are known; an errno of 0 leaves the bare sentence.
std::string ConnectFailure(const SmtpOutcome& outcome, const std::string& addresses) {
    if (!addresses.empty()) {
        return "could not be reached: " + addresses;
    }
    std::string text = "could not be reached";
    if (!outcome.address.IsEmpty()) {
        text += " at " + outcome.address.str();
    }
    if (outcome.systemError == ETIMEDOUT) {
        return text + " within the time limit";
    }
    return outcome.systemError ? text + ": " + std::strerror(outcome.systemError) : text;
}

// Connecting and waiting for the greeting need their own words, because StepCommand calls both
// "the connection".
std::string CancelledAt(SmtpStep step) {
    switch (step) {
        case SmtpStep::kConnect:
            return "was cancelled while connecting";
        case SmtpStep::kGreeting:
            return "was cancelled while waiting for its greeting";
        case SmtpStep::kEndOfData:  // the final "." may have gone out
            return "was cancelled at the end of the message data; it may still have taken the message";
        default:
            return std::string("was cancelled at ") + StepCommand(step);
    }
}

// Every result is a predicate that starts with a verb, as callers put the exchanger's name before
// it.
std::string Describe(const SmtpOutcome& o, const std::string& addresses) {
    const std::string command = StepCommand(o.step);
    const bool greeting = o.step == SmtpStep::kGreeting;
    switch (o.failure) {
        case SmtpFailure::kRefused:
            return "refused " + command + ": " + Reply(o);
        case SmtpFailure::kUnexpected:
            return "answered " + command + " with an unexpected reply: " + Reply(o);
        case SmtpFailure::kMalformed:
            // Whatever did arrive is appended, so the user can see what could not be read.
            return std::string(greeting ? "sent no readable greeting"
                                        : "sent no readable reply to " + command) +
                   (o.reply.IsEmpty() ? "" : ": " + Reply(o));
        case SmtpFailure::kLocal:
            return "was not given the message: " + PrintableText(o.error.view()).str();
        case SmtpFailure::kLookup:
            return LookupFailure(o.systemError);
        case SmtpFailure::kConnect:
            return ConnectFailure(o, addresses);
        case SmtpFailure::kClosed:
            return greeting ? "closed the connection before its greeting"
                            : "closed the connection at " + command;
        case SmtpFailure::kTimedOut:
            return (greeting ? std::string("sent no greeting") : "did not answer " + command) + " within " +
                   Seconds(o.waitMs);
        case SmtpFailure::kNetwork:
            // A network error before the connection stood reads like any failed connect; "lost the
            // connection" would be untrue there.
            if (o.step == SmtpStep::kConnect) {
                return ConnectFailure(o, addresses);
            }
            return "lost the connection at " + command + ": " + std::strerror(o.systemError);
        case SmtpFailure::kCancelled:
            return CancelledAt(o.step);
        case SmtpFailure::kNoStartTls:
            return "does not offer STARTTLS, and TLS is required";
        case SmtpFailure::kTls:
            return "failed the TLS handshake: " + PrintableText(o.dialogue.tls.error).str();
        case SmtpFailure::kTooBig:
            return "takes messages of up to " + std::to_string(o.dialogue.sizeLimit) +
                   " bytes (SIZE), and this one is " + std::to_string(o.dialogue.declaredSize) + " bytes";
        case SmtpFailure::kNotOffered:
            return "does not offer " + o.dialogue.missing;
        case SmtpFailure::kNone:
            // Leaving out a default lets the compiler warn when a new failure has no wording.
            // kNone covers both success and an attempt never made, which accepted tells apart
            // below.
            break;
    }
    return o.accepted ? "accepted the message" : "was not tried";
}

}  // namespace

// The limit counts bytes of the input, before escaping, so the result can be longer: one byte may
// become four characters, as in \x01.
CString PrintableText(std::string_view text, size_t limit) {
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below;
        // unsigned, they pass through, which keeps UTF-8 text readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return CString(text.size() > limit ? shown + "..." : shown);
}

CString DescribeFailure(const SmtpOutcome& outcome, const ConnectReport* connect) {
    return CString(Describe(outcome, AddressesRaced(connect)));
}

const char* FailureKind(const SmtpOutcome& outcome) {
    // These outcomes are no failure of the exchanger, so neither word would apply.
    if (outcome.accepted || outcome.failure == SmtpFailure::kNone || outcome.failure == SmtpFailure::kLocal ||
        outcome.failure == SmtpFailure::kCancelled) {
        return "";
    }
    // This exchanger will never take the message as it stands; another may.
    if (outcome.failure == SmtpFailure::kTooBig || outcome.failure == SmtpFailure::kNotOffered) {
        return "permanent";
    }
    return outcome.IsPermanent() ? "permanent" : "temporary";
}

void CDeliveryReport::Add(const MxRecord& exchanger, const SmtpOutcome& outcome,
                          const ConnectReport* connect) {
    // The race is turned into text now, so the connect report need not outlive this call.
    m_attempts.push_back(
        {CString(exchanger.exchange), exchanger.preference, outcome, AddressesRaced(connect)});
}

CString CDeliveryReport::Summary(const char* more) const {
    if (m_attempts.empty()) {
        return CString();
    }
    const ExchangerResult& first = m_attempts.front();
    std::string line =
        PrintableText(first.name.view()).str() + " " + Describe(first.outcome, first.addressesRaced);
    if (m_attempts.size() > 1) {
        // With three attempts this adds "; and 2 more, " followed by the caller's words.
        line += "; and " + std::to_string(m_attempts.size() - 1) + " more, " + more;
    }
    return CString(line);
}

CString CDeliveryReport::Details() const {
    std::string lines;
    for (const ExchangerResult& attempt : m_attempts) {
        lines += PrintableText(attempt.name.view()).str();
        // An attempt that ended before an address was known gets no brackets.
        if (!attempt.outcome.address.IsEmpty()) {
            lines += " (" + attempt.outcome.address.str() + ")";
        }
        lines += ": " + Describe(attempt.outcome, attempt.addressesRaced);
        const std::string kind = FailureKind(attempt.outcome);
        lines += (kind.empty() ? "" : " (" + kind + ")") + "\n";
    }
    return CString(lines);
}

// Attempts that got no answer, such as a timeout, neither count nor veto. A timeout and a 451 give
// true, a 451 and a 550 give false, and timeouts alone give false.
bool CDeliveryReport::OnlyRefusedForNow() const {
    bool refusedForNow = false;
    for (const ExchangerResult& attempt : m_attempts) {
        const SmtpOutcome& outcome = attempt.outcome;
        if (outcome.failure == SmtpFailure::kRefused && outcome.IsTemporaryRefusal()) {
            refusedForNow = true;
        } else if (outcome.failure == SmtpFailure::kRefused || outcome.failure == SmtpFailure::kUnexpected ||
                   outcome.failure == SmtpFailure::kMalformed) {
            return false;  // it answered, and not with "try again later"
        }
    }
    return refusedForNow;
}

bool CDeliveryReport::WasCancelled() const {
    // Looks at the last attempt alone, so attempts must be added in the order they were made.
    return !m_attempts.empty() && m_attempts.back().outcome.failure == SmtpFailure::kCancelled;
}

std::string DescribeQuery(const MxLookupStep& step) {
    std::string reason = DescribeMxQueryEnd(step.outcome.end);
    // The response code is worth showing just when the server itself reported an error; a code
    // without a known name appears as its number.
    if (step.outcome.end == MxQueryEnd::kServerError) {
        const std::string name = RcodeName(step.outcome.rcode);
        reason += " RCODE " + std::to_string(step.outcome.rcode) + (name.empty() ? "" : " (" + name + ")");
    }
    return reason;
}

void CLookupReport::OnServerAsked(const MxLookupStep& step) {
    // Once set, the flag stays set, whatever later steps report.
    m_bCancelled = m_bCancelled || step.outcome.end == MxQueryEnd::kCancelled;
    const std::string line = PrintableText(step.server.view()).str() + " (" + step.adapter.str() +
                             "): " + DescribeQuery(step) + "\n";
    m_strLines += line.c_str();
}

CString CLookupReport::Details() const {
    return m_strLines;
}
