// The options of send and check for the dialogue beyond HELO: EHLO, STARTTLS and how much TLS is
// demanded, and the AUTH LOGIN credentials (the password from a file or the environment, never from the
// command line, and sent only inside TLS).
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "mail/smtp_dialogue.h"
#include "platform/cstring.h"

// The environment variable that may hold the AUTH LOGIN password.
inline constexpr const char* kPasswordVariable = "KESTRANO_AUTH_PASSWORD";

struct DialogueRequest {
    SmtpDialogue dialogue;
    CString user;  // empty: no AUTH LOGIN
    CString password;
};

// send's: --ehlo, --tls, --tls-required, --auth-user, --auth-password-file.
extern const std::vector<OptionSpec> kSendDialogueOptions;
// Their lines of send --help.
extern const char* const kSendDialogueHelp;

// The dialogue from the options; false with the reason in error for options that do not go together, a
// user without a password, or credentials without TLS.
bool ReadDialogueOptions(const ParsedOptions& options, DialogueRequest* request, std::string* error);
