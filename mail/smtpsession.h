// CSmtpSession: one SMTP client session carrying one message to one mail server over one connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/composition.h"
#include "mail/mail_message.h"
#include "mail/smtp_capabilities.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_observer.h"
#include "mail/smtp_outcome.h"
#include "mail/smtpdata.h"
#include "mail/smtpreply.h"
#include "mail/tls_session.h"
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
    int sendBlock = 3 * 60 * 1000;     // a send that makes no progress
    int quit = 2 * 1000;               // the reply to QUIT: the outcome is known by then
    int tlsHandshake = 5 * 60 * 1000;  // after the 220 to STARTTLS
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
    // The command line's delivery with EHLO, and STARTTLS as dialogue asks: the extensions offered are
    // used (SIZE declared, 8BITMIME for an 8-bit body, SMTPUTF8 for an address that is not ASCII), and
    // AUTH LOGIN, when the message carries it, goes only inside TLS. A dialogue of HELO is Send's.
    int SendExtended(const MailMessage& message, const SmtpDialogue& dialogue);
    // Whether the server would take mail from message.from (empty: the null reverse-path "<>") to
    // message.to: the dialogue up to RCPT, then RSET and QUIT; never DATA. 1 when RCPT was answered
    // 250; the replies in GetOutcome().dialogue. Only the host, the addresses and the port are read.
    int CheckRecipient(const MailMessage& message, const SmtpDialogue& dialogue);

    // How the last Send ended: its step, the reply that ended it, and whether the message was accepted.
    const SmtpOutcome& GetOutcome() const { return m_outcome; }

    // The text of the last failure, one line for a one-line reply; never holds the password.
    const CString& GetError() const { return m_strError; }

    // Until set back to null, observer sees each command, reply and the size of the data.
    void SetObserver(ISmtpObserver* observer) { m_pObserver = observer; }

    // How the last connect went: each address of the server and how it fared.
    const ConnectReport& GetConnectReport() const { return m_socket.GetConnectReport(); }

  private:
    enum class Purpose { kDeliver, kCheck };

    int Run(const MailMessage& message, const SmtpDialogue& dialogue, Purpose purpose);
    void TakeMessage(const MailMessage& message);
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
    int SendMessageData();
    void ChooseHeloName();
    void SayAside(std::string_view command, int limitMs);
    void Quit();
    int Authenticate();
    int SendEnvelope();
    int SendMailFrom();
    int SendRcptTo(const CString& recipient);

    // The command line's dialogue (esmtp_dialogue.cpp).
    int Converse();
    int DeliverExtended();
    int CheckEnvelope();
    void Reset();
    int Introduce(bool insideTls);
    int StartTls();
    int Handshake();
    int HandshakeFailed(const TlsHandshakeResult& result);
    int FailBecause(SmtpFailure failure, const char* text);
    void NoteTls();
    SmtpVerdict LastVerdict() const;
    bool MustEncrypt() const;
    int AuthenticateInsideTls();
    int MayCarryMessage();
    bool NeedsSmtpUtf8() const;
    int NeedSmtpUtf8Offered();
    CString MailParameters() const;
    std::uint64_t MessageSize() const;
    int Receive(char* buffer, int size, int timeLimitMs);
    int TransportError() const;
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

    // The command line's dialogue; the Parts' Send leaves it at HELO with no TLS.
    SmtpDialogue m_dialogue;
    Purpose m_purpose = Purpose::kDeliver;
    CSmtpCapabilities m_capabilities;    // from the last reply to EHLO
    std::unique_ptr<CTlsSession> m_tls;  // while the session is encrypted: every byte goes through it
    bool m_bInClearAfterTls = false;  // the handshake never started: once more on a new connection, in clear
    bool m_bComposed = false;         // the message text is made (before MAIL when SIZE needs it)
    CString m_strLastReply;           // the last reply read whole

  protected:
    // A test session may shorten these; nothing else changes them.
    SmtpTimeLimits m_timeLimits = kSmtpTimeLimits;
};
