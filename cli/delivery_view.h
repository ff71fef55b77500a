// The course of a delivery as the command line shows it: for each exchanger tried, its dialogue as it
// happens (--verbose) and what came of it (--json), heard from the SMTP sessions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "dns/mx_record.h"
#include "mail/smtp_observer.h"

struct ExchangerAttempt {
    std::string name;     // the exchanger as the lookup gave it (or --server)
    std::string address;  // the address connected to; "" when no connection was made
    int preference = 0;
    bool accepted = false;
    int lastCode = 0;       // of the last reply received, 0 when none came
    std::string lastReply;  // its text
    std::string error;      // why the session failed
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
    void EndAttempt(int result);

    void OnConnected(const CString& address) override;
    void OnCommand(std::string_view line) override;
    void OnData(size_t bytes) override;
    void OnReply(std::string_view reply) override;
    void OnFinished(int result, const CString& error) override;

    // "exchangers": [{"name", "address", "preference", "outcome", "code", "reply", "error", "seconds"}].
    void WriteJson(JsonWriter& json) const;

  private:
    void Live(const char* direction, std::string_view text);

    std::FILE* m_live;
    std::vector<ExchangerAttempt> m_attempts;
    double m_start = 0;
    bool m_quitSent = false;  // replies after QUIT are shown, not taken as the attempt's last
};

// "accepted", "refused" (a reply with another code ended it), or "failed" (no reply to judge).
const char* AttemptOutcome(const ExchangerAttempt& attempt);
