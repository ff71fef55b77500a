// Sees an SMTP session's dialogue as it happens, for a transcript (the command line's --verbose and
// --json). Secrets never reach it: the AUTH LOGIN lines come as placeholders, the message data as a
// byte count. Called on the session's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp_dialogue.h"
#include "platform/connect_race.h"
#include "platform/cstring.h"

class ISmtpObserver {
  public:
    virtual ~ISmtpObserver() = default;
    // The connect has ended, connected or not: each address of the host and how it fared.
    virtual void OnConnectReport(const ConnectReport& /*report*/) {}
    // The connection is open: the peer's address, dotted for IPv4, RFC 5952 text for IPv6.
    virtual void OnConnected(const CString& /*address*/) {}
    // A command as sent, without its CR LF. The two AUTH LOGIN lines come as "(user name)" and
    // "(password)": their Base64 is never shown.
    virtual void OnCommand(std::string_view /*line*/) {}
    // A whole reply as received, without its last line break.
    virtual void OnReply(std::string_view /*reply*/) {}
    // The message data once it has all been sent: its size on the wire, the final "." included.
    virtual void OnData(size_t /*bytes*/) {}
    // The command line's dialogue: the extensions of a reply to EHLO ("SIZE 10240000", "STARTTLS").
    virtual void OnCapabilities(const std::vector<std::string>& /*extensions*/) {}
    // TLS was asked for: how STARTTLS went (not offered, refused, the handshake and its verdict).
    virtual void OnTls(const SmtpTlsFacts& /*tls*/) {}
    // The session's Send ended: 1 when the server accepted the message, else 0 with the failure's text.
    virtual void OnFinished(int /*result*/, const CString& /*error*/) {}
};

// The observer that MailJobProc gives the sessions it makes on the calling thread (not owned); null
// for none. Per thread: a delivery on a thread of its own is not heard by the one that started it.
void SetDeliveryObserver(ISmtpObserver* observer);
ISmtpObserver* GetDeliveryObserver();
