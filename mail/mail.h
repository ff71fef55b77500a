// Mail delivery: the dispatch, the SMTP session with its message composition, Base64 and the text helpers.
#pragma once

#include "mail/attachment.h"     // QueryFileSize, the attachment part header and its Base64 lines
#include "mail/base64.h"         // CBase64
#include "mail/composition.h"    // ComposeMessage: the header block and text part from the fields and a time
#include "mail/maildispatch.h"   // SendMail, MailJob, MailJobProc, g_mailThreads, g_mailThreadsLock
#include "mail/smtp_observer.h"  // ISmtpObserver, SetDeliveryObserver: the dialogue for a transcript
#include "mail/smtpdata.h"       // CSmtpDataStream: the message data on its way to the peer
#include "mail/smtpreply.h"      // CSmtpReplyBuffer, ReplyCode: whole replies out of the received bytes
#include "mail/smtpsession.h"    // CSmtpSession, SmtpTimeLimits, kSmtpCommandLimit
#include "mail/textformat.h"     // FormatText, FormatDateTime, FormatSize
#include "mail/tls_session.h"    // CTlsSession: TLS after STARTTLS, with the certificate's verdict
#include "mail/transparency.h"   // CTransparency: CR LF line ends and the leading-period rule of the data
