#include "cli/dialogue_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/delivery_report.h"  // PrintableText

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

constexpr size_t kMaxPasswordFileBytes = 4096;

// The first line of the regular file at path, without its line break; never shown anywhere.
bool ReadPasswordFile(const std::string& path, CString* password, std::string* error) {
    const std::string shown = PrintableText(path, 200).str();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        *error = "cannot read the password file " + shown + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    std::string bytes(kMaxPasswordFileBytes, '\0');
    const ssize_t n = S_ISREG(status.st_mode) ? ::read(fd, bytes.data(), bytes.size()) : -1;
    const int readError = errno;
    ::close(fd);
    if (!S_ISREG(status.st_mode)) {
        *error = "the password file " + shown + " is not a regular file";
        return false;
    }
    if (n < 0) {
        *error = "cannot read the password file " + shown + ": " + std::strerror(readError);
        return false;
    }
    bytes.resize(static_cast<size_t>(n));
    *password = CString(bytes.substr(0, bytes.find_first_of("\r\n")));
    return true;
}

bool ReadCredentials(const ParsedOptions& options, DialogueRequest* request, std::string* error) {
    if (!options.Has("--auth-user")) {
        if (options.Has("--auth-password-file")) {
            *error = "--auth-password-file needs --auth-user";
            return false;
        }
        return true;
    }
    request->user = options.Value("--auth-user");
    if (request->user.IsEmpty()) {
        *error = "--auth-user needs a user name";
        return false;
    }
    if (request->dialogue.tls == SmtpTlsMode::kNone) {
        *error = "--auth-user needs --tls or --tls-required: the credentials go only inside TLS";
        return false;
    }
    if (options.Has("--auth-password-file")) {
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
    if (options.Has("--tls") && options.Has("--tls-required")) {
        *error = "give --tls or --tls-required, not both";
        return false;
    }
    SmtpDialogue& dialogue = request->dialogue;
    dialogue.tls = options.Has("--tls-required") ? SmtpTlsMode::kRequired
                   : options.Has("--tls")        ? SmtpTlsMode::kOpportunistic
                                                 : SmtpTlsMode::kNone;
    dialogue.ehlo = options.Has("--ehlo") || dialogue.tls != SmtpTlsMode::kNone;
    return ReadCredentials(options, request, error);
}
