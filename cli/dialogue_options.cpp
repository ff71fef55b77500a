/*
 * Turns parsed command-line options into a DialogueRequest, or refuses them with a reason in
 * error. ReadDialogueOptions settles the TLS mode and EHLO first, then hands over to
 * ReadCredentials, which checks the user against that mode before it looks for a password. Nothing
 * is sent here; at most a password file is read. After a false return the request may be partly
 * filled.
 */
#include "cli/dialogue_options.h"

#include <cstdlib>

#include "cli/input_files.h"

// A true marks an option that takes a value, which ReadCredentials fetches with Value; the others
// are plain flags.
const std::vector<OptionSpec> kSendDialogueOptions = {
    {"--ehlo"}, {"--tls"}, {"--tls-required"}, {"--auth-user", true}, {"--auth-password-file", true}};

const char* const kSendDialogueHelp =
    "  --ehlo             introduce this host with EHLO (HELO when the server refuses EHLO with a 5xx), and\n"
    "                     use what it offers: SIZE is declared (a message over its limit is not sent),\n"
    "                     an 8-bit body goes as 8bit data with 8BITMIME, an address that is not ASCII\n"
    "                     needs SMTPUTF8\n"
    "  --tls              --ehlo, and STARTTLS where the server offers it; a certificate that does not\n"
    "                     verify is reported and used. Without STARTTLS, or when the server refuses it,\n"
    "                     the message goes in the clear; a handshake that fails midway ends that exchanger\n"
    "  --tls-required     the same, but the envelope never goes in the clear: an exchanger without\n"
    "                     STARTTLS, or whose certificate does not verify for its name, fails with that\n"
    "                     reason and the next one is tried\n"
    "  --auth-user USER   AUTH LOGIN as USER, sent only inside TLS (needs --tls or --tls-required); the\n"
    "                     password comes from --auth-password-file or KESTRANO_AUTH_PASSWORD\n"
    "  --auth-password-file FILE\n"
    "                     the password: the first line of FILE, a regular file\n";

namespace {

// request->dialogue.tls must be set before the call, because the TLS check below reads it.
bool ReadCredentials(const ParsedOptions& options, DialogueRequest* request, std::string* error) {
    if (!options.Has("--auth-user")) {
        if (options.Has("--auth-password-file")) {
            *error = "--auth-password-file needs --auth-user";
            return false;
        }
        return true;
    }
    request->user = options.Value("--auth-user");
    // An empty user in the request stands for no AUTH LOGIN, so an empty name let through here
    // would drop the login silently.
    if (request->user.IsEmpty()) {
        *error = "--auth-user needs a user name";
        return false;
    }
    if (request->dialogue.tls == SmtpTlsMode::kNone) {
        *error = "--auth-user needs --tls or --tls-required: the credentials go only inside TLS";
        return false;
    }
    if (options.Has("--auth-password-file")) {
        // A named file wins over the environment, which is not consulted even when reading the
        // file fails.
        return ReadPasswordFile(options.Value("--auth-password-file"), &request->password, error);
    }
    const char* password = std::getenv(kPasswordVariable);
    if (!password) {
        *error = std::string("--auth-user needs a password: --auth-password-file FILE, or ") +
                 kPasswordVariable + " in the environment";
        return false;
    }
    request->password = password;
    return true;
}

}  // namespace

bool ReadDialogueOptions(const ParsedOptions& options, DialogueRequest* request, std::string* error) {
    // Refused up front, as the choice below would let --tls-required win without a word.
    if (options.Has("--tls") && options.Has("--tls-required")) {
        *error = "give --tls or --tls-required, not both";
        return false;
    }
    SmtpDialogue& dialogue = request->dialogue;
    dialogue.tls = options.Has("--tls-required") ? SmtpTlsMode::kRequired
                   : options.Has("--tls")        ? SmtpTlsMode::kOpportunistic
                                                 : SmtpTlsMode::kNone;
    // STARTTLS is announced in the reply to EHLO, so either TLS option turns EHLO on: --tls alone
    // gives kOpportunistic with ehlo true.
    dialogue.ehlo = options.Has("--ehlo") || dialogue.tls != SmtpTlsMode::kNone;
    return ReadCredentials(options, request, error);
}
