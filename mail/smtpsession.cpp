#include "mail/smtpsession.h"

#include <unistd.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mail/base64.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, never negative.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The name given with HELO: gethostname into a zero-filled 64-byte buffer, empty when the call fails.
CString LocalHostName() {
    char name[64] = {};
    if (::gethostname(name, sizeof name) != 0) {
        return CString();
    }
    return CString(name, static_cast<int>(::strnlen(name, sizeof name)));
}

// A CR or LF would end the command or header line early and let the rest be read as a new one.
bool HoldsLineBreakOrNul(const CString& text) {
    return text.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

CSmtpSession::CSmtpSession()
    : m_strContentType("multipart/mixed"),
      m_strBoundary("QZ_MAIL_PaRt_BoUnDaRy_05151998"),
      m_strPreamble("This is a multi-part message in MIME format.") {}

CSmtpSession::~CSmtpSession() = default;

int CSmtpSession::Fail(const char* text) {
    m_strError = text;
    return 0;
}

bool CSmtpSession::HasUnsafeField() const {
    for (const CString* text : {&m_strFrom, &m_strTo, &m_strFromDisplay, &m_strToDisplay, &m_strSubject,
                                &m_strUser, &m_strLocalHost, &m_strCharsetParam}) {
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
    // 1
    m_arrAttachments.RemoveAll();
    m_arrRecipients.RemoveAll();
    // 2
    m_strHost = host;
    if (m_strHost.IsEmpty()) {
        return Fail("Parameter Error!");
    }
    // 3
    m_strUser = user;
    m_strPassword = password;
    m_bAuth = auth;
    if (m_bAuth && m_strUser.IsEmpty()) {
        return Fail("Parameter Error!");
    }
    // 4
    m_strFrom = from;
    m_strTo = to;
    m_strFromDisplay = fromDisplay;
    m_strToDisplay = toDisplay;
    m_strSubject = subject;
    m_strBody = body;
    m_nPort = port;
    // 5: the charset parameter of the Content-Type field (RFC 2045 section 5.1)
    if (charset && *charset) {
        m_strCharsetParam.Format("charset=\"%s\";", charset);
    }
    // 6
    if (m_strFrom.IsEmpty() || m_strTo.IsEmpty() || m_strFromDisplay.IsEmpty() || m_strToDisplay.IsEmpty() ||
        m_strSubject.IsEmpty() || m_strBody.IsEmpty()) {
        return Fail("Parameter Error!");
    }
    // 7
    if (attachments) {
        m_arrAttachments.Append(*attachments);
    }
    if (m_arrAttachments.GetSize() == 0) {
        m_strContentType = "text/plain";
    }
    // 8
    if (extraRecipients) {
        m_arrRecipients.Append(*extraRecipients);
    }
    // Every text that goes into a command or a header line, the HELO name among them, holds no line break.
    m_strLocalHost = LocalHostName();
    if (HasUnsafeField()) {
        return Fail("Parameter Error!");
    }
    // Attachment parts are not composed yet: refuse them rather than send a message without them.
    if (m_arrAttachments.GetSize() > 0) {
        return Fail("Parameter Error!");
    }
    // 9
    if (!m_socket.Create(0, 1, 63, nullptr)) {
        return Fail("Create socket failed!");
    }
    // 10
    if (!m_socket.Connect(m_strHost, static_cast<UINT>(m_nPort), m_timeLimits.connect)) {
        m_strError.Format("Connect to [ %s ] failed", m_strHost.GetString());
        return 0;
    }
    // 11
    if (!ReadReply("220", nullptr, m_timeLimits.greeting)) {
        return 0;
    }
    // 12
    m_bConnected = 1;
    return Deliver();
}

int CSmtpSession::ReadReply(const char* expected, int* code, int timeLimitMs) {
    // 1
    if (!expected || !*expected) {
        return 0;
    }
    // 2, 3: gather bytes until the reply's last line is complete, within the time limit and the size cap
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    int length = 0;
    while ((length = m_replies.CompleteReplyLength()) == 0) {
        if (m_replies.GetLength() > CSmtpReplyBuffer::kMaxReplyBytes) {
            return Fail("Receive TCP data failed");
        }
        char buffer[1024];
        const int received = m_socket.Receive(buffer, sizeof buffer, 0, Remaining(deadline));
        if (received <= 0) {
            return Fail("Receive TCP data failed");
        }
        m_replies.Append(buffer, received);
    }
    if (length > CSmtpReplyBuffer::kMaxReplyBytes) {
        return Fail("Receive TCP data failed");
    }
    const CString reply = m_replies.Take(length);
    // 4
    const CString replyCode = reply.Left(3);
    // 5
    if (code) {
        *code = std::atoi(replyCode);
    }
    // 6
    if (replyCode == expected) {
        return 1;
    }
    // 7
    m_strError.Format("Received invalid response  : %s", reply.Left(1024).GetString());
    return 0;
}

int CSmtpSession::SendCommand(const char* format, ...) {
    // 1
    if (!m_bConnected) {
        return Fail("Didn't connect");
    }
    // 2: measured first, so a text of any size costs one pass to refuse
    va_list args;
    va_start(args, format);
    std::string formatted;
    std::string_view text;
    bool fits = false;
    if (std::strcmp(format, "%s") == 0) {  // a block of message text: the argument is the text
        const char* block = va_arg(args, const char*);
        text = block ? block : "";
        fits = text.size() <= static_cast<size_t>(kSmtpCommandLimit);
    } else {
        const int length = FormattedLength(format, args);
        fits = length >= 0 && length <= kSmtpCommandLimit;
        if (fits) {
            formatted.resize(static_cast<size_t>(length));
            std::vsnprintf(formatted.data(), formatted.size() + 1, format, args);
            text = formatted;
        }
    }
    va_end(args);
    if (!fits) {
        return Fail("Memory too small or data too big.");
    }
    // 3
    std::string stuffed;
    if (m_bInData) {
        text = m_transparency.Apply(text, stuffed);
    }
    const int length = static_cast<int>(text.size());
    if (m_socket.Send(text.data(), length, 0, m_timeLimits.sendBlock) != length) {
        return Fail("Socket send data failed");
    }
    return 1;
}

int CSmtpSession::Deliver() {
    // 1
    if (!SendCommand("HELO %s\r\n", m_strLocalHost.GetString()) ||
        !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    // 2 to 4
    if (m_bAuth && !Authenticate()) {
        return 0;
    }
    // 5 to 8
    if (!SendEnvelope()) {
        return 0;
    }
    // 9 to 11: the message text, every block under the transparency rule
    m_bInData = true;
    m_transparency.Reset();
    if (!SendHeaders() || !SendTextPart()) {
        return 0;
    }
    // 11: the attachment parts (SendAttachments) go here, one block each, once a message can carry them.
    m_bInData = false;
    // 12
    if (!SendCommand(".\r\n") || !ReadReply("250", nullptr, m_timeLimits.dataEnd)) {
        return 0;
    }
    // 13: the reply to QUIT is not waited for
    if (m_socket.IsOpen()) {
        SendCommand("QUIT\r\n");
    }
    m_bConnected = 0;
    return 1;
}

int CSmtpSession::Authenticate() {
    CBase64 base64;
    const CString user = base64.Encode(m_strUser.GetString(), m_strUser.GetLength());
    const CString password = base64.Encode(m_strPassword.GetString(), m_strPassword.GetLength());
    // 2
    if (!SendCommand("auth login\r\n") || !ReadReply("334", nullptr, m_timeLimits.command)) {
        return 0;
    }
    // 3
    if (!SendCommand("%s\r\n", user.GetString())) {
        return 0;
    }
    if (!ReadReply("334", nullptr, m_timeLimits.command)) {
        return Fail("Authentication UserName failed");
    }
    // 4: the step's own text replaces the reply, which might echo what was sent
    if (!SendCommand("%s\r\n", password.GetString())) {
        return 0;
    }
    if (!ReadReply("235", nullptr, m_timeLimits.command)) {
        return Fail("Authentication Password failed");
    }
    return 1;
}

int CSmtpSession::SendEnvelope() {
    // 5
    if (!SendCommand("MAIL From: <%s>\r\n", m_strFrom.GetString()) ||
        !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    // 6
    if (!SendCommand("RCPT TO: <%s>\r\n", m_strTo.GetString()) ||
        !ReadReply("250", nullptr, m_timeLimits.command)) {
        return 0;
    }
    // 7: the first refusal fails the whole delivery
    for (const CString& recipient : m_arrRecipients) {
        if (!SendCommand("RCPT TO: <%s>\r\n", recipient.GetString()) ||
            !ReadReply("250", nullptr, m_timeLimits.command)) {
            return 0;
        }
    }
    // 8
    return SendCommand("DATA\r\n") && ReadReply("354", nullptr, m_timeLimits.dataStart) ? 1 : 0;
}
