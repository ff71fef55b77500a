// What the session tests share: a session with shortened time limits, a standard message, and the
// client bytes a delivery of it should produce.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/smtpsession.h"

class TestSession : public CSmtpSession {
  public:
    TestSession() = default;
    // Every wait of this session is limited to limitMs.
    explicit TestSession(int limitMs) {
        m_timeLimits = {limitMs, limitMs, limitMs, limitMs, limitMs, limitMs, limitMs, limitMs};
    }
};

struct TestMessage {
    std::string host = "127.0.0.1";
    std::string user;
    std::string password;
    int auth = 0;
    std::string from = "sender@example.test";
    std::string to = "rcpt@example.test";
    std::string fromDisplay = "\"pc\" <sender@example.test>";
    std::string toDisplay = "\"Torvane\" <rcpt@example.test>";
    std::string subject = "[pc] - Test [kestrano]";
    std::string body = "Hello from the test.";
    const char* charset = nullptr;
    CStringArray attachments;
    CStringArray extraRecipients;
};

int SendMessage(CSmtpSession& session, const TestMessage& m, UINT port);

// The name the session gives with HELO on a loopback connection: this host's own (its rule is tested
// on its own, with host names of the tests' choosing), or the address literal when it has none.
std::string LocalHostName();
// RFC 4648 Base64 written out plainly, to check the session's encoder against.
std::string PlainBase64(const std::string& bytes);
// The commands through DATA, each with its CR LF (AUTH LOGIN when m.auth is set, with its two lines).
std::vector<std::string> EnvelopeCommands(const TestMessage& m);
// The header block of an ASCII body, with "{date}" for the Date value and "{id}" for the Message-ID.
std::string HeaderBlock(const TestMessage& m);
// Everything the client sends for m (an ASCII body written with CR LF, no line of it beginning with
// "."), the final "." and QUIT included, with "{date}" and "{id}" as in HeaderBlock.
std::string ClientBytes(const TestMessage& m);
// received with the Date value replaced by "{date}" and the Message-ID by "{id}"; the values themselves
// into *date and *id when given.
std::string MaskDateAndId(const std::string& received, std::string* date = nullptr,
                          std::string* id = nullptr);
// Whether an RFC 5322 date (as the session writes it) is now in this zone, within a few seconds.
::testing::AssertionResult IsCurrentLocalDate(const std::string& date);
