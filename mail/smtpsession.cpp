#include "mail/smtpsession.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mail/attachment.h"
#include "mail/base64.h"
#include "mail/helo_name.h"
#include "mail/message_id.h"
#include "mail/text_encoding.h"
#include "mail/textformat.h"
#include "platform/datetime.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;

// RFC 5321 section 4.1.3: the address literal of the connection's local address ("[198.18.0.2]").
CString AddressLiteral(CSocket& socket) {
    CString address;
    UINT port = 0;
    return socket.GetSockName(address, port) ? HeloAddressLiteral(address.view()) : CString();
}

// A CR or LF would end the command or header line early and let the rest be read as a new one.
bool HoldsLineBreakOrNul(const CString& text) {
    return text.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

CSmtpSession::CSmtpSession()
    : m_strContentType("multipart/mixed"),
      m_strBoundary(kMimeBoundary),
      m_strPreamble(kMimePreamble),
      m_data([this](std::string_view bytes) { return SendBytes(bytes); }) {}

CSmtpSession::~CSmtpSession() = default;

int CSmtpSession::Fail(const char* text) {
    m_strError = text;
    return 0;
}

int CSmtpSession::FailHere(const char* text) {
    Fail(text);
    return FailedHere();
}

int CSmtpSession::FailedHere() {
    m_outcome.failure = SmtpFailure::kLocal;
    return 0;
}

// Why the socket's last call failed, for the outcome: a wait that passed (limitMs) or was cancelled,
// else the connection's error.
void CSmtpSession::NoteSocketFailure(int limitMs) {
    const int error = TransportError();
    if (error == ECANCELED) {
        m_outcome.failure = SmtpFailure::kCancelled;
    } else if (error == ETIMEDOUT) {
        m_outcome.failure = SmtpFailure::kTimedOut;
        m_outcome.waitMs = limitMs;
    } else {
        m_outcome.failure = SmtpFailure::kNetwork;
        m_outcome.systemError = error;
    }
}

void CSmtpSession::ResetForMessage() {
    m_arrRecipients.RemoveAll();
    m_bConnected = 0;
    m_tls.reset();
    m_socket.Close();
    m_arrAttachments.RemoveAll();
    m_strCharset.Empty();
    m_strError.Empty();
    m_strContentType = "multipart/mixed";
    m_strLocalHost.Empty();
    m_replies.Clear();
    m_message = ComposedMessage();
    m_outcome = SmtpOutcome();
    m_bBetweenCommands = false;
    m_capabilities.Clear();
    m_bInClearAfterTls = false;
    m_bComposed = false;
    m_strLastReply.Empty();
}

std::string_view CSmtpSession::Body() const {
    return m_body ? m_body->view() : std::string_view();
}

bool CSmtpSession::IsMessageComplete() const {
    if (m_purpose == Purpose::kCheck) {  // no message: a server and a recipient to ask about
        return !m_strHost.IsEmpty() && !m_strTo.IsEmpty();
    }
    return !m_strHost.IsEmpty() && !(m_bAuth && m_strUser.IsEmpty()) && !m_strFrom.IsEmpty() &&
           !m_strTo.IsEmpty() && !m_strFromDisplay.IsEmpty() && !m_strToDisplay.IsEmpty() &&
           !m_strSubject.IsEmpty() && !Body().empty();
}

bool CSmtpSession::HasUnsafeField() const {
    for (const CString* text : {&m_strFrom, &m_strTo, &m_strFromDisplay, &m_strToDisplay, &m_strSubject,
                                &m_strUser, &m_strLocalHost, &m_strCharset}) {
        if (HoldsLineBreakOrNul(*text)) {
            return true;
        }
    }
    for (const CString& recipient : m_arrRecipients) {
        if (HoldsLineBreakOrNul(recipient)) {
            return true;
        }
    }
    return false;
}

int CSmtpSession::Send(const char* host, const char* user, const char* password, int auth, const char* from,
                       const char* to, const char* fromDisplay, const char* toDisplay, const char* subject,
                       const char* body, const char* charset, const CStringArray* attachments,
                       const CStringArray* extraRecipients, int port) {
    return Send(MailMessageOf(host, user, password, auth, from, to, fromDisplay, toDisplay, subject, body,
                              charset, attachments, extraRecipients, port));
}

int CSmtpSession::Send(const MailMessage& message) {
    return Run(message, SmtpDialogue(), Purpose::kDeliver);
}

int CSmtpSession::SendExtended(const MailMessage& message, const SmtpDialogue& dialogue) {
    return Run(message, dialogue, Purpose::kDeliver);
}

int CSmtpSession::CheckRecipient(const MailMessage& message, const SmtpDialogue& dialogue) {
    MailMessage envelope;  // nothing of a message but its envelope
    envelope.host = message.host;
    envelope.from = message.from;
    envelope.to = message.to;
    envelope.port = message.port;
    envelope.heloName = message.heloName;
    SmtpDialogue asked = dialogue;
    asked.ehlo = true;
    return Run(envelope, asked, Purpose::kCheck);
}

void CSmtpSession::TakeMessage(const MailMessage& message) {
    m_strHost = message.host;
    m_strUser = message.user;
    m_strPassword = message.password;
    m_bAuth = message.auth;
    m_strFrom = message.from;
    m_strTo = message.to;
    m_strFromDisplay = message.fromDisplay;
    m_strToDisplay = message.toDisplay;
    m_strSubject = message.subject;
    m_body = message.body;
    m_nPort = message.port;
    m_strCharset = message.charset;
    m_arrAttachments.Append(message.attachments);
    if (m_arrAttachments.GetSize() == 0) {
        m_strContentType = "text/plain";
    }
    m_arrRecipients.Append(message.extraRecipients);
    // Every text that goes into a command or a header line, the HELO name among them, holds no line break.
    m_strLocalHost = message.heloName.IsEmpty() ? LocalHeloName() : message.heloName;
    m_strLocalCharset = ProcessMimeCharset();
}

int CSmtpSession::Run(const MailMessage& message, const SmtpDialogue& dialogue, Purpose purpose) {
    ResetForMessage();
    m_dialogue = dialogue;
    m_dialogue.ehlo = dialogue.IsExtended();  // TLS needs EHLO
    m_purpose = purpose;
    TakeMessage(message);
    int result = 0;
    m_outcome.step = SmtpStep::kParameters;
    if (!IsMessageComplete() || HasUnsafeField()) {
        result = FailHere("Parameter Error!");
    } else {
        result = m_dialogue.IsExtended() ? Converse() : Connect() && Deliver() ? 1 : 0;
    }
    m_outcome.accepted = result != 0;
    if (result) {
        m_outcome.failure = SmtpFailure::kNone;
    }
    Quit();
    m_outcome.error = m_strError;
    if (m_pObserver) {
        m_pObserver->OnFinished(result, m_strError);
    }
    return result;
}

void CSmtpSession::NoteConnectFailure() {
    if (m_socket.GetLookupError() != 0) {
        m_outcome.failure = SmtpFailure::kLookup;
        m_outcome.systemError = m_socket.GetLookupError();
        return;
    }
    m_outcome.address = m_socket.GetConnectAddress();
    NoteSocketFailure(m_timeLimits.connect);
    if (m_outcome.failure != SmtpFailure::kCancelled) {
        m_outcome.failure = SmtpFailure::kConnect;  // a connect that timed out keeps its limit
        m_outcome.systemError = m_socket.GetLastError();
    }
}

int CSmtpSession::Connect() {
    m_outcome.step = SmtpStep::kConnect;
    if (!m_socket.Create(0, 1, 63, nullptr)) {
        NoteSocketFailure(0);
        return Fail("Create socket failed!");
    }
    const BOOL connected = m_socket.Connect(m_strHost, static_cast<UINT>(m_nPort), m_timeLimits.connect);
    if (m_pObserver) {
        m_pObserver->OnConnectReport(m_socket.GetConnectReport());
    }
    if (!connected) {
        NoteConnectFailure();
        m_strError.Format("Connect to [ %s ] failed", m_strHost.GetString());
        return 0;
    }
    CString peer;
    UINT peerPort = 0;
    m_outcome.address = m_socket.GetConnectAddress();
    if (m_pObserver && m_socket.GetPeerName(peer, peerPort)) {
        m_pObserver->OnConnected(peer);
    }
    m_outcome.step = SmtpStep::kGreeting;
    if (!ReadReply("220", nullptr, m_timeLimits.greeting)) {
        return 0;
    }
    m_bConnected = 1;
    return 1;
}

// Bytes are gathered until the reply's last line is complete, within the time limit and the size cap;
// false when the connection fails, closes or stays silent first.
bool CSmtpSession::ReadWholeReply(int timeLimitMs, CString* reply) {
    m_bBetweenCommands = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    int length = 0;
    while ((length = m_replies.CompleteReplyLength()) == 0) {
        if (m_replies.GetLength() > CSmtpReplyBuffer::kMaxReplyBytes) {
            m_outcome.failure = SmtpFailure::kMalformed;
            return false;
        }
        char buffer[1024];
        const int received = Receive(buffer, sizeof buffer, MillisecondsLeft(deadline));
        if (received == 0) {
            m_outcome.failure = SmtpFailure::kClosed;
            return false;
        }
        if (received < 0) {
            NoteSocketFailure(timeLimitMs);
            return false;
        }
        m_replies.Append(buffer, received);
    }
    if (length > CSmtpReplyBuffer::kMaxReplyBytes) {
        m_outcome.failure = SmtpFailure::kMalformed;
        return false;
    }
    *reply = m_replies.Take(length);
    if (m_pObserver) {
        m_pObserver->OnReply(ReplyText(reply->view()));
    }
    m_bBetweenCommands = true;
    return true;
}

int CSmtpSession::ReadReply(const char* expected, int* code, int timeLimitMs) {
    if (!expected || !*expected) {
        return 0;
    }
    CString reply;
    if (!ReadWholeReply(timeLimitMs, &reply)) {
        return Fail("Receive TCP data failed");
    }
    m_strLastReply = reply;
    const std::string_view replyCode = ReplyCode(reply.view());
    const int value = replyCode.empty() ? 0 : std::atoi(CString(replyCode));
    if (code) {
        *code = value;
    }
    if (!replyCode.empty() && replyCode == expected) {
        return 1;
    }
    m_outcome.replyCode = value;  // a refusal, or 0 for a reply without a code to judge
    m_outcome.reply = ReplyText(reply.view());
    m_outcome.failure = replyCode.empty()              ? SmtpFailure::kMalformed
                        : value >= 400 && value <= 599 ? SmtpFailure::kRefused
                                                       : SmtpFailure::kUnexpected;
    const std::string_view text = ReplyText(reply.view()).substr(0, 1024);
    m_strError.Format("Received invalid response  : %.*s", static_cast<int>(text.size()), text.data());
    return 0;
}

// Inside TLS every byte goes through it; before, straight onto the connection.
int CSmtpSession::Receive(char* buffer, int size, int timeLimitMs) {
    return m_tls ? m_tls->Receive(buffer, size, timeLimitMs) : m_socket.Receive(buffer, size, 0, timeLimitMs);
}

int CSmtpSession::TransportError() const {
    return m_tls ? m_tls->GetLastError() : m_socket.GetLastError();
}

bool CSmtpSession::SendBytes(std::string_view bytes) {
    const int length = static_cast<int>(bytes.size());
    const int limit = m_timeLimits.sendBlock;
    const int sent =
        m_tls ? m_tls->Send(bytes.data(), length, limit) : m_socket.Send(bytes.data(), length, 0, limit);
    if (sent == length) {
        return true;
    }
    m_bBetweenCommands = false;  // the peer may have taken part of it
    NoteSocketFailure(m_timeLimits.sendBlock);
    return false;
}

// The checks before a command line or a data block goes out: a connection, then a size within the limit.
int CSmtpSession::CheckSendable(size_t length) {
    if (!m_bConnected) {
        return FailHere("Didn't connect");
    }
    if (length > static_cast<size_t>(kSmtpCommandLimit)) {
        return FailHere("Memory too small or data too big.");
    }
    return 1;
}

int CSmtpSession::SendCommand(const char* format, ...) {
    // Measured first, so that a text of any size costs one pass to refuse; one that cannot be
    // formatted is refused as too long.
    va_list args;
    va_start(args, format);
    const int length = FormattedLength(format, args);
    if (!CheckSendable(length < 0 ? SIZE_MAX : static_cast<size_t>(length))) {
        va_end(args);
        return 0;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return WriteLine(text, text);
}

// A command line, shown to the observer as shown.
int CSmtpSession::SendLine(std::string_view line, std::string_view shown) {
    return CheckSendable(line.size()) ? WriteLine(line, shown) : 0;
}

// A line that has passed CheckSendable.
int CSmtpSession::WriteLine(std::string_view line, std::string_view shown) {
    if (m_pObserver) {
        m_pObserver->OnCommand(ReplyText(shown));  // without its CR LF
    }
    return SendBytes(line) ? 1 : Fail("Socket send data failed");
}

int CSmtpSession::SendBlock(std::string_view block) {
    if (!CheckSendable(block.size())) {
        return 0;
    }
    return m_data.Write(block) ? 1 : Fail("Socket send data failed");
}

void CSmtpSession::ChooseHeloName() {
    if (m_strLocalHost.IsEmpty()) {  // never "HELO " with nothing after it
        m_strLocalHost = AddressLiteral(m_socket);
    }
}

int CSmtpSession::Deliver() {
    ChooseHeloName();
    m_outcome.step = SmtpStep::kHelo;
    if (!SendCommand("HELO %s\r\n", m_strLocalHost.GetString()) ||
        !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    if (m_bAuth && !Authenticate()) {
        return 0;
    }
    return SendEnvelope() && SendMessageData();
}

// From the 354 on: the header block, the text part, the attachments and the final ".".
int CSmtpSession::SendMessageData() {
    m_data.Begin();
    m_bBetweenCommands = false;  // until the reply to the final "."
    if (!SendHeaders() || !SendTextPart()) {
        return 0;
    }
    m_outcome.step = SmtpStep::kAttachment;
    if (!SendAttachments()) {
        return 0;
    }
    m_outcome.step = SmtpStep::kEndOfData;
    return EndData() && ReadReply("250", &m_outcome.replyCode, m_timeLimits.dataEnd) ? 1 : 0;
}

// RFC 5321 sections 4.1.1.10 and 3.8: QUIT ends every dialogue that stands between commands, after a
// refusal too, and the 221 is waited for a short while; nothing that comes changes the outcome.
void CSmtpSession::Quit() {
    if (!m_socket.IsOpen() || !m_bBetweenCommands) {
        return;
    }
    SayAside("QUIT\r\n", m_timeLimits.quit);
    if (m_tls) {
        m_tls->Close(m_timeLimits.quit);  // RFC 8446 section 6.1: close_notify before the connection ends
    }
    m_bConnected = 0;
}

// A command whose reply, if any comes within limitMs, changes nothing of the outcome.
void CSmtpSession::SayAside(std::string_view command, int limitMs) {
    const CString error = m_strError;
    const SmtpOutcome outcome = m_outcome;
    CString reply;
    if (m_pObserver) {
        m_pObserver->OnCommand(ReplyText(command));
    }
    if (SendBytes(command)) {
        ReadWholeReply(limitMs, &reply);
    }
    m_strError = error;
    m_outcome = outcome;
}

int CSmtpSession::Authenticate() {
    m_outcome.step = SmtpStep::kAuth;
    CBase64 base64;
    const CString user = base64.Encode(m_strUser.GetString(), m_strUser.GetLength());
    const CString password = base64.Encode(m_strPassword.GetString(), m_strPassword.GetLength());
    // The Parts write it in lower case; the command line's dialogue as RFC 4422 section 3.1 names it.
    const char* command = m_dialogue.IsExtended() ? "AUTH LOGIN\r\n" : "auth login\r\n";
    if (!SendCommand("%s", command) || !ReadReply("334", nullptr, m_timeLimits.command)) {
        return 0;
    }
    if (!SendLine((user + "\r\n").view(), "(user name)\r\n")) {
        return 0;
    }
    if (!ReadReply("334", nullptr, m_timeLimits.command)) {
        return Fail("Authentication UserName failed");
    }
    // The step's own text replaces the reply, which might echo what was sent.
    if (!SendLine((password + "\r\n").view(), "(password)\r\n")) {
        return 0;
    }
    if (!ReadReply("235", nullptr, m_timeLimits.command)) {
        return Fail("Authentication Password failed");
    }
    return 1;
}

// The Parts' form, "MAIL From: <...>"; the command line's dialogue writes RFC 5321's, with the
// parameters of the extensions in use.
int CSmtpSession::SendMailFrom() {
    if (m_dialogue.IsExtended()) {
        return SendCommand("MAIL FROM:<%s>%s\r\n", m_strFrom.GetString(), MailParameters().GetString());
    }
    return SendCommand("MAIL From: <%s>\r\n", m_strFrom.GetString());
}

int CSmtpSession::SendRcptTo(const CString& recipient) {
    return m_dialogue.IsExtended() ? SendCommand("RCPT TO:<%s>\r\n", recipient.GetString())
                                   : SendCommand("RCPT TO: <%s>\r\n", recipient.GetString());
}

int CSmtpSession::SendEnvelope() {
    m_outcome.step = SmtpStep::kMail;
    if (!SendMailFrom() || !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    m_outcome.step = SmtpStep::kRcpt;
    if (!SendRcptTo(m_strTo) || !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    // The first refusal fails the whole delivery.
    for (const CString& recipient : m_arrRecipients) {
        if (!SendRcptTo(recipient) || !ReadReply("250", nullptr, m_timeLimits.command)) {
            return 0;
        }
    }
    // A message that cannot be composed whole fails before the server is told that data follows.
    m_outcome.step = SmtpStep::kData;
    if (!m_bComposed && !ComposeMessageText()) {
        return 0;
    }
    return SendCommand("DATA\r\n") && ReadReply("354", nullptr, m_timeLimits.dataStart) ? 1 : 0;
}

int CSmtpSession::ComposeMessageText() {
    MessageFields fields;
    fields.fromDisplay = m_strFromDisplay.view();
    fields.toDisplay = m_strToDisplay.view();
    fields.subject = m_strSubject.view();
    fields.body = Body();
    fields.charset = m_strCharset.view();
    fields.localCharset = m_strLocalCharset.view();
    fields.contentType = m_strContentType.view();
    fields.multipart = m_arrAttachments.GetSize() > 0;
    fields.boundary = m_strBoundary.view();
    fields.preamble = m_strPreamble.view();
    const CString domain =
        MessageIdDomain(m_strLocalHost.view(), m_strFrom.view(), AddressLiteral(m_socket).view());
    fields.messageIdDomain = domain.view();
    fields.messageIdBits = DrawMessageIdBits();
    fields.eightBitMime = m_dialogue.IsExtended() && m_capabilities.Offers("8BITMIME");
    if (!ComposeMessage(fields, CTime::GetCurrentTime(), &m_message) ||
        m_message.header.GetLength() > kSmtpCommandLimit ||
        m_message.text.Size() > static_cast<size_t>(kSmtpCommandLimit)) {
        return FailHere("Memory too small or data too big.");
    }
    m_bComposed = true;
    return 1;
}

int CSmtpSession::SendHeaders() {
    return SendBlock(m_message.header.view());
}

int CSmtpSession::SendTextPart() {
    const TextPart& text = m_message.text;
    return SendBlock(text.head) && SendBody(text) && SendBlock(text.tail);
}

// A body of 7-bit text, or 8bit data for a server that takes it, goes as it is; another is encoded on
// its way, a chunk at a time.
int CSmtpSession::SendBody(const TextPart& text) {
    if (text.encoding == TextEncoding::kNone || text.encoding == TextEncoding::kEightBit) {
        return SendBlock(text.body);
    }
    const auto send = [this](std::string_view encoded) { return SendBlock(encoded) != 0; };
    return EncodeText(text.body, text.encoding, text.lineBreakInEncoding, send) ? 1 : 0;
}

int CSmtpSession::SendAttachments() {
    const int count = m_arrAttachments.GetSize();
    for (int i = 0; i < count; ++i) {
        if (!SendAttachment(m_arrAttachments[i].GetString(), i == count - 1)) {
            return 0;
        }
    }
    return 1;
}

// One part: its header, the file in Base64 lines, and the delimiter after it (the close delimiter of
// RFC 2046 section 5.1.1 after the last part). Every failure comes before any byte of the part is sent.
int CSmtpSession::SendAttachment(const char* path, bool last) {
    const std::string_view name = AttachmentName(path);
    if (name.find_first_of("\r\n") != std::string_view::npos) {  // it would end the part's header lines early
        m_strError.Format("Open file [%s] failed", path);
        return FailedHere();
    }
    const DWORD size = QueryFileSize(path);
    if (size > kMaxAttachmentBytes) {
        m_strError.Format("File [%s] too big. File size is : %s", path,
                          FormatSize(static_cast<double>(size), 1, 0).GetString());
        return FailedHere();
    }
    std::unique_ptr<unsigned char[]> bytes;
    UINT count = 0;
    if (!ReadAttachedFile(path, size, &bytes, &count)) {
        return FailedHere();
    }
    const std::string delimiter = "--" + m_strBoundary.str() + (last ? "--\r\n" : "\r\n");
    const auto sendLines = [this](std::string_view lines) { return SendBlock(lines) != 0; };
    return SendBlock(AttachmentPartHeader(name, m_strLocalCharset.view()).view()) &&
           EncodeBase64Lines(bytes.get(), count, sendLines) && SendBlock(delimiter);
}

// The file read once, whole, with the size found before: a file that has grown since is cut there.
int CSmtpSession::ReadAttachedFile(const char* path, DWORD size, std::unique_ptr<unsigned char[]>* bytes,
                                   UINT* count) {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) {
        m_strError.Format("Open file [%s] failed", path);
        return 0;
    }
    bytes->reset(new unsigned char[static_cast<size_t>(size) + 1]);
    try {
        *count = file.Read(bytes->get(), size);
    } catch (const CFileException&) {
        m_strError.Format("Read file [%s] failed", path);
        return 0;
    }
    return 1;
}

int CSmtpSession::EndData() {
    if (!m_data.End()) {
        return Fail("Socket send data failed");
    }
    if (m_pObserver) {
        m_pObserver->OnData(m_data.BytesSent());
    }
    return 1;
}
