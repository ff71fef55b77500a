// kestrano-cli send: the Send command of the dialog, from a command line. The same address rule,
// lookup, exchanger order, message and outcome texts; the body, attachments, server and port may be
// given, and the dialogue shown (--verbose) or summed up for scripts (--json).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/send_message.h"
#include "cli/commands.h"
#include "cli/console_dialog.h"
#include "cli/delivery_view.h"
#include "cli/json_writer.h"
#include "cli/mx_lookup_view.h"
#include "cli/options.h"
#include "dns/resolve_mx.h"
#include "platform/file.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [OPTIONS...]   (kestrano-cli send --help)";
constexpr const char* kSynopsis =
    "usage: kestrano-cli send --to ADDRESS --from ADDRESS [--body TEXT | --body-file FILE] [--attach "
    "FILE]...\n"
    "                         [--server HOST] [--port N] [--verbose | --json]\n";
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
    "  --verbose          print the lookup and the SMTP dialogue as they happen, and why each exchanger "
    "failed\n"
    "  --json             print one JSON object for the whole delivery instead\n"
    "\n"
    "Exit status: 0 delivered; 1 every exchanger refused or failed; 2 bad arguments; 3 lookup failed.\n";
constexpr const char* kDefaultBody = "This message was delivered directly by Kestrano.";

const std::vector<OptionSpec> kOptions = {{"--to", true},
                                          {"--from", true},
                                          {"--body", true},
                                          {"--body-file", true},
                                          {"--attach", true, true},
                                          {"--server", true},
                                          {"--port", true},
                                          {"--verbose"},
                                          {"--json"}};

struct SendRequest {
    CString to;
    CString from;
    CString body;
    CStringArray attachments;
    CString server;  // empty: look the exchangers up
    int port = 25;
    bool verbose = false;
    bool json = false;
};

// The whole of a file, read until its end (it may grow or be a pipe); false with the reason in error.
bool ReadWholeFile(const std::string& path, CString* text, std::string* error) {
    CFile file;
    CFileException failure(CFileException::none, 0, path.c_str());
    if (!file.Open(path.c_str(), CFile::modeRead, &failure)) {
        *error = "cannot read " + path + ": " + std::strerror(failure.m_lOsError);
        return false;
    }
    text->Empty();
    try {
        char chunk[65536];
        for (UINT got = 0; (got = file.Read(chunk, sizeof chunk)) > 0;) {
            text->Append(chunk, static_cast<int>(got));
        }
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
    request->to = options.Value("--to");
    request->from = options.Value("--from");
    request->body = options.Has("--body") ? CString(options.Value("--body")) : CString(kDefaultBody);
    if (options.Has("--body-file") && !ReadWholeFile(options.Value("--body-file"), &request->body, error)) {
        return false;
    }
    for (const std::string& path : options.Values("--attach")) {
        request->attachments.Add(path);
    }
    request->server = options.Value("--server");
    if (options.Has("--port") && (request->port = ParsePort(options.Value("--port"))) == 0) {
        *error = "--port needs a number from 1 to 65535";
        return false;
    }
    request->verbose = options.Has("--verbose");
    request->json = options.Has("--json");
    return true;
}

void PrintJson(const SendRequest& request, const CString& domain, const MxLookupView* lookup,
               const DeliveryView& delivery, const ConsoleUi& ui, bool delivered) {
    JsonWriter json;
    json.BeginObject().Key("to").String(request.to.view()).Key("from").String(request.from.view());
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

int Deliver(const SendRequest& request) {
    ConsoleUi ui(!request.json);
    MxLookupView lookup(request.verbose ? stdout : nullptr);
    DeliveryView delivery(request.verbose ? stdout : nullptr);
    const int domainStart = RecipientDomainStart(request.to);
    if (domainStart < 0) {
        AfxMessageBox(kIllegalAddressMessage, MB_OK, 0);
        if (request.json) {
            PrintJson(request, "", nullptr, delivery, ui, false);
        }
        return UsageError("the recipient address needs a byte before and after its first \"@\"", kUsage);
    }
    const CString domain = request.to.Mid(domainStart);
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
    const MessageForms forms = ComposeMessageForms(request.to, request.from);
    const int delivered = TryExchangersInOrder(records, [&](const MxRecord& exchanger) {
        delivery.BeginAttempt(exchanger);
        const int result = SendMessageToHost(exchanger.exchange, request.to, request.from, forms,
                                             request.body, &request.attachments, request.port);
        delivery.EndAttempt(result);
        return result;
    });
    AfxMessageBox(delivered ? kSentMessage : kNotSentMessage,
                  delivered ? MB_ICONINFORMATION : MB_ICONEXCLAMATION, 0);
    if (request.json) {
        PrintJson(request, domain, request.server.IsEmpty() ? &lookup : nullptr, delivery, ui,
                  delivered != 0);
    }
    if (!delivered) {
        return Fail(kExitNotDelivered, request.server.IsEmpty()
                                           ? "no exchanger of " + domain.str() + " accepted the message"
                                           : request.server.str() + " did not accept the message");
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
