// CSmtpSession's dialogue for the command line: EHLO (HELO after a 5xx), STARTTLS with the certificate's
// verdict, the extensions of the reply to EHLO put to use, and the recipient check that stops after
// RCPT. The Parts' HELO dialogue (smtpsession.cpp) never comes here.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "mail/attachment.h"
#include "mail/message_size.h"
#include "mail/smtpsession.h"
#include "platform/cancel_token.h"

namespace {

bool HoldsEightBitByte(const CString& text) {
    return std::any_of(text.view().begin(), text.view().end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

bool CSmtpSession::MustEncrypt() const {
    // Credentials go only inside TLS, whatever the policy on the certificate.
    return m_dialogue.tls == SmtpTlsMode::kRequired || (m_bAuth && m_purpose == Purpose::kDeliver);
}

int CSmtpSession::FailBecause(SmtpFailure failure, const char* text) {
    m_outcome.failure = failure;
    return Fail(text);
}

void CSmtpSession::NoteTls() {
    if (m_pObserver) {
        m_pObserver->OnTls(m_outcome.dialogue.tls);
    }
}

SmtpVerdict CSmtpSession::LastVerdict() const {
    const std::string_view code = ReplyCode(m_strLastReply.view());
    return {code.empty() ? 0 : std::atoi(CString(code)), CString(ReplyText(m_strLastReply.view()))};
}

// Connects and speaks; when a handshake never started and TLS may be done without, once more in the
// clear on a new connection: after the 220 to STARTTLS the old one is no longer in step (RFC 3207
// section 4.1).
int CSmtpSession::Converse() {
    int result = Connect();
    m_outcome.dialogue.greeting = ReplyText(m_strLastReply.view());
    result = result && DeliverExtended();
    if (!result && m_bInClearAfterTls) {
        m_socket.Close();
        m_replies.Clear();
        m_bConnected = 0;
        m_bBetweenCommands = false;
        m_strError.Empty();
        result = Connect() && DeliverExtended();
    }
    return result;
}

int CSmtpSession::DeliverExtended() {
    ChooseHeloName();
    if (!Introduce(false)) {
        return 0;
    }
    if (m_dialogue.tls != SmtpTlsMode::kNone && !m_bInClearAfterTls && !StartTls()) {
        return 0;
    }
    if (m_purpose == Purpose::kCheck) {
        return CheckEnvelope();
    }
    if (m_bAuth && !AuthenticateInsideTls()) {
        return 0;
    }
    m_outcome.step = SmtpStep::kMail;  // SIZE and BODY need the message made before MAIL
    return ComposeMessageText() && MayCarryMessage() && SendEnvelope() && SendMessageData();
}

// EHLO; RFC 5321 section 3.2: a server that does not know it answers 5xx, and HELO follows. Inside TLS
// the server offered EHLO a moment ago, so only its 250 will do.
int CSmtpSession::Introduce(bool insideTls) {
    m_outcome.step = SmtpStep::kEhlo;
    int code = 0;
    if (!SendCommand("EHLO %s\r\n", m_strLocalHost.GetString())) {
        return 0;
    }
    SmtpDialogueFacts& facts = m_outcome.dialogue;
    if (ReadReply("250", &code, m_timeLimits.command)) {
        m_capabilities.ReadEhloReply(m_strLastReply.view());
        facts.ehlo = true;
        facts.capabilities = m_capabilities.Lines();
        if (m_pObserver) {
            m_pObserver->OnCapabilities(facts.capabilities);
        }
        return 1;
    }
    if (insideTls || code < 500 || code > 599) {
        return 0;
    }
    m_outcome.replyCode = 0;
    m_outcome.reply.Empty();
    m_outcome.failure = SmtpFailure::kNone;
    m_capabilities.Clear();
    m_outcome.step = SmtpStep::kHelo;
    return SendCommand("HELO %s\r\n", m_strLocalHost.GetString()) &&
                   ReadReply("250", nullptr, m_timeLimits.command)
               ? 1
               : 0;
}

// RFC 3207: STARTTLS when offered. Where TLS may be done without, a server that does not offer it or
// refuses it is spoken to in the clear, and that is reported.
int CSmtpSession::StartTls() {
    m_outcome.step = SmtpStep::kStartTls;
    SmtpTlsFacts& tls = m_outcome.dialogue.tls;
    m_outcome.dialogue.tlsWanted = true;
    if (!m_capabilities.Offers("STARTTLS")) {
        tls.error = "the server does not offer STARTTLS";
        NoteTls();
        return MustEncrypt() ? FailBecause(SmtpFailure::kNoStartTls, "The server does not offer STARTTLS")
                             : 1;
    }
    int code = 0;
    if (!SendCommand("STARTTLS\r\n")) {
        return 0;
    }
    if (!ReadReply("220", &code, m_timeLimits.command)) {
        tls.error = "the server refused STARTTLS: " + std::string(ReplyText(m_strLastReply.view()));
        NoteTls();
        if (code == 0 || MustEncrypt()) {
            return 0;
        }
        m_outcome.replyCode = 0;  // RFC 3207 section 4: after a refusal the client may go on
        m_outcome.reply.Empty();
        m_outcome.failure = SmtpFailure::kNone;
        m_strError.Empty();
        return 1;
    }
    return Handshake();
}

int CSmtpSession::Handshake() {
    // RFC 3207 section 5: whatever came after the 220 came before TLS, and is not read inside it.
    m_replies.Clear();
    m_bBetweenCommands = false;  // no command in the clear from here on
    SmtpTlsFacts& tls = m_outcome.dialogue.tls;
    tls.tried = true;
    auto session = std::make_unique<CTlsSession>();
    const TlsPolicy policy =
        m_dialogue.tls == SmtpTlsMode::kRequired ? TlsPolicy::kRequired : TlsPolicy::kOpportunistic;
    const TlsHandshakeResult result = session->Handshake(m_socket.GetHandle(), m_strHost.str(), policy,
                                                         m_timeLimits.tlsHandshake, CurrentCancelFd());
    tls.established = result.Established();
    tls.error = result.error;
    tls.verdict = result.verdict;
    NoteTls();
    if (!result.Established()) {
        return HandshakeFailed(result);
    }
    m_tls = std::move(session);
    m_capabilities.Clear();
    return Introduce(true);  // RFC 3207 section 4.2: the server's extensions anew
}

int CSmtpSession::HandshakeFailed(const TlsHandshakeResult& result) {
    if (result.failure == TlsFailure::kCancelled) {
        return FailBecause(SmtpFailure::kCancelled, "The TLS handshake was cancelled");
    }
    if (result.failure == TlsFailure::kTimedOut) {
        m_outcome.waitMs = m_timeLimits.tlsHandshake;
    }
    // Only a handshake that never started lets the message go in the clear; one that failed midway ends
    // this exchanger.
    m_bInClearAfterTls = result.NeverStarted() && !MustEncrypt();
    m_strError.Format("TLS handshake failed: %s", result.error.c_str());
    m_outcome.failure = SmtpFailure::kTls;
    return 0;
}

int CSmtpSession::AuthenticateInsideTls() {
    m_outcome.step = SmtpStep::kAuth;
    if (!m_tls) {
        return FailHere("AUTH LOGIN goes only inside TLS");
    }
    if (!m_capabilities.OffersAuthMechanism("LOGIN")) {
        m_outcome.dialogue.missing = "AUTH LOGIN";
        return FailBecause(SmtpFailure::kNotOffered, "The server does not offer AUTH LOGIN");
    }
    return Authenticate();
}

bool CSmtpSession::NeedsSmtpUtf8() const {
    return HoldsEightBitByte(m_strFrom) || HoldsEightBitByte(m_strTo) ||
           std::any_of(m_arrRecipients.begin(), m_arrRecipients.end(), HoldsEightBitByte);
}

// RFC 6531 section 3.4: an address that is not ASCII goes only to a server that offers SMTPUTF8.
int CSmtpSession::NeedSmtpUtf8Offered() {
    if (!NeedsSmtpUtf8() || m_capabilities.Offers("SMTPUTF8")) {
        return 1;
    }
    m_outcome.dialogue.missing = "SMTPUTF8, which an address that is not ASCII needs";
    return FailBecause(SmtpFailure::kNotOffered,
                       "The server does not offer SMTPUTF8, which an address that is not ASCII needs");
}

// The message fits what the server announced: SMTPUTF8 for its addresses, SIZE for its length (RFC 1870
// section 6.1: a message over the limit is not sent).
int CSmtpSession::MayCarryMessage() {
    if (!NeedSmtpUtf8Offered()) {
        return 0;
    }
    std::uint64_t limit = 0;
    if (!m_capabilities.SizeLimit(&limit)) {
        return 1;
    }
    SmtpDialogueFacts& facts = m_outcome.dialogue;
    facts.declaredSize = MessageSize();
    facts.sizeLimit = limit;
    if (limit > 0 && facts.declaredSize > limit) {
        m_strError.Format("The message is %llu bytes, more than the %llu the server takes",
                          facts.declaredSize, facts.sizeLimit);
        m_outcome.failure = SmtpFailure::kTooBig;
        return 0;
    }
    return 1;
}

std::uint64_t CSmtpSession::MessageSize() const {
    std::uint64_t size = ComposedMessageSize(m_message);
    const int count = m_arrAttachments.GetSize();
    for (int i = 0; i < count; ++i) {
        const char* path = m_arrAttachments[i].GetString();
        const DWORD bytes = QueryFileSize(path);  // one too big fails at its part, with its own reason
        size += AttachmentPartHeader(AttachmentName(path), m_strLocalCharset.view()).GetLength() +
                Base64LinesSize(bytes > kMaxAttachmentBytes ? 0 : bytes) + 2 + m_strBoundary.GetLength() +
                (i == count - 1 ? 4 : 2);  // "--" boundary, then "--" CR LF after the last part
    }
    return size;
}

CString CSmtpSession::MailParameters() const {
    CString parameters;
    if (m_outcome.dialogue.declaredSize > 0) {
        parameters.Format(" SIZE=%llu", m_outcome.dialogue.declaredSize);  // RFC 1870 section 6
    }
    if (m_bComposed && m_message.text.encoding == TextEncoding::kEightBit) {
        parameters += " BODY=8BITMIME";  // RFC 6152 section 3
    }
    if (NeedsSmtpUtf8()) {
        parameters += " SMTPUTF8";  // RFC 6531 section 3.4
    }
    return parameters;
}

// MAIL and RCPT with their replies kept, then RSET: a question, never a transaction.
int CSmtpSession::CheckEnvelope() {
    m_outcome.step = SmtpStep::kMail;
    if (!NeedSmtpUtf8Offered()) {
        return 0;
    }
    SmtpDialogueFacts& facts = m_outcome.dialogue;
    m_strLastReply.Empty();
    int accepted = SendMailFrom() && ReadReply("250", nullptr, m_timeLimits.command);
    facts.mail = LastVerdict();
    if (accepted) {
        m_outcome.step = SmtpStep::kRcpt;
        m_strLastReply.Empty();
        accepted = SendRcptTo(m_strTo) && ReadReply("250", nullptr, m_timeLimits.command);
        facts.rcpt = LastVerdict();
    }
    Reset();
    return accepted;
}

// RFC 5321 section 4.1.1.5: the transaction is dropped before QUIT.
void CSmtpSession::Reset() {
    if (m_bBetweenCommands) {
        SayAside("RSET\r\n", m_timeLimits.command);
    }
}
