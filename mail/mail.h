// Mail delivery: the dispatch, the SMTP session with its message composition, Base64 and the text helpers.
#pragma once

#include "mail/base64.h"        // CBase64
#include "mail/maildispatch.h"  // SendMail, MailJob, MailJobProc, g_mailThreads, g_mailThreadsLock
#include "mail/smtpreply.h"     // CSmtpReplyBuffer: whole replies out of the received bytes
#include "mail/smtpsession.h"   // CSmtpSession, SmtpTimeLimits, kSmtpCommandLimit
#include "mail/textformat.h"    // FormatText, FormatDateTime, FormatSize
#include "mail/transparency.h"  // CTransparency: the leading-period rule of the message data
