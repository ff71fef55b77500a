// How one delivery attempt ended, beside its 1 or 0: the step it reached, what ended it there, the
// reply that did and the address it spoke to, so that a caller can tell a refusal of the message itself
// from a failure of this one exchanger, and tell the user why.
#pragma once

#include "mail/smtp_dialogue.h"
#include "platform/cstring.h"

// The steps of one attempt, in the order of the dialogue (RFC 5321 section 3.3).
enum class SmtpStep {
    kNone,        // nothing was tried
    kParameters,  // refused before connecting: a text missing, or one holding a line break
    kConnect,     // the name lookup and the connection
    kGreeting,
    kEhlo,  // the command line's EHLO, and EHLO again inside TLS
    kHelo,
    kStartTls,
    kAuth,
    kMail,
    kRcpt,  // the recipient and each further recipient
    kData,  // the DATA command, then the header block and the text part
    kAttachment,
    kEndOfData,  // the final "." and the reply to it
};

// What ended an attempt that was not accepted.
enum class SmtpFailure {
    kNone,        // accepted, or not tried
    kRefused,     // a reply of 4xx or 5xx
    kUnexpected,  // a well-formed reply of another code than the step's
    kMalformed,   // a reply with no code to judge, or longer than a reply may be
    kLocal,       // refused here, before the server could see it: a text missing or unsafe, a message
                  // too big, an attachment that cannot be read
    kLookup,      // the exchanger's name does not resolve
    kConnect,     // no connection could be made
    kClosed,      // the server closed the connection
    kTimedOut,    // the step's wait passed
    kNetwork,     // the connection failed under way
    kCancelled,   // the user ended the wait
    kNoStartTls,  // TLS was demanded and the server does not offer STARTTLS
    kTls,         // the TLS handshake failed, or the certificate did not verify where it must
    kTooBig,      // larger than the limit the server announced with SIZE (RFC 1870)
    kNotOffered,  // the message needs an extension the server does not offer (SMTPUTF8, AUTH LOGIN)
};

struct SmtpOutcome {
    SmtpStep step = SmtpStep::kNone;  // the step the attempt ended in (kEndOfData when accepted)
    int replyCode = 0;                // of the reply that ended it; 0 when no reply was judged
    bool accepted = false;
    SmtpFailure failure = SmtpFailure::kNone;
    int systemError = 0;         // kConnect, kNetwork: errno; kLookup: getaddrinfo's code
    int waitMs = 0;              // kTimedOut: the time limit that passed
    CString address;             // the address connected to, or the last one tried; "" before any
    CString reply;               // the reply that ended it, its lines joined by CR LF
    CString error;               // the session's own failure text
    SmtpDialogueFacts dialogue;  // what the command line's dialogue learnt; empty for HELO's

    // A 5xx reply (RFC 5321 section 4.2.1): this exchanger will not take the message as it stands.
    // Every other failure (no connection, no readable reply, a 4xx) is temporary.
    bool IsPermanent() const { return !accepted && replyCode >= 500 && replyCode <= 599; }
    // A 4xx reply: try again later.
    bool IsTemporaryRefusal() const { return !accepted && replyCode >= 400 && replyCode <= 499; }

    // A permanent refusal of the message itself (MAIL, RCPT, DATA or the end of the data): the domain's
    // answer, which another of its exchangers is not to be asked to overturn.
    bool EndsDelivery() const {
        return IsPermanent() && (step == SmtpStep::kMail || step == SmtpStep::kRcpt ||
                                 step == SmtpStep::kData || step == SmtpStep::kEndOfData);
    }
};
