// Hears the SMTP dialogue of the sessions on one thread as it happens, for those who show it (the
// command line's transcript). Secrets never reach it: the AUTH LOGIN lines come as placeholders, the
// message data as a byte count.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cstring.h"

class ISmtpObserver {
  public:
    virtual ~ISmtpObserver() = default;
    // The connection is open: host as given, address the peer's dotted IPv4 address.
    virtual void OnConnected(const CString& host, const CString& address) = 0;
    // A command line as sent, without its CR LF.
    virtual void OnCommand(std::string_view line) = 0;
    // The message data went out: its length in bytes, as sent (after the line-end and period rules).
    virtual void OnData(size_t bytes) = 0;
    // A whole reply as received, its lines joined by CR LF, without the last CR LF.
    virtual void OnReply(std::string_view reply) = 0;
    // The session ended: 1 when the server accepted the message, else 0 with the failure's text.
    virtual void OnFinished(int result, const CString& error) = 0;
};

// The observer of the sessions that run on the calling thread (not owned); null for none.
void SetSmtpObserver(ISmtpObserver* observer);
ISmtpObserver* GetSmtpObserver();
