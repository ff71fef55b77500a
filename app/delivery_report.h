// Why a Send command did not deliver, in words: for each exchanger tried, what it answered or what
// failed, at which step. The command line prints the most preferred one's reason in one line; the
// dialog lists them all as the detail of its box. A well-formed refusal reads "refused", whatever the
// session's own error text says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dns/mx_record.h"
#include "dns/resolve_mx.h"
#include "mail/smtp_outcome.h"
#include "platform/connect_race.h"
#include "platform/cstring.h"

// text with every control byte written out ("\r", "\n", "\t", "\x01"), so that a server's reply or a
// user's argument cannot move a terminal's cursor or forge a line; at most limit bytes of text are
// shown, a longer one ends in "...".
CString PrintableText(std::string_view text, size_t limit = 300);

// What the exchanger did, after its name: "refused RCPT TO: 550 5.1.1 unknown user", "could not be
// reached at 198.18.0.11: Connection refused", "did not answer MAIL FROM within 300 s". With the
// connect's report, a connect that raced several addresses names each: "could not be reached:
// fd00::25: refused (Connection refused); 198.18.0.25: timed out".
CString DescribeFailure(const SmtpOutcome& outcome, const ConnectReport* connect = nullptr);
// "permanent" for a 5xx refusal, and for a message this exchanger cannot take (over its SIZE, or needing
// an extension it lacks); "temporary" for a 4xx and for every failure of the connection or of TLS (RFC
// 5321 section 4.2.1: try again later); "" when the attempt was accepted, cancelled or never left here.
const char* FailureKind(const SmtpOutcome& outcome);

struct ExchangerResult {
    CString name;  // the exchanger as the lookup gave it (or the one server named)
    int preference = 0;
    SmtpOutcome outcome;
    std::string addressesRaced;  // each address and how it fared, when the connect raced several
};

class CDeliveryReport {
  public:
    // connect, when given, is the attempt's connect report (see DescribeFailure).
    void Add(const MxRecord& exchanger, const SmtpOutcome& outcome, const ConnectReport* connect = nullptr);
    const std::vector<ExchangerResult>& Attempts() const { return m_attempts; }

    // The first exchanger's reason, "mx1.example.test refused RCPT TO: 550 5.1.1 unknown user", then
    // "; and N more, " and more when others were tried too; "" when none was.
    CString Summary(const char* more) const;
    // One line per exchanger, in the order tried: "mx1.example.test (198.18.0.11): refused RCPT TO: 550
    // 5.1.1 unknown user (permanent)".
    CString Details() const;
    // Some exchanger refused for now (4xx) and none that answered refused for good: try again later.
    bool OnlyRefusedForNow() const;
    // The last attempt was cut short by the user.
    bool WasCancelled() const;

  private:
    std::vector<ExchangerResult> m_attempts;
};

// Why a query of the lookup ended: "silent: no reply within 5 seconds", "the server answered with an
// error: RCODE 2 (SERVFAIL)".
std::string DescribeQuery(const MxLookupStep& step);

// The course of an MX lookup, for the detail of its failure: one line per DNS server asked.
class CLookupReport final : public IMxLookupTrace {
  public:
    void OnServerAsked(const MxLookupStep& step) override;
    // "198.18.0.1 (eth0): silent: no reply within 5 seconds", one line each; the empty text when no
    // DNS server was asked.
    CString Details() const;
    bool WasCancelled() const { return m_bCancelled; }

  private:
    CString m_strLines;
    bool m_bCancelled = false;
};
