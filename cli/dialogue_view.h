// What the command line's dialogue beyond HELO learnt of an exchanger, as send and check show it: its
// extensions, and the TLS of the session with the certificate's verdict.
#pragma once

#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "mail/smtp_dialogue.h"

// "PIPELINING, SIZE 10240000, STARTTLS".
std::string JoinExtensions(const std::vector<std::string>& extensions);

// "TLSv1.3, TLS_AES_256_GCM_SHA384, certificate verified (CN=mx1.example.test, issued by CN=Test CA,
// until 2049-12-31T23:59:59Z)", "... certificate not verified: self-signed (...)", or why there is
// no TLS: "none: the server does not offer STARTTLS".
std::string DescribeTls(const SmtpTlsFacts& tls);

// "ehlo": true when EHLO was answered, "capabilities": [...] (null after HELO), and "tls": null when TLS
// was not asked for, else {"established", "error", "version", "cipher", "verified", "reason", "subject",
// "issuer", "not_after"}.
void WriteDialogueJson(JsonWriter& json, const SmtpDialogueFacts& facts);
