// SendMail: the one entry point for delivering a message, inline or on a delivery thread of its own.
#pragma once

#include "mail/mail_message.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_outcome.h"
#include "platform/arrays.h"
#include "platform/cstring.h"
#include "platform/thread.h"

// One message's parameters, copied (the body shared, read only), on their way from SendMail to
// MailJobProc.
struct MailJob {
    MailMessage message;
    SmtpDialogue dialogue;  // beyond HELO: the command line's EHLO and STARTTLS; none from the dialog
    SmtpOutcome* outcome = nullptr;  // inline run: receives how the attempt ended
    HANDLE thread = nullptr;         // null for an inline run
};

// Refuses the call (box "Parameter error !", result 0) when host, subject or body is null or empty.
// Inline (async 0): the delivery result, 1 accepted. Otherwise 1 once the delivery thread is started.
// Null texts count as empty and null lists as empty; everything is copied before the call returns.
int SendMail(int async, const char* host, const char* user, const char* password, int auth, const char* from,
             const char* to, const char* fromDisplay, const char* toDisplay, const char* subject,
             const char* body, const char* charset, const CStringArray* attachments,
             const CStringArray* extraRecipients, int port);

// The same for a message given by name: its texts are copied, its body shared, not copied. Inline, the
// session's outcome goes to outcome when it is not null; a delivery on a thread reports none. A dialogue
// that asks for more than HELO goes through CSmtpSession::SendExtended.
int SendMail(int async, const MailMessage& message, SmtpOutcome* outcome = nullptr,
             const SmtpDialogue& dialogue = SmtpDialogue());

// Delivers the job with one CSmtpSession, frees it and returns the result (1 or 0); a thread start routine.
DWORD MailJobProc(void* job);

// Handles of the delivery threads that have started and not yet come back from their session, in order
// of start; every access holds g_mailThreadsLock. At exit the program waits for these threads.
extern CPtrArray g_mailThreads;
extern CCriticalSection g_mailThreadsLock;
