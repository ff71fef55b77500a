// CSmtpSession: one SMTP client session carrying one message to one mail server over one connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/composition.h"
#include "mail/mail_message.h"
#include "mail/smtp_observer.h"
#include "mail/smtp_outcome.h"
#include "mail/smtpdata.h"
#include "mail/smtpreply.h"
#include "platform/arrays.h"
#include "platform/cstring.h"
#include "platform/socket.h"

// The longest command or block of message text that the session sends: the largest a buffer grown in
// steps of 1,024 bytes while it stays below 10 MiB can hold, less its terminating NUL (10,484,736 - 1).
inline constexpr int kSmtpCommandLimit = 10484735;

// Time limits of a session's waits, in milliseconds: RFC 5321 section 4.5.3.2's values, 60 s to connect.
struct SmtpTimeLimits {
    int connect = 60 * 1000;
    int greeting = 5 * 60 * 1000;
    int command = 5 * 60 * 1000;  // replies to HELO, AUTH, MAIL and RCPT
    int dataStart = 2 * 60 * 1000;
    int dataEnd = 10 * 60 * 1000;
    int sendBlock = 3 * 60 * 1000;  // a send that makes no progress
    int quit = 2 * 1000;            // the reply to QUIT: the outcome is known by then
};
inline constexpr SmtpTimeLimits kSmtpTimeLimits{};

class CSmtpSession {
  public:
    CSmtpSession();
    virtual ~CSmtpSession();
    CSmtpSession(const CSmtpSession&) = delete;
    CSmtpSession& operator=(const CSmtpSession&) = delete;

    // Delivers one message: 1 when the server accepted it, 0 with the failure in GetError(). Null texts
    // count as empty; attachments and extraRecipients may be null. Each call starts afresh: nothing of
    // an earlier message (its connection, charset, unread replies, error) carries over.
    int Send(const char* host, const char* user, const char* password, int auth, const char* from,
             const char* to, const char* fromDisplay, const char* toDisplay, const char* subject,
             const char* body, const char* charset, const CStringArray* attachments,
             const CStringArray* extraRecipients, int port);
    // The same for a message given by name; its body is shared, not copied.
    int Send(const MailMessage& message);

    // How the last Send ended: its step, the reply that ended it, and whether the message was accepted.
    const SmtpOutcome& GetOutcome() const { return m_outcome; }

    // The text of the last failure, one line for a one-line reply; never holds the password.
    const CString& GetError() const { return m_strError; }

    // Until set back to null, observer sees each command, reply and the size of the data.
    void SetObserver(ISmtpObserver* observer) { m_pObserver = observer; }

  private:
    void ResetForMessage();
    bool IsMessageComplete() const;
    std::string_view Body() const;
    int Connect();
    bool ReadWholeReply(int timeLimitMs, CString* reply);
    int ReadReply(const char* expected, int* code, int timeLimitMs);
    int CheckSendable(size_t length);
    int SendCommand(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int SendLine(std::string_view line, std::string_view shown);
    int WriteLine(std::string_view line, std::string_view shown);
    int SendBlock(std::string_view block);
    bool SendBytes(std::string_view bytes);
    int Deliver();
    void Quit();
    int Authenticate();
    int SendEnvelope();
    int ComposeMessageText();
    int SendHeaders();
    int SendTextPart();
    int SendBody(const TextPart& text);
    int SendAttachments();
    int SendAttachment(const char* path, bool last);
    int ReadAttachedFile(const char* path, DWORD size, std::unique_ptr<unsigned char[]>* bytes, UINT* count);
    int EndData();

    int Fail(const char* text);
    int FailHere(const char* text);  // a failure of ours, before the server saw anything of it
    int FailedHere();                // the same, its text already in m_strError
    void NoteSocketFailure(int limitMs);
    void NoteConnectFailure();
    bool HasUnsafeField() const;

    CStringArray m_arrRecipients;
    int m_bConnected = 0;
    CSocket m_socket;
    CStringArray m_arrAttachments;
    CString m_strHost;
    CString m_strUser;
    CString m_strPassword;
    CString m_strFrom;
    CString m_strTo;
    CString m_strFromDisplay;
    CString m_strToDisplay;
    CString m_strSubject;
    SharedText m_body;  // the message body, shared with the caller and read only
    int m_bAuth = 1;
    int m_nPort = 25;
    CString m_strCharset;  // the charset name given; the composition makes the parameters from it
    CString m_strError;
    CString m_strContentType;
    CString m_strBoundary;
    CString m_strPreamble;

    CString m_strLocalHost;      // the name given with HELO
    CString m_strLocalCharset;   // the MIME name of the process's code page
    CSmtpReplyBuffer m_replies;  // bytes received and not yet read as a reply
    ComposedMessage m_message;   // the header block and the text part, made before DATA
    CSmtpDataStream m_data;
    ISmtpObserver* m_pObserver = nullptr;
    SmtpOutcome m_outcome;
    bool m_bBetweenCommands = false;  // the last reply was read whole and no data is under way: QUIT may go

  protected:
    // A test session may shorten these; nothing else changes them.
    SmtpTimeLimits m_timeLimits = kSmtpTimeLimits;
};
