/*
 * Packs the separate arguments of a delivery call into one message that owns its data; heloName is
 * not among them and stays empty, which selects this host's own name.
 */
#include "mail/mail_message.h"

MailMessage MailMessageOf(const char* host, const char* user, const char* password, int auth,
                          const char* from, const char* to, const char* fromDisplay, const char* toDisplay,
                          const char* subject, const char* body, const char* charset,
                          const CStringArray* attachments, const CStringArray* extraRecipients, int port) {
    MailMessage message;
    message.host = host;
    message.user = user;
    message.password = password;
    message.auth = auth;
    message.from = from;
    message.to = to;
    message.fromDisplay = fromDisplay;
    message.toDisplay = toDisplay;
    message.subject = subject;
    // The text is copied once here, into a temporary that ShareText moves; later copies of the
    // message share that buffer.
    message.body = ShareText(body);
    message.charset = charset;
    if (attachments) {
        message.attachments.Append(*attachments);
    }
    if (extraRecipients) {
        message.extraRecipients.Append(*extraRecipients);
    }
    message.port = port;
    return message;
}
