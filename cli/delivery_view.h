// The course of a delivery as the command line shows it: for each exchanger tried, its dialogue as it
// happens (--verbose) and what came of it (--json), heard from the SMTP sessions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "dns/mx_record.h"
#include "mail/smtp_observer.h"
#include "mail/smtp_outcome.h"

struct ExchangerAttempt {
    std::string name;     // the exchanger as the lookup gave it (or --server)
    std::string address;  // the address connected to; "" when no connection was made
    int preference = 0;
    bool accepted = false;
    int lastCode = 0;       // of the last reply received, 0 when none came
    std::string lastReply;  // its text
    std::string error;      // the session's failure text
    SmtpOutcome outcome;    // how the attempt ended
    bool connectTried = false;
    ConnectReport connect;  // each address of the exchanger and how it fared, once connectTried
    double seconds = 0;
};

class DeliveryView final : public ISmtpObserver {
  public:
    // With live set, the dialogue is printed on it as it happens.
    explicit DeliveryView(std::FILE* live = nullptr);
    ~DeliveryView() override;
    DeliveryView(const DeliveryView&) = delete;
    DeliveryView& operator=(const DeliveryView&) = delete;

    // Around one SendMail call.
    void BeginAttempt(const MxRecord& exchanger);
    void EndAttempt(const SmtpOutcome& outcome);

    void OnConnectReport(const ConnectReport& report) override;
    void OnConnected(const CString& address) override;
    void OnCommand(std::string_view line) override;
    void OnData(size_t bytes) override;
    void OnReply(std::string_view reply) override;
    void OnCapabilities(const std::vector<std::string>& extensions) override;
    void OnTls(const SmtpTlsFacts& tls) override;
    void OnFinished(int result, const CString& error) override;

    // The connect report of the last attempt, null when it made no connect.
    const ConnectReport* LastConnectReport() const;

    // "exchangers": [{"name", "address", "preference", "outcome", "step", "code", "reply", "reason",
    // "kind", "error", "connect", "addresses": [{"address", "outcome", "error"}], "seconds", "ehlo",
    // "capabilities", "tls"}].
    void WriteJson(JsonWriter& json) const;

  private:
    void Live(const char* direction, std::string_view text);

    std::FILE* m_live;
    std::vector<ExchangerAttempt> m_attempts;
    double m_start = 0;
    bool m_quitSent = false;  // replies after QUIT are shown, not taken as the attempt's last
};

// "accepted", "refused" (a 4xx or 5xx reply ended it), or "failed" (anything else).
const char* AttemptOutcome(const ExchangerAttempt& attempt);
