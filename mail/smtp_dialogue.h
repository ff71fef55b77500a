// The command line's dialogue beyond HELO: what it asks of a session (EHLO, STARTTLS and how much TLS
// it demands) and what such a session learnt of the server on its way (its greeting, its extensions,
// the TLS it made and the certificate's verdict, the replies to MAIL and RCPT). The dialog never asks
// for it: it speaks HELO with no TLS.
#pragma once

#include <string>
#include <vector>

#include "mail/tls_session.h"
#include "platform/cstring.h"

enum class SmtpTlsMode {
    kNone,
    kOpportunistic,  // STARTTLS when offered; RFC 7435: an unverified certificate is reported and used
    kRequired,       // the envelope never goes in the clear, and the certificate must verify
};

struct SmtpDialogue {
    bool ehlo = false;  // EHLO, HELO after a 5xx to it; implied by any TLS
    SmtpTlsMode tls = SmtpTlsMode::kNone;

    bool IsExtended() const { return ehlo || tls != SmtpTlsMode::kNone; }
};

// One command's reply as a report shows it; code 0 when the command got none.
struct SmtpVerdict {
    int code = 0;
    CString reply;
};

// How STARTTLS went.
struct SmtpTlsFacts {
    bool tried = false;        // STARTTLS was sent and answered 220, so a handshake began
    bool established = false;  // the session went on encrypted
    std::string error;         // why not: not offered, refused, the handshake's failure
    TlsVerdict verdict;        // as far as the handshake got
};

struct SmtpDialogueFacts {
    CString greeting;                       // the reply to the connection, "" before one came
    bool ehlo = false;                      // EHLO was answered 250, and the extensions are its
    std::vector<std::string> capabilities;  // those of the last reply to EHLO (inside TLS: the second)
    bool tlsWanted = false;                 // TLS was asked for
    SmtpTlsFacts tls;
    SmtpVerdict mail;  // a recipient check's: the replies to MAIL and to RCPT
    SmtpVerdict rcpt;
    unsigned long long declaredSize = 0;  // SIZE given with MAIL, 0 when none
    unsigned long long sizeLimit = 0;     // the server's SIZE, 0 when it named none
    std::string missing;                  // kNotOffered: what the server lacks, "SMTPUTF8, which ..."
};
