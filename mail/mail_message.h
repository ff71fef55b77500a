// One message by named fields, for this program's own callers of SendMail and CSmtpSession::Send:
// the body is held shared and read-only, so a large one crosses from the caller to the wire uncopied.
#pragma once

#include <memory>

#include "platform/arrays.h"
#include "platform/cstring.h"

using SharedText = std::shared_ptr<const CString>;

// The text, moved into a shared read-only buffer.
inline SharedText ShareText(CString text) {
    return std::make_shared<const CString>(std::move(text));
}

struct MailMessage;

// The parameters of SendMail and CSmtpSession::Send, in their order, copied into one message: a null
// text as the empty text, a null list as the empty list.
MailMessage MailMessageOf(const char* host, const char* user, const char* password, int auth,
                          const char* from, const char* to, const char* fromDisplay, const char* toDisplay,
                          const char* subject, const char* body, const char* charset,
                          const CStringArray* attachments, const CStringArray* extraRecipients, int port);

struct MailMessage {
    CString host;  // the mail server: a host name or a dotted address
    CString user;  // for AUTH LOGIN
    CString password;
    int auth = 0;
    CString from;  // envelope sender
    CString to;    // envelope recipient
    CString fromDisplay;
    CString toDisplay;
    CString subject;
    SharedText body;  // null counts as the empty text
    CString charset;  // the body's charset name; empty: the process code page's, when one is needed
    CStringArray attachments;
    CStringArray extraRecipients;
    int port = 25;
    CString heloName;  // the name given with HELO; empty: this host's own (see helo_name.h)
};
