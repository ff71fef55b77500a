// kestrano-cli send: the Send command of the dialog, from a command line. The same address rule,
// lookup, exchanger order, message and outcome texts; the body, attachments, server and port may be
// given, and the dialogue shown (--verbose) or summed up for scripts (--json).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/address_limits.h"
#include "app/delivery_report.h"
#include "app/send_message.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/delivery_view.h"
#include "cli/dialogue_options.h"
#include "cli/input_files.h"
#include "cli/json_writer.h"
#include "cli/mx_lookup_view.h"
#include "cli/options.h"
#include "dns/idna.h"
#include "dns/resolve_mx.h"
#include "mail/smtpsession.h"
#include "platform/connect_race.h"

namespace {

// Goes with the reason for bad arguments; the longer synopsis below is printed for --help only.
constexpr const char* kUsage =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [OPTIONS...]   (kestrano-cli send --help)";
constexpr const char* kSynopsis =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT | --body-file FILE] [--attach "
    "FILE]...\n"
    "                         [--server HOST] [--port N] [--helo NAME] [--verbose | --json]\n"
    "                         [--ehlo] [--tls | --tls-required] [--auth-user USER [--auth-password-file "
    "FILE]]\n";
constexpr const char* kHelp =
    "\n"
    "Delivers a message straight to the recipient's own mail exchangers, as the dialog's Send button does:\n"
    "the MX records of the recipient's domain are asked of the DNS servers of this computer's adapters,\n"
    "and the exchangers are tried lowest preference first until one accepts. The message is the dialog's:\n"
    "From \"COMPUTER\" <FROM>, To \"Torvane\" <TO>, Subject [COMPUTER] - Test [kestrano].\n"
    "\n"
    "  --to ADDRESS       the recipient; its domain is everything after the first \"@\", written in\n"
    "                     its own script or in A-labels (someone@xn--fsqu00a.xn--0zwm56d)\n"
    "  --from ADDRESS     the sender\n"
    "  --body TEXT        the body (default: a line saying Kestrano delivered it)\n"
    "  --body-file FILE   the body, read from FILE as it is: a regular file of text (no NUL byte)\n"
    "  --attach FILE      attach FILE, a regular file of up to 5 MiB; may be given more than once\n"
    "  --server HOST      skip the lookup and deliver to HOST only (a name, in U-labels too, or an IPv4\n"
    "                     or IPv6 address; an IPv6 one bare or in brackets: fd00::25 or [fd00::25])\n"
    "  --port N           the SMTP port (default 25)\n"
    "  --helo NAME        the name to give with HELO (default: this host's fully qualified name, from its\n"
    "                     host name or /etc/hosts, else the address literal of the connection)\n"
    "  --verbose          print the lookup, each address the connect raced and how it fared, the SMTP\n"
    "                     dialogue as it happens, and why each exchanger failed\n"
    "  --json             print one JSON object for the whole delivery instead (for each exchanger,\n"
    "                     \"connect\" and \"addresses\": each address raced, its outcome and error)\n";
// After the options of the dialogue beyond HELO.
constexpr const char* kHelpNotes =
    "\n"
    "Without --ehlo or --tls the dialogue is the dialog's: HELO, and no TLS.\n"
    "A permanent refusal (5xx) of the sender, a recipient or the message ends the delivery: the domain has\n"
    "answered, and no other exchanger is tried. An exchanger's IPv6 and IPv4 addresses are raced as\n"
    "RFC 8305 says: IPv6 first, the next after 250 ms, the first to connect kept.\n"
    "\n"
    "A domain that is not ASCII is asked for, and goes into RCPT TO, MAIL FROM and the To and From\n"
    "headers, in its A-labels (IDNA2008, UTS #46): HELO offers no SMTPUTF8, so the envelope and the\n"
    "header stay ASCII; with --ehlo a local part that is not ASCII goes in UTF-8, to exchangers that\n"
    "offer SMTPUTF8. An ASCII address goes as given, byte for byte.\n"
    "\n"
    "The addresses, the body file and the attachments are checked before anything is sent: no control\n"
    "byte in an address, RFC 5321's limits (64 octets of local part, 255 of domain, 256 of path, in\n"
    "A-labels too), a domain that is a valid name, and a local part in ASCII (another needs SMTPUTF8).\n"
    "\n"
    "When the message is not delivered, standard error says why in one line: the first exchanger's\n"
    "step and reply (\"mx1.example.org refused RCPT TO: 550 5.1.1 unknown user\"), and how many more\n"
    "were tried; --verbose shows each.\n"
    "\n"
    "Exit status: 0 delivered; 1 refused for good, or no exchanger could be reached; 2 bad arguments\n"
    "(nothing was sent); 3 the lookup failed, or the --server name does not resolve; 5 refused for now\n"
    "(every exchanger that answered said 4xx): try again later.\n";
constexpr const char* kDefaultBody = "This message was delivered directly by Kestrano.";

// The fields are name, takesValue, repeatable: only --attach may be repeated, and --verbose and
// --json are flags. RunSend adds the dialogue options to a copy before parsing.
const std::vector<OptionSpec> kOptions = {
    {"--to", true},     {"--from", true}, {"--body", true}, {"--body-file", true}, {"--attach", true, true},
    {"--server", true}, {"--port", true}, {"--helo", true}, {"--verbose"},         {"--json"}};

struct SendRequest {
    // These stay as typed for the JSON output and for finding the domain, while AddressesMayGoOut
    // rewrites the copies in message.
    CString to, from;         // as given
    OutgoingMessage message;  // its addresses in their outgoing forms and its forms composed once they pass
    CString server;           // empty: look the exchangers up
    // ReadRequest refuses verbose and json together, so the live printing never mixes with the
    // JSON object on stdout.
    bool verbose = false;
    bool json = false;
};

// The longest body the session sends: its text part, CR LF included, within the command limit.
constexpr size_t kMaxBodyBytes = kSmtpCommandLimit - 2;

// A text that goes into a command line as it stands (a HELO name, a server's name) holds no control
// byte; the reason names the option when one does.
bool IsPlainText(const std::string& option, const std::string& text, std::string* error) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61, below 0x20, and the name
        // would be refused as holding a control byte; the cast keeps it at 195.
        const auto byte = static_cast<unsigned char>(text[i]);
        // A CR or LF among these bytes would end the command line early and turn the rest of the
        // text into a line of its own.
        if (byte < 0x20 || byte == 0x7f) {
            *error = option + " " + PrintableText(text).str() + " holds a control byte at offset " +
                     std::to_string(i);
            return false;
        }
    }
    return true;
}

// The attachments, each checked before anything goes out.
bool ReadAttachments(const ParsedOptions& options, CStringArray* attachments, std::string* error) {
    // Without --attach, Values gives an empty list, and the message simply has no attachments.
    for (const std::string& path : options.Values("--attach")) {
        *error = AttachmentProblem(path);
        // An empty problem text means the file passed. The first file that fails ends the loop,
        // with its reason left in error.
        if (!error->empty()) {
            return false;
        }
        attachments->Add(path);
    }
    return true;
}

// The request from the options; false with the reason in error for bad arguments.
bool ReadRequest(const ParsedOptions& options, SendRequest* request, std::string* error) {
    // Has tests presence, not content: "--to=" passes here and is refused in Deliver, where its
    // domain comes out empty.
    if (!options.Has("--to") || !options.Has("--from")) {
        *error = "send needs --to and --from";
        return false;
    }
    // The conflicts between options are settled before any file is read.
    if (options.Has("--body") && options.Has("--body-file")) {
        *error = "give --body or --body-file, not both";
        return false;
    }
    if (options.Has("--verbose") && options.Has("--json")) {
        *error = "give --verbose or --json, not both";
        return false;
    }
    OutgoingMessage& message = request->message;
    // Both copies start out the same; only the one in message changes later.
    message.to = request->to = options.Value("--to");
    message.from = request->from = options.Value("--from");
    // Has decides, not the text, so --body "" sends an empty body rather than the default one.
    CString body = options.Has("--body") ? CString(options.Value("--body")) : CString(kDefaultBody);
    if (options.Has("--body-file") &&
        !ReadBodyFile(options.Value("--body-file"), kMaxBodyBytes, &body, error)) {
        return false;
    }
    message.body = ShareText(std::move(body));
    // The checks run left to right and stop at the first failure, so the reason in error is not
    // overwritten by a later check.
    if (!ReadAttachments(options, &message.attachments, error) ||
        !IsPlainText("--server", options.Value("--server"), error) ||
        !IsPlainText("--helo", options.Value("--helo"), error)) {
        return false;
    }
    std::string server;
    if (!DomainToAscii(options.Value("--server"), &server, error)) {  // a name in U-labels
        *error = "--server " + *error;
        return false;
    }
    // Stored in its A-label form. Without --server it stays empty, which is how Deliver knows to
    // look the exchangers up.
    request->server = server;
    // The form is tested after the conversion, on the text that will be used, and only when the
    // option was given, since an empty server is otherwise legitimate.
    if (options.Has("--server") && FormOfHost(server) == HostForm::kBad) {
        *error = "--server needs a host name or an IP address (an IPv6 one bare or in brackets)";
        return false;
    }
    // The && leaves message.port at its default when --port is absent. ParsePort gives 0 for text
    // that is no number and for one out of range, so "0", "smtp" and "65536" all end here.
    if (options.Has("--port") && (message.port = ParsePort(options.Value("--port"))) == 0) {
        *error = "--port needs a number from 1 to 65535";
        return false;
    }
    message.heloName = options.Value("--helo");
    // Value gives "" both for an absent option and for an empty one; Has tells them apart, and
    // only the empty one is an error.
    if (options.Has("--helo") && message.heloName.IsEmpty()) {
        *error = "--helo needs a name";
        return false;
    }
    request->verbose = options.Has("--verbose");
    request->json = options.Has("--json");
    // Read into a local first, so message takes the dialogue, user and password only once all
    // their options have passed.
    DialogueRequest dialogue;
    if (!ReadDialogueOptions(options, &dialogue, error)) {
        return false;
    }
    message.dialogue = dialogue.dialogue;
    message.user = dialogue.user;
    message.password = dialogue.password;
    return true;
}

// The domain as given and as asked for ("" for both when the address was refused).
struct LookupDomain {
    CString given;
    std::string ascii;
};

// A null lookup is written as "lookup": null. Deliver passes null when the address was refused
// before any query and when --server made the lookup needless. It calls this after raising the box
// of the path taken, so that "messages" can include it.
void PrintJson(const SendRequest& request, const LookupDomain& domain, const MxLookupView* lookup,
               const DeliveryView& delivery, const ConsoleUi& ui, bool delivered) {
    JsonWriter json;
    json.BeginObject().Key("to").String(request.to.view()).Key("from").String(request.from.view());
    // The key "lookup" is left open at the end of this chain; exactly one of the two branches
    // below must write its value.
    json.Key("domain").String(domain.given.view()).Key("ascii_domain").String(domain.ascii).Key("lookup");
    if (lookup) {
        json.BeginObject();
        lookup->WriteJson(json);
        json.EndObject();
    } else {
        json.Null();
    }
    // Adds its own keys to the object that is still open, between "lookup" and "delivered".
    delivery.WriteJson(json);
    json.Key("delivered").Bool(delivered).Key("messages").BeginArray();
    for (const ConsoleUi::Box& box : ui.Boxes()) {
        json.BeginObject()
            .Key("kind")
            .String(BoxKind(box.type))
            .Key("text")
            .String(box.text.view())
            .Key("detail")
            .String(box.detail.view())
            .EndObject();
    }
    json.EndArray().EndObject();
    json.Flush(stdout);
    std::fputc('\n', stdout);
}

// The exit status and the one line of a delivery that failed: a server named that does not resolve is a
// failed lookup; exchangers that all refused for now (4xx) ask for another try later.
int NotDelivered(const SendRequest& request, const CDeliveryReport& report) {
    // The summary is one line, so it points to where the rest can be read: the output above when
    // --verbose printed it, else the option itself.
    const CString reason = report.Summary(request.verbose ? "see above" : "see --verbose");
    const std::vector<ExchangerResult>& attempts = report.Attempts();
    // Only a server named with --server counts as a failed lookup here. An exchanger found through
    // MX whose name does not resolve is one failed attempt among the others and falls through to
    // the statuses below.
    if (!request.server.IsEmpty() && attempts.size() == 1 &&
        attempts.front().outcome.failure == SmtpFailure::kLookup) {
        return Fail(kExitLookupFailed, reason.str());
    }
    return Fail(report.OnlyRefusedForNow() ? kExitTryLater : kExitNotDelivered, reason.str());
}

// The recipient and the sender may go into the envelope and the header lines in their outgoing forms,
// which message then holds; false with the reason in error.
bool AddressesMayGoOut(OutgoingMessage& message, std::string* error) {
    // The pairs hold pointers, so the assignment at the end of the loop changes message itself.
    // The recipient is rewritten before the sender is checked: after a false return, message may
    // hold one outgoing form and one address as typed, and must not be sent.
    for (const auto& [address, role] :
         {std::pair{&message.to, "recipient"}, std::pair{&message.from, "sender"}}) {
        CString wire;
        // The ehlo choice is part of the check, so ReadRequest must have filled message.dialogue
        // before this runs.
        const CString problem = OutgoingAddressProblem(*address, role, &wire, message.dialogue.ehlo);
        if (!problem.IsEmpty()) {
            *error = problem.str();
            return false;
        }
        *address = wire;
    }
    return true;
}

// Checks the addresses, finds the exchangers, tries them in order and reports the result. Each
// early return raises its box first, then prints the JSON object if asked, then gives the exit
// status with its reason, so a script gets an object for a refused address or a failed lookup too.
int Deliver(SendRequest& request) {
    ConsoleUi ui(!request.json);
    MxLookupView lookup(request.verbose ? stdout : nullptr);
    DeliveryView delivery(request.verbose ? stdout : nullptr);
    OutgoingMessage& message = request.message;
    const int domainStart = RecipientDomainStart(request.to);
    LookupDomain domain;
    // Preset for an address without a usable "@": in that case the && below skips
    // AddressesMayGoOut, and nothing else would set a reason.
    std::string problem = "the recipient address needs a byte before and after its first \"@\"";
    if (domainStart >= 0 && AddressesMayGoOut(message, &problem)) {
        domain.given = request.to.Mid(domainStart);
    }
    // One test covers three failures. No domain found and an address refused both leave
    // domain.given empty; a domain that does not convert fails in DomainToAscii. In each case
    // problem holds the reason.
    if (domain.given.IsEmpty() || !DomainToAscii(domain.given.view(), &domain.ascii, &problem)) {
        AfxMessageBox(kIllegalAddressMessage, MB_OK, 0, CString(problem));
        if (request.json) {
            // An empty LookupDomain goes out instead of domain, whose given part may already be
            // filled when only the conversion failed.
            PrintJson(request, LookupDomain(), nullptr, delivery, ui, false);
        }
        return UsageError(problem, kUsage);
    }
    MxRecordArray records;
    if (request.server.IsEmpty()) {
        // A lookup that succeeds but brings no records is a failure too, as there is nobody to
        // deliver to.
        if (!ResolveMxRecords(domain.ascii.c_str(), records, &lookup) || records.GetSize() < 1) {
            AfxMessageBox(LookupFailedMessage(domain.given), MB_OK, 0);
            if (request.json) {
                PrintJson(request, domain, &lookup, delivery, ui, false);
            }
            const std::string named = DomainInBothForms(domain.ascii);
            // Answered tells the two cases apart: a reply that parsed means the domain lists no
            // exchanger, while no such reply means the DNS servers were of no help.
            return Fail(kExitLookupFailed, lookup.Answered() ? named + " has no mail exchanger"
                                                             : "no DNS server answered for " + named);
        }
    } else {
        // The named server becomes a list of one record, so the delivery below is the same with
        // and without a lookup. snprintf keeps the copy within the array and ends it with a NUL.
        MxRecord only{};
        std::snprintf(only.exchange, sizeof only.exchange, "%s", request.server.GetString());
        records.Add(only);
    }
    // Must follow AddressesMayGoOut, which put the outgoing forms into message; composed earlier,
    // the forms would carry the addresses as typed.
    message.forms = ComposeMessageForms(message.to, message.from);
    CDeliveryReport report;
    // Runs once for each exchanger tried; the outcome it returns is what TryExchangersInOrder has
    // to go by. BeginAttempt and EndAttempt must enclose the sending, and the connect report is
    // fetched after EndAttempt, so that it belongs to this exchanger.
    const int delivered = TryExchangersInOrder(records, [&](const MxRecord& exchanger) {
        delivery.BeginAttempt(exchanger);
        SmtpOutcome outcome;
        SendMessageToHost(exchanger.exchange, message, &outcome);
        delivery.EndAttempt(outcome);
        report.Add(exchanger, outcome, delivery.LastConnectReport());
        return outcome;
    });
    if (delivered) {
        AfxMessageBox(kSentMessage, MB_ICONINFORMATION, 0);
    } else {
        AfxMessageBox(kNotSentMessage, MB_ICONEXCLAMATION, 0, report.Details());
    }
    // Printed for success and failure alike, before NotDelivered adds its line and picks the
    // status.
    if (request.json) {
        PrintJson(request, domain, request.server.IsEmpty() ? &lookup : nullptr, delivery, ui,
                  delivered != 0);
    }
    return delivered ? kExitSuccess : NotDelivered(request, report);
}

}  // namespace

int RunSend(const Arguments& arguments) {
    // Tested before parsing, so that --help works without --to and --from and beside options that
    // would be refused.
    if (WantsHelp(arguments)) {
        std::printf("%s%s", kSynopsis, kHelp);
        std::printf("%s%s", kSendDialogueHelp, kHelpNotes);
        return kExitSuccess;
    }
    std::vector<OptionSpec> specs = kOptions;
    specs.insert(specs.end(), kSendDialogueOptions.begin(), kSendDialogueOptions.end());
    ParsedOptions options;
    SendRequest request;
    std::string error;
    // No positional arguments are allowed: a stray word, such as the second half of an unquoted
    // body, is an error.
    if (!options.Parse(specs, arguments, 0)) {
        return UsageError(options.Error(), kUsage);
    }
    // Bad arguments and unreadable input files end here, before any lookup or connection is begun.
    if (!ReadRequest(options, &request, &error)) {
        return UsageError(error, kUsage);
    }
    return Deliver(request);
}
