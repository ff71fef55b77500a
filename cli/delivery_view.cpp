/*
 * Collects what the SMTP sessions report into one record per exchanger, and prints it as it
 * happens when a live stream is set. BeginAttempt appends a record, the observer callbacks fill in
 * the last one, and EndAttempt closes it with the outcome and the time taken. Callbacks that come
 * before the first BeginAttempt are ignored. WriteJson can then turn the records into JSON.
 */
#include "cli/delivery_view.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/delivery_report.h"
#include "cli/dialogue_view.h"

namespace {

// Seconds on the steady clock, which a change of the system time does not move. Its zero is
// arbitrary, so only differences between two calls mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Registers a pointer to this object, which is why the class cannot be copied and the destructor
// has to unregister it.
DeliveryView::DeliveryView(std::FILE* live) : m_live(live) {
    SetDeliveryObserver(this);
}

DeliveryView::~DeliveryView() {
    SetDeliveryObserver(nullptr);
}

// Starts a fresh record and resets the state of the attempt before; without clearing m_quitSent,
// the replies of this session would be shown but not recorded.
void DeliveryView::BeginAttempt(const MxRecord& exchanger) {
    ExchangerAttempt attempt;
    attempt.name = exchanger.exchange;
    attempt.preference = exchanger.preference;
    m_attempts.push_back(attempt);
    m_quitSent = false;
    m_start = Now();
    if (m_live) {
        std::fprintf(m_live, "trying %s (preference %d)\n", attempt.name.c_str(), attempt.preference);
        std::fflush(m_live);
    }
}

// Needs a BeginAttempt before it, as it writes to the last record unchecked. The time covers the
// whole attempt, not just the connection.
void DeliveryView::EndAttempt(const SmtpOutcome& outcome) {
    ExchangerAttempt& attempt = m_attempts.back();
    attempt.accepted = outcome.accepted;
    attempt.outcome = outcome;
    attempt.seconds = Now() - m_start;
    if (m_live && !attempt.accepted) {
        const std::string kind = FailureKind(outcome);
        // The kind is left out together with its comma when empty: 0.25 s prints as "(250.0 ms)",
        // or as "(kind, 250.0 ms)" when there is one.
        std::fprintf(m_live, "%s %s (%s%s%.1f ms)\n", PrintableText(attempt.name).GetString(),
                     DescribeFailure(outcome, LastConnectReport()).GetString(), kind.c_str(),
                     kind.empty() ? "" : ", ", attempt.seconds * 1000);
        std::fflush(m_live);
    }
}

// Prefixes each line with the address of the current attempt, which is empty until OnConnected has
// run.
void DeliveryView::Live(const char* direction, std::string_view text) {
    if (!m_live || m_attempts.empty()) {
        return;
    }
    const std::string& address = m_attempts.back().address;
    // One printed line per line of the text: a multi-line reply shows each of its lines.
    while (true) {
        const size_t end = text.find("\r\n");
        // Without a further CRLF, end is npos and substr takes all that is left. "250-a\r\n250 b"
        // prints "250-a", then "250 b".
        const std::string_view line = text.substr(0, end);
        // A string_view has no terminating null, so the length is passed along with the pointer.
        std::fprintf(m_live, "%s %s %.*s\n", address.c_str(), direction, static_cast<int>(line.size()),
                     line.data());
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 2);
    }
    std::fflush(m_live);
}

// One line for each address, under the exchanger's: "  fd00:dead::25: timed out".
void DeliveryView::OnConnectReport(const ConnectReport& report) {
    if (m_attempts.empty()) {
        return;
    }
    // Marks the report as real; without it, a default ConnectReport could not be told from one
    // that a session delivered.
    m_attempts.back().connectTried = true;
    m_attempts.back().connect = report;
    if (!m_live) {
        return;
    }
    // With no address to list, the report as a whole gives the one line, so the live output does
    // not pass over the connect in silence.
    if (report.attempts.empty()) {
        std::fprintf(m_live, "  %s\n", PrintableText(DescribeConnectReport(report)).GetString());
    }
    for (const ConnectAttempt& attempt : report.attempts) {
        std::fprintf(m_live, "  %s\n", DescribeAttempt(attempt).c_str());
    }
    std::fflush(m_live);
}

void DeliveryView::OnConnected(const CString& address) {
    if (!m_attempts.empty()) {
        m_attempts.back().address = address.str();
    }
}

const ConnectReport* DeliveryView::LastConnectReport() const {
    // The pointer goes into m_attempts, so it holds only until the next BeginAttempt, which may
    // move the records.
    return m_attempts.empty() || !m_attempts.back().connectTried ? nullptr : &m_attempts.back().connect;
}

void DeliveryView::OnCommand(std::string_view line) {
    // Stays set until the next BeginAttempt, so every reply after QUIT is kept out of the record.
    m_quitSent = m_quitSent || line == "QUIT";
    Live("->", line);
}

// Shows only the size, so the message text does not fill the dialogue.
void DeliveryView::OnData(size_t bytes) {
    Live("->", "(message data: " + std::to_string(bytes) + " bytes)");
}

void DeliveryView::OnReply(std::string_view reply) {
    if (m_attempts.empty()) {
        return;
    }
    // Printed before the QUIT check, so the reply to QUIT still shows in the dialogue.
    Live("<-", reply);
    if (m_quitSent) {
        return;  // the outcome was decided by the reply before
    }
    ExchangerAttempt& attempt = m_attempts.back();
    // The code that counts is that of the reply's last line (RFC 5321 section 4.2.1).
    const size_t last = reply.rfind("\r\n");
    const std::string_view lastLine = last == std::string_view::npos ? reply : reply.substr(last + 2);
    // Copied to a string because atoi needs a terminating null. "250-mx\r\n250 SIZE" gives 250; a
    // last line under three bytes gives 0, which WriteJson writes as null.
    attempt.lastCode = lastLine.size() >= 3 ? std::atoi(std::string(lastLine.substr(0, 3)).c_str()) : 0;
    attempt.lastReply = std::string(reply);
}

void DeliveryView::OnCapabilities(const std::vector<std::string>& extensions) {
    Live("offers", JoinExtensions(extensions));
}

void DeliveryView::OnTls(const SmtpTlsFacts& tls) {
    Live("TLS:", DescribeTls(tls));
}

void DeliveryView::OnFinished(int result, const CString& error) {
    // A result of 0 is failure here; the error text of a session that succeeded is not kept.
    if (!m_attempts.empty() && !result) {
        m_attempts.back().error = error.str();
    }
}

const char* AttemptOutcome(const ExchangerAttempt& attempt) {
    if (attempt.accepted) {
        return "accepted";
    }
    // Only kRefused counts as "refused"; a lost connection or a timeout, for example, is "failed".
    return attempt.outcome.failure == SmtpFailure::kRefused ? "refused" : "failed";
}

namespace {

// A stable word for the step an attempt ended in, for scripts.
const char* StepId(SmtpStep step) {
    // Has no default, so a compiler can warn when a new step lacks a word. Scripts depend on these
    // words, so existing ones should not change.
    switch (step) {
        case SmtpStep::kNone:
            return "none";
        case SmtpStep::kParameters:
            return "parameters";
        case SmtpStep::kConnect:
            return "connect";
        case SmtpStep::kGreeting:
            return "greeting";
        case SmtpStep::kEhlo:
            return "ehlo";
        case SmtpStep::kHelo:
            return "helo";
        case SmtpStep::kStartTls:
            return "starttls";
        case SmtpStep::kAuth:
            return "auth";
        case SmtpStep::kMail:
            return "mail";
        case SmtpStep::kRcpt:
            return "rcpt";
        case SmtpStep::kData:
            return "data";
        case SmtpStep::kAttachment:
            return "attachment";
        case SmtpStep::kEndOfData:
            return "end-of-data";
    }
    return "";
}

// Stable words for the connect's end and each address's, for scripts.
const char* RaceEndId(ConnectRaceEnd end) {
    switch (end) {
        case ConnectRaceEnd::kConnected:
            return "connected";
        case ConnectRaceEnd::kBadHost:
            return "bad-host";
        case ConnectRaceEnd::kNoAddress:
            return "no-address";
        case ConnectRaceEnd::kAllFailed:
            return "all-failed";
        case ConnectRaceEnd::kTimedOut:
            return "timed-out";
        case ConnectRaceEnd::kCancelled:
            return "cancelled";
    }
    return "";
}

const char* AttemptEndId(ConnectAttemptEnd end) {
    switch (end) {
        case ConnectAttemptEnd::kNotTried:
            return "not-tried";
        case ConnectAttemptEnd::kConnected:
            return "connected";
        case ConnectAttemptEnd::kRefused:
            return "refused";
        case ConnectAttemptEnd::kUnreachable:
            return "unreachable";
        case ConnectAttemptEnd::kTimedOut:
            return "timed-out";
        case ConnectAttemptEnd::kNotNeeded:
            return "not-needed";
        case ConnectAttemptEnd::kCancelled:
            return "cancelled";
        case ConnectAttemptEnd::kFailed:
            return "failed";
    }
    return "";
}

// "connect": the race's end, null when no connect was made; "addresses": each address in race order.
void WriteConnectJson(JsonWriter& json, const ExchangerAttempt& attempt) {
    json.Key("connect");
    // The end is read only after a report came in; before that it would be just the default value.
    attempt.connectTried ? json.String(RaceEndId(attempt.connect.end)) : json.Null();
    json.Key("addresses").BeginArray();
    for (const ConnectAttempt& address : attempt.connect.attempts) {
        json.BeginObject().Key("address").String(address.text);
        json.Key("outcome").String(AttemptEndId(address.end)).Key("error");
        // error is a system error number, put into words by strerror; 0 means there is none to
        // tell.
        address.error ? json.String(std::strerror(address.error)) : json.Null();
        json.EndObject();
    }
    json.EndArray();
}

}  // namespace

// Writes a member, not a whole object, so the caller must have an object open. It changes nothing
// and can be called with no attempts, which gives an empty array.
void DeliveryView::WriteJson(JsonWriter& json) const {
    json.Key("exchangers").BeginArray();
    for (const ExchangerAttempt& attempt : m_attempts) {
        json.BeginObject().Key("name").String(attempt.name).Key("address");
        attempt.address.empty() ? json.Null() : json.String(attempt.address);
        json.Key("preference").Number(attempt.preference).Key("outcome").String(AttemptOutcome(attempt));
        json.Key("step").String(StepId(attempt.outcome.step)).Key("code");
        attempt.lastCode ? json.Number(attempt.lastCode) : json.Null();
        json.Key("reply").String(attempt.lastReply);
        // Same rule as LastConnectReport, applied to each record: DescribeFailure gets null when
        // no connect was made.
        const ConnectReport* connect = attempt.connectTried ? &attempt.connect : nullptr;
        json.Key("reason").String(attempt.accepted ? "" : DescribeFailure(attempt.outcome, connect).view());
        json.Key("kind").String(FailureKind(attempt.outcome)).Key("error").String(attempt.error);
        WriteConnectJson(json, attempt);
        json.Key("seconds").Fraction(attempt.seconds);
        WriteDialogueJson(json, attempt.outcome.dialogue);
        json.EndObject();
    }
    json.EndArray();
}
