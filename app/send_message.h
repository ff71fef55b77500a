// What the Send command makes of the To and From texts, the order in which it tries exchangers, one
// attempt, and its boxes; shared with the command line's send so that both deliver the same message the
// same way.
#pragma once

#include <functional>

#include "dns/mx_record.h"
#include "mail/mail_message.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_outcome.h"
#include "platform/arrays.h"
#include "platform/cstring.h"

// The boxes the Send command ends with, and the one a recipient address without a domain gets.
inline constexpr const char* kIllegalAddressMessage = "E-Mail address is illegal.";
inline constexpr const char* kSentMessage = "Send E-Mail successfully.";
inline constexpr const char* kNotSentMessage = "Send E-Mail failed.";
// "Parse email (domain) MX host failed."
CString LookupFailedMessage(const CString& domain);

// The byte position just past the first "@" of the recipient address, when a byte stands before that
// "@" and another after it; -1 otherwise. The "@" is found character by character in the process's
// code page, so the second byte of a double-byte character is never taken for it.
int RecipientDomainStart(const CString& to);

// address as MAIL FROM or RCPT TO and its header line carry it (OutgoingAddressProblem): an
// international domain in A-labels, ASCII byte for byte; the empty text, which the session refuses
// before it connects, for one that cannot go out.
CString OutgoingForm(const CString& address);

// The From and To header values and the subject of a message from from to to.
struct MessageForms {
    CString fromDisplay;  // "\"{computer name}\" <{from}>"
    CString toDisplay;    // "\"Torvane\" <{to}>"
    CString subject;      // "[{computer name}] - Test [{application name}]"
};
MessageForms ComposeMessageForms(const CString& to, const CString& from);

// The message of one Send command, the same for each exchanger it tries.
struct OutgoingMessage {
    CString to;
    CString from;
    MessageForms forms;
    SharedText body;  // read once, never copied on its way to the wire
    CStringArray attachments;
    int port = 25;
    CString heloName;       // empty: this host's own name
    SmtpDialogue dialogue;  // the command line's EHLO and STARTTLS; the dialog leaves it at HELO
    CString user;           // AUTH LOGIN, only ever inside TLS; empty: none
    CString password;
};

// One delivery attempt of message to host, inline: 1 when host accepted it. How it ended goes to
// outcome when that is not null.
int SendMessageToHost(const char* host, const OutgoingMessage& message, SmtpOutcome* outcome);

// Index of the record to try next: the lowest preference, the earliest of equals; -1 when empty.
int FindPreferredMx(const MxRecordArray* records);

// Takes the records out in order of preference and calls attempt with each, until one accepts the
// message (then 1) or refuses it permanently (then 0, the others untried: the domain has answered), or
// the user cancels an attempt (then 0, the others untried); 0 once every record was tried. Each record
// is tried once, with no pause between.
int TryExchangersInOrder(MxRecordArray& records, const std::function<SmtpOutcome(const MxRecord&)>& attempt);
