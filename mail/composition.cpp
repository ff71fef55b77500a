// The header block and the text part of the message, each built whole and sent as one block.
#include <string>

#include "mail/smtpsession.h"
#include "mail/textformat.h"
#include "platform/datetime.h"

int CSmtpSession::SendHeaders() {
    // 1
    CString header = "Date: ";
    // 2: RFC 5322 section 3.3, with the local zone's offset in force now (daylight saving included)
    header += CTime::GetCurrentTime().Format("%a, %d %b %Y %H:%M:%S %z");
    // 3
    header += "\r\n";
    // 4
    header += FormatText("From: %s\r\nTo: %s\r\n", m_strFromDisplay.GetString(), m_strToDisplay.GetString());
    // 5
    header += FormatText("Subject: %s\r\n", m_strSubject.GetString());
    // 6
    header +=
        FormatText("X-Mailer: Dovrin\r\nMIME-Version: 1.0\r\nContent-Type: %s; %s boundary=%s\r\n\r\n",
                   m_strContentType.GetString(), m_strCharsetParam.GetString(), m_strBoundary.GetString());
    // 7
    return SendCommand("%s", header.GetString());
}

int CSmtpSession::SendTextPart() {
    // 1 and 3, the multipart preamble and delimiters, come with the attachment parts.
    // 2
    std::string text;
    text.reserve(m_strBody.str().size() + 2);  // one copy of the body, however long
    text += m_strBody.view();
    text += "\r\n";
    // 4
    return SendCommand("%s", text.c_str());
}
