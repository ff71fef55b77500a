/*
 * Sends a TestMessage through a session and builds, independently of the session, the bytes the
 * peer should have received. ClientBytes joins the commands, header block and body in wire order.
 * The date and message id differ from run to run, so MaskDateAndId replaces them in the recorded
 * bytes with the placeholders HeaderBlock writes, and IsCurrentLocalDate checks the extracted date
 * on its own.
 */
#include "tests/mail/smtp_test_support.h"

#include "mail/helo_name.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

int SendMessage(CSmtpSession& session, const TestMessage& m, UINT port) {
    return session.Send(m.host.c_str(), m.user.c_str(), m.password.c_str(), m.auth, m.from.c_str(),
                        m.to.c_str(), m.fromDisplay.c_str(), m.toDisplay.c_str(), m.subject.c_str(),
                        m.body.c_str(), m.charset, &m.attachments, &m.extraRecipients,
                        static_cast<int>(port));
}

std::string LocalHostName() {
    const CString name = LocalHeloName();
    return name.IsEmpty() ? "[127.0.0.1]" : name.str();
}

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. With n bytes in the last
// group, n + 1 characters are real and the rest are "=": "M" gives "TQ==", "Ma" gives "TWE=".
std::string PlainBase64(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // The cast keeps bytes from 0x80 up from being sign-extended over the rest of the
            // group.
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return text;
}

// Callers rely on the positions: HELO is element 0, the AUTH lines follow it when present, and
// DATA is last.
std::vector<std::string> EnvelopeCommands(const TestMessage& m) {
    std::vector<std::string> commands = {"HELO " + LocalHostName() + "\r\n"};
    if (m.auth) {
        commands.push_back("auth login\r\n");
        commands.push_back(PlainBase64(m.user) + "\r\n");
        commands.push_back(PlainBase64(m.password) + "\r\n");
    }
    commands.push_back("MAIL From: <" + m.from + ">\r\n");
    commands.push_back("RCPT TO: <" + m.to + ">\r\n");
    for (const CString& extra : m.extraRecipients) {
        commands.push_back("RCPT TO: <" + extra.str() + ">\r\n");
    }
    commands.push_back("DATA\r\n");
    return commands;
}

std::string HeaderBlock(const TestMessage& m) {
    // Without a charset this part is empty, which leaves two blanks between "text/plain;" and
    // "boundary".
    const std::string charset = m.charset ? std::string("charset=\"") + m.charset + "\";" : "";
    return "Date: {date}\r\nMessage-ID: {id}\r\nFrom: " + m.fromDisplay + "\r\nTo: " + m.toDisplay +
           "\r\nSubject: " + m.subject +
           "\r\nX-Mailer: Dovrin\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; " + charset +
           " boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n\r\n";
}

std::string ClientBytes(const TestMessage& m) {
    std::string bytes;
    for (const std::string& command : EnvelopeCommands(m)) {
        bytes += command;
    }
    return bytes + HeaderBlock(m) + m.body + "\r\n.\r\nQUIT\r\n";  // a body written with CR LF
}

namespace {

// received with the value of the first field called name replaced by mask; the value into *value.
std::string MaskField(const std::string& received, const std::string& name, const char* mask,
                      std::string* value) {
    const size_t start = received.find(name);  // the header block comes before any body text
    // When the field or its line end is missing, the text comes back unchanged and *value is not
    // written.
    if (start == std::string::npos) {
        return received;
    }
    const size_t from = start + name.size();
    const size_t end = received.find("\r\n", from);
    if (end == std::string::npos) {
        return received;
    }
    if (value) {
        *value = received.substr(from, end - from);
    }
    return received.substr(0, from) + mask + received.substr(end);
}

}  // namespace

std::string MaskDateAndId(const std::string& received, std::string* date, std::string* id) {
    return MaskField(MaskField(received, "Date: ", "{date}", date), "Message-ID: ", "{id}", id);
}

::testing::AssertionResult IsCurrentLocalDate(const std::string& date) {
    struct tm fields {};
    const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S %z", &fields);
    if (!end || *end != '\0') {
        return ::testing::AssertionFailure()
               << "\"" << date << "\" is not of the form Mon, 01 Dec 2008 09:05:07 +0800";
    }
    // Read before timegm, which rewrites the struct as UTC. For 09:05:07 +0800 the offset is 28800
    // s, and subtracting it gives 01:05:07 UTC.
    const long offset = fields.tm_gmtoff;
    const std::time_t when = ::timegm(&fields) - offset;
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    if (std::labs(static_cast<long>(now - when)) > 5) {
        return ::testing::AssertionFailure()
               << "\"" << date << "\" is " << (now - when) << " s away from now";
    }
    // The instant alone would not show a wrong zone: a time written correctly for another offset
    // passes the check above.
    if (offset != local.tm_gmtoff) {
        return ::testing::AssertionFailure()
               << "\"" << date << "\" has offset " << offset << " s, the zone " << local.tm_gmtoff << " s";
    }
    return ::testing::AssertionSuccess();
}
