// kestrano-cli send: the Send command of the dialog, from a command line. The same address rule,
// lookup, exchanger order, message and outcome texts; the body, attachments, server and port may be
// given, and the dialogue shown (--verbose) or summed up for scripts (--json).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/send_message.h"
#include "cli/commands.h"
#include "cli/console_dialog.h"
#include "cli/delivery_view.h"
#include "cli/json_writer.h"
#include "cli/mx_lookup_view.h"
#include "cli/options.h"
#include "dns/resolve_mx.h"
#include "mail/smtpsession.h"
#include "platform/file.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [OPTIONS...]   (kestrano-cli send --help)";
constexpr const char* kSynopsis =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT | --body-file FILE] [--attach "
    "FILE]...\n"
    "                         [--server HOST] [--port N] [--helo NAME] [--verbose | --json]\n";
constexpr const char* kHelp =
    "\n"
    "Delivers a message straight to the recipient's own mail exchangers, as the dialog's Send button does:\n"
    "the MX records of the recipient's domain are asked of the DNS servers of this computer's adapters,\n"
    "and the exchangers are tried lowest preference first until one accepts. The message is the dialog's:\n"
    "From \"COMPUTER\" <FROM>, To \"Torvane\" <TO>, Subject [COMPUTER] - Test [kestrano].\n"
    "\n"
    "  --to ADDRESS       the recipient; its domain is everything after the first \"@\"\n"
    "  --from ADDRESS     the sender\n"
    "  --body TEXT        the body (default: a line saying Kestrano delivered it)\n"
    "  --body-file FILE   the body, read from FILE as it is\n"
    "  --attach FILE      attach FILE (up to 5 MiB each); may be given more than once\n"
    "  --server HOST      skip the lookup and deliver to HOST only\n"
    "  --port N           the SMTP port (default 25)\n"
    "  --helo NAME        the name to give with HELO (default: this host's fully qualified name, from its\n"
    "                     host name or /etc/hosts, else the address literal of the connection)\n"
    "  --verbose          print the lookup and the SMTP dialogue as they happen, and why each exchanger "
    "failed\n"
    "  --json             print one JSON object for the whole delivery instead\n"
    "\n"
    "A permanent refusal (5xx) of the sender, a recipient or the message ends the delivery: the domain has\n"
    "answered, and no other exchanger is tried.\n"
    "\n"
    "Exit status: 0 delivered; 1 every exchanger refused or failed; 2 bad arguments; 3 lookup failed.\n";
constexpr const char* kDefaultBody = "This message was delivered directly by Kestrano.";

const std::vector<OptionSpec> kOptions = {
    {"--to", true},     {"--from", true}, {"--body", true}, {"--body-file", true}, {"--attach", true, true},
    {"--server", true}, {"--port", true}, {"--helo", true}, {"--verbose"},         {"--json"}};

struct SendRequest {
    OutgoingMessage message;  // its forms are composed once the address has passed
    CString server;           // empty: look the exchangers up
    bool verbose = false;
    bool json = false;
};

// The longest body the session sends: its text part, CR LF included, within the command limit.
constexpr size_t kMaxBodyBytes = kSmtpCommandLimit - 2;
constexpr size_t kFirstReadBytes = 64 * 1024;  // for a file without a length (a pipe)

// The whole of a file, read once into the buffer that goes on to the wire: as long as the file says it
// is, grown only for one that grows or tells no length (a pipe); false with the reason in error.
bool ReadBodyFile(const std::string& path, CString* text, std::string* error) {
    CFile file;
    CFileException failure(CFileException::none, 0, path.c_str());
    if (!file.Open(path.c_str(), CFile::modeRead, &failure)) {
        *error = "cannot read " + path + ": " + std::strerror(failure.m_lOsError);
        return false;
    }
    try {
        const size_t length = static_cast<size_t>(file.GetLength());
        // One byte more than the file holds, so that its end is seen without a second buffer.
        size_t capacity = std::min(std::max(length, kFirstReadBytes) + 1, kMaxBodyBytes + 1);
        size_t got = 0;
        while (true) {
            char* buffer = text->GetBufferSetLength(static_cast<int>(capacity));
            got += file.Read(buffer + got, static_cast<UINT>(capacity - got));
            if (got < capacity) {
                break;
            }
            if (capacity > kMaxBodyBytes) {
                *error =
                    path + " is too long for a body: at most " + std::to_string(kMaxBodyBytes) + " bytes";
                return false;
            }
            capacity = std::min(2 * capacity, kMaxBodyBytes + 1);
        }
        text->ReleaseBuffer(static_cast<int>(got));
    } catch (const CFileException& e) {
        *error = "cannot read " + path + ": " + std::strerror(e.m_lOsError);
        return false;
    }
    return true;
}

// The request from the options; false with the reason in error for bad arguments.
bool ReadRequest(const ParsedOptions& options, SendRequest* request, std::string* error) {
    if (!options.Has("--to") || !options.Has("--from")) {
        *error = "send needs --to and --from";
        return false;
    }
    if (options.Has("--body") && options.Has("--body-file")) {
        *error = "give --body or --body-file, not both";
        return false;
    }
    if (options.Has("--verbose") && options.Has("--json")) {
        *error = "give --verbose or --json, not both";
        return false;
    }
    OutgoingMessage& message = request->message;
    message.to = options.Value("--to");
    message.from = options.Value("--from");
    CString body = options.Has("--body") ? CString(options.Value("--body")) : CString(kDefaultBody);
    if (options.Has("--body-file") && !ReadBodyFile(options.Value("--body-file"), &body, error)) {
        return false;
    }
    message.body = ShareText(std::move(body));
    for (const std::string& path : options.Values("--attach")) {
        message.attachments.Add(path);
    }
    request->server = options.Value("--server");
    if (options.Has("--port") && (message.port = ParsePort(options.Value("--port"))) == 0) {
        *error = "--port needs a number from 1 to 65535";
        return false;
    }
    message.heloName = options.Value("--helo");
    if (options.Has("--helo") && message.heloName.IsEmpty()) {
        *error = "--helo needs a name";
        return false;
    }
    request->verbose = options.Has("--verbose");
    request->json = options.Has("--json");
    return true;
}

void PrintJson(const SendRequest& request, const CString& domain, const MxLookupView* lookup,
               const DeliveryView& delivery, const ConsoleUi& ui, bool delivered) {
    JsonWriter json;
    json.BeginObject()
        .Key("to")
        .String(request.message.to.view())
        .Key("from")
        .String(request.message.from.view());
    json.Key("domain").String(domain.view()).Key("lookup");
    if (lookup) {
        json.BeginObject();
        lookup->WriteJson(json);
        json.EndObject();
    } else {
        json.Null();
    }
    delivery.WriteJson(json);
    json.Key("delivered").Bool(delivered).Key("messages").BeginArray();
    for (const ConsoleUi::Box& box : ui.Boxes()) {
        json.BeginObject()
            .Key("kind")
            .String(BoxKind(box.type))
            .Key("text")
            .String(box.text.view())
            .EndObject();
    }
    json.EndArray().EndObject();
    std::printf("%s\n", json.Text().c_str());
}

// Why the command failed, for standard error.
std::string NotDeliveredReason(const SendRequest& request, const CString& domain, const MxRecord& last,
                               const SmtpOutcome& outcome) {
    if (outcome.EndsDelivery()) {
        return std::string(last.exchange) + " refused the message permanently (" +
               std::to_string(outcome.replyCode) + "); no other exchanger was tried";
    }
    return request.server.IsEmpty() ? "no exchanger of " + domain.str() + " accepted the message"
                                    : request.server.str() + " did not accept the message";
}

int Deliver(SendRequest& request) {
    ConsoleUi ui(!request.json);
    MxLookupView lookup(request.verbose ? stdout : nullptr);
    DeliveryView delivery(request.verbose ? stdout : nullptr);
    OutgoingMessage& message = request.message;
    const int domainStart = RecipientDomainStart(message.to);
    if (domainStart < 0) {
        AfxMessageBox(kIllegalAddressMessage, MB_OK, 0);
        if (request.json) {
            PrintJson(request, "", nullptr, delivery, ui, false);
        }
        return UsageError("the recipient address needs a byte before and after its first \"@\"", kUsage);
    }
    const CString domain = message.to.Mid(domainStart);
    MxRecordArray records;
    if (request.server.IsEmpty()) {
        if (!ResolveMxRecords(domain, records, &lookup) || records.GetSize() < 1) {
            AfxMessageBox(LookupFailedMessage(domain), MB_OK, 0);
            if (request.json) {
                PrintJson(request, domain, &lookup, delivery, ui, false);
            }
            return Fail(kExitLookupFailed, lookup.Answered() ? domain.str() + " has no mail exchanger"
                                                             : "no DNS server answered for " + domain.str());
        }
    } else {
        MxRecord only{};
        std::snprintf(only.exchange, sizeof only.exchange, "%s", request.server.GetString());
        records.Add(only);
    }
    message.forms = ComposeMessageForms(message.to, message.from);
    MxRecord last{};
    SmtpOutcome outcome;
    const int delivered = TryExchangersInOrder(records, [&](const MxRecord& exchanger) {
        delivery.BeginAttempt(exchanger);
        outcome = SmtpOutcome();
        const int result = SendMessageToHost(exchanger.exchange, message, &outcome);
        delivery.EndAttempt(result);
        last = exchanger;
        return outcome;
    });
    AfxMessageBox(delivered ? kSentMessage : kNotSentMessage,
                  delivered ? MB_ICONINFORMATION : MB_ICONEXCLAMATION, 0);
    if (request.json) {
        PrintJson(request, domain, request.server.IsEmpty() ? &lookup : nullptr, delivery, ui,
                  delivered != 0);
    }
    if (!delivered) {
        return Fail(kExitNotDelivered, NotDeliveredReason(request, domain, last, outcome));
    }
    return kExitSuccess;
}

}  // namespace

int RunSend(const Arguments& arguments) {
    if (WantsHelp(arguments)) {
        std::printf("%s%s", kSynopsis, kHelp);
        return kExitSuccess;
    }
    ParsedOptions options;
    SendRequest request;
    std::string error;
    if (!options.Parse(kOptions, arguments, 0)) {
        return UsageError(options.Error(), kUsage);
    }
    if (!ReadRequest(options, &request, &error)) {
        return UsageError(error, kUsage);
    }
    return Deliver(request);
}
