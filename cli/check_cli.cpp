// kestrano-cli check: would the recipient's domain take mail for an address? The lookup of the Send
// command, then every exchanger in try order asked up to RCPT and left with RSET and QUIT: a report of
// each, never a message.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/address_limits.h"
#include "app/delivery_report.h"
#include "app/send_message.h"
#include "cli/commands.h"
#include "cli/dialogue_view.h"
#include "cli/json_writer.h"
#include "cli/mx_lookup_view.h"
#include "cli/options.h"
#include "dns/idna.h"
#include "dns/resolve_mx.h"
#include "mail/smtpreply.h"
#include "mail/smtpsession.h"

namespace {

// Goes to standard error with the reason when the arguments are bad. kHelp opens with the same
// line, so a new option has to be added to both, and to the table in RunCheck.
constexpr const char* kUsage = "usage: kestrano-cli check ADDRESS [--from ADDRESS] [--tls] [--json]";
constexpr const char* kHelp =
    "usage: kestrano-cli check ADDRESS [--from ADDRESS] [--tls] [--json]\n"
    "\n"
    "Asks whether the domain of ADDRESS would take mail for it, without sending any: the MX records are\n"
    "looked up as the Send command does, then each exchanger, in the order Send tries them, is asked in\n"
    "turn: its addresses and how long the connection took, its greeting, what it offers in reply to\n"
    "EHLO, STARTTLS and the certificate's verdict (with --tls), and its replies to MAIL FROM and RCPT TO;\n"
    "then RSET and QUIT. DATA is never sent, so nothing is stored anywhere. Every exchanger is asked: it\n"
    "is a report, not a delivery.\n"
    "\n"
    "  --from ADDRESS   the sender given with MAIL FROM (default: the null sender <>, as delivery\n"
    "                   reports and address checks use)\n"
    "  --tls            STARTTLS where offered, and the TLS version, cipher and the certificate's verdict\n"
    "  --json           one JSON object: the lookup, and per exchanger its name, address, greeting,\n"
    "                   capabilities, tls, and mail and rcpt, each {\"code\", \"reply\"}\n"
    "\n"
    "Exit status, from the most preferred exchanger that answered: 0 it accepts the recipient; 1 it\n"
    "refuses it for good (5xx), or no exchanger could be reached; 5 it refuses it for now (4xx); 3 the\n"
    "lookup failed; 2 bad arguments.\n";

// Keeps each address in two forms: as given, for the report, and as OutgoingAddressProblem wrote
// it, for the SMTP envelope. ReadRequest fills it before any query, and the later steps only read
// it.
struct CheckRequest {
    CString to;    // as given
    CString from;  // empty: the null sender
    std::string envelopeTo;
    std::string envelopeFrom;
    std::string domain;  // in A-labels
    bool tls = false;
    bool json = false;
};

// Hears when the connection opened.
class ConnectClock final : public ISmtpObserver {
  public:
    void OnConnected(const CString& /*address*/) override { m_connected = std::chrono::steady_clock::now(); }

    // Sets both times to the same instant; ConnectMs reads their equality as "no connection
    // opened", so Start must run before the session does.
    void Start() { m_start = m_connected = std::chrono::steady_clock::now(); }
    // Milliseconds from Start to the connection, -1 when none opened.
    double ConnectMs() const {
        // A start at 10.000 s and a connection at 10.042 s give 42.0; if OnConnected was never
        // called, the two are equal and the result is -1.
        return m_connected == m_start
                   ? -1
                   : std::chrono::duration<double, std::milli>(m_connected - m_start).count();
    }

  private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_connected;
};

// Holds copies of what the session reported, because CheckExchanger's session and clock are gone
// by the time the checks are judged and printed.
struct ExchangerCheck {
    MxRecord exchanger{};
    SmtpOutcome outcome;
    ConnectReport connect;
    double connectMs = -1;
};

// What an exchanger's answer says of the recipient: accepted, refused (4xx or 5xx, or a message it could
// never take), or nothing (no answer to judge).
enum class Answer { kAccepted, kRefusedForGood, kRefusedForNow, kNone };

// The one place where an outcome becomes an answer: Judge, ExitStatus and both forms of output go
// through it, so the verdict shown and the exit status agree.
Answer AnswerOf(const SmtpOutcome& o) {
    if (o.accepted) {
        return Answer::kAccepted;
    }
    // kNotOffered counts as a lasting refusal without a reply code to prove it. A kRefused outcome
    // needs IsPermanent: a 550 gives kRefusedForGood, while a 450 falls through to kRefusedForNow
    // below.
    if (o.failure == SmtpFailure::kNotOffered || (o.failure == SmtpFailure::kRefused && o.IsPermanent())) {
        return Answer::kRefusedForGood;
    }
    return o.failure == SmtpFailure::kRefused ? Answer::kRefusedForNow : Answer::kNone;
}

// Both refusals share one word in the JSON; the reply codes beside it, or the exit status for the
// judged exchanger, tell them apart.
const char* AnswerId(Answer answer) {
    switch (answer) {
        case Answer::kAccepted:
            return "accepted";
        case Answer::kRefusedForGood:
        case Answer::kRefusedForNow:
            return "refused";
        case Answer::kNone:
            break;
    }
    return "failed";
}

// Checks and converts the arguments without contacting any exchanger. On false, error holds the
// reason and the request may be half filled, so the caller must drop it. It takes the first
// positional unchecked, so options must have been parsed successfully first.
bool ReadRequest(const ParsedOptions& options, CheckRequest* request, std::string* error) {
    request->to = options.Positionals().front();
    request->from = options.Value("--from");
    request->tls = options.Has("--tls");
    request->json = options.Has("--json");
    // An index into the address as given, not into its outgoing form; the domain is therefore cut
    // from request->to at the end of this function.
    const int domainStart = RecipientDomainStart(request->to);
    if (domainStart < 0) {
        *error = "the address needs a byte before and after its first \"@\"";
        return false;
    }
    // A local part that is not ASCII goes in UTF-8: the session asks each exchanger for SMTPUTF8.
    CString to, from;
    CString problem = OutgoingAddressProblem(request->to, "recipient", &to, /*smtpUtf8=*/true);
    // The sender is looked at only when the recipient passed, so the first problem is the one
    // reported. An empty --from skips the check and leaves envelopeFrom empty, which gives MAIL
    // FROM:<>.
    if (problem.IsEmpty() && !request->from.IsEmpty()) {
        problem = OutgoingAddressProblem(request->from, "sender", &from, /*smtpUtf8=*/true);
    }
    if (!problem.IsEmpty()) {
        *error = problem.str();
        return false;
    }
    request->envelopeTo = to.str();
    request->envelopeFrom = from.str();
    // The lookup needs the domain in A-labels, so a name that cannot be converted fails here as a
    // bad argument and not later as a failed lookup.
    return DomainToAscii(request->to.Mid(domainStart).view(), &request->domain, error);
}

// Runs one session for one exchanger and gathers its results. A failure is not signalled apart: it
// lies in the outcome, and AnswerOf reads it from there.
ExchangerCheck CheckExchanger(const CheckRequest& request, const MxRecord& exchanger) {
    MailMessage envelope;
    envelope.host = exchanger.exchange;
    envelope.from = request.envelopeFrom;
    envelope.to = request.envelopeTo;
    SmtpDialogue dialogue;
    dialogue.ehlo = true;
    // Opportunistic, so an exchanger that does not offer STARTTLS is still asked about the
    // recipient and --tls adds to the report without narrowing it.
    dialogue.tls = request.tls ? SmtpTlsMode::kOpportunistic : SmtpTlsMode::kNone;
    // Declared before the session, which is given a pointer to it, so that it is destroyed after
    // the session.
    ConnectClock clock;
    CSmtpSession session;
    session.SetObserver(&clock);
    // Started right before the call, so the time covers everything CheckRecipient does up to the
    // open connection, not the setup above.
    clock.Start();
    session.CheckRecipient(envelope, dialogue);
    ExchangerCheck check;
    check.exchanger = exchanger;
    check.outcome = session.GetOutcome();
    check.connect = session.GetConnectReport();
    check.connectMs = clock.ConnectMs();
    return check;
}

// The greeting is kept as bare text, unlike the replies to MAIL and RCPT, so it is turned into a
// verdict here to be written in the same shape. Text without a code gets 0.
SmtpVerdict VerdictOf(const CString& reply) {
    const std::string_view code = ReplyCode(reply.view());
    return {code.empty() ? 0 : std::atoi(CString(code)), reply};
}

void WriteVerdict(JsonWriter& json, const char* key, const SmtpVerdict& verdict) {
    json.Key(key);
    // An empty reply means that the step got no answer, so the whole value is null and not an
    // object with empty members.
    if (verdict.reply.IsEmpty()) {
        json.Null();
        return;
    }
    json.BeginObject().Key("code");
    // 0 stands for "no code" and is written as null, so a script never meets a 0 as if it were an
    // SMTP code.
    verdict.code ? json.Number(verdict.code) : json.Null();
    json.Key("reply").String(verdict.reply.view()).EndObject();
}

// Writes one complete object for the "exchangers" array. The keys are present whatever step the
// session ended in, with null or empty values for what was not reached.
void WriteExchanger(JsonWriter& json, const ExchangerCheck& check) {
    const SmtpOutcome& o = check.outcome;
    const ConnectAttempt* connected = check.connect.Connected();
    json.BeginObject().Key("name").String(check.exchanger.exchange);
    json.Key("preference").Number(check.exchanger.preference).Key("address");
    // Connected() gives null when none of the addresses was connected to; "addresses" below still
    // lists what became of each attempt.
    connected ? json.String(connected->text) : json.Null();
    json.Key("addresses").BeginArray();
    for (const ConnectAttempt& attempt : check.connect.attempts) {
        json.BeginObject().Key("address").String(attempt.text);
        json.Key("outcome").String(DescribeAttemptEnd(attempt.end)).EndObject();
    }
    json.EndArray().Key("connect_ms");
    check.connectMs < 0 ? json.Null() : json.Fraction(check.connectMs);
    WriteVerdict(json, "greeting", VerdictOf(o.dialogue.greeting));
    WriteDialogueJson(json, o.dialogue);
    WriteVerdict(json, "mail", o.dialogue.mail);
    WriteVerdict(json, "rcpt", o.dialogue.rcpt);
    const Answer answer = AnswerOf(o);
    json.Key("verdict").String(AnswerId(answer)).Key("reason");
    // DescribeFailure explains a failure, so an accepted recipient gets an empty reason instead of
    // a call to it.
    answer == Answer::kAccepted ? json.String("") : json.String(DescribeFailure(o, &check.connect).view());
    json.Key("kind").String(FailureKind(o)).EndObject();
}

// Also serves the failed lookup, with no checks and a null judge: "exchangers" is then [],
// "answered_by" null and "verdict" "failed", so scripts can read the same keys in both cases.
void PrintJson(const CheckRequest& request, const MxLookupView& lookup,
               const std::vector<ExchangerCheck>& checks, const ExchangerCheck* judge) {
    JsonWriter json;
    json.BeginObject().Key("address").String(request.to.view()).Key("from").String(request.from.view());
    json.Key("domain").String(request.domain).Key("lookup").BeginObject();
    // The lookup view writes only members, so the object around them is opened and closed here.
    lookup.WriteJson(json);
    json.EndObject().Key("exchangers").BeginArray();
    for (const ExchangerCheck& check : checks) {
        WriteExchanger(json, check);
    }
    json.EndArray().Key("answered_by");
    judge ? json.String(judge->exchanger.exchange) : json.Null();
    json.Key("verdict").String(judge ? AnswerId(AnswerOf(judge->outcome)) : "failed").EndObject();
    json.Flush(stdout);
    std::fputc('\n', stdout);
}

std::string VerdictLine(const SmtpVerdict& verdict) {
    return verdict.reply.IsEmpty() ? "no reply" : PrintableText(verdict.reply.view()).str();
}

// Prints only the steps that were reached: a session that ended at the greeting shows no EHLO,
// MAIL or RCPT line, but it still gets its addresses and verdict. Text that came from the network
// or the user goes through PrintableText before it reaches the terminal.
void PrintExchanger(const CheckRequest& request, const ExchangerCheck& check) {
    const SmtpOutcome& o = check.outcome;
    std::printf("%s (preference %d)\n", PrintableText(check.exchanger.exchange).GetString(),
                check.exchanger.preference);
    std::printf("  addresses: %s", PrintableText(DescribeConnectReport(check.connect)).GetString());
    // -1 means that no connection opened, so no time is shown.
    if (check.connectMs >= 0) {
        std::printf(" (in %.1f ms)", check.connectMs);
    }
    std::printf("\n");
    if (!o.dialogue.greeting.IsEmpty()) {
        std::printf("  greeting: %s\n", PrintableText(o.dialogue.greeting.view()).GetString());
    }
    if (o.dialogue.ehlo) {  // inside TLS, the extensions of the second EHLO (RFC 3207 section 4.2)
        std::printf("  EHLO%s: %s\n", o.dialogue.tls.established ? " inside TLS" : "",
                    JoinExtensions(o.dialogue.capabilities).c_str());
    }
    if (o.dialogue.tlsWanted) {
        std::printf("  TLS: %s\n", DescribeTls(o.dialogue.tls).c_str());
    }
    if (!o.dialogue.mail.reply.IsEmpty()) {
        std::printf("  MAIL FROM:<%s>: %s\n", PrintableText(request.envelopeFrom).GetString(),
                    VerdictLine(o.dialogue.mail).c_str());
    }
    if (!o.dialogue.rcpt.reply.IsEmpty()) {
        std::printf("  RCPT TO:<%s>: %s\n", PrintableText(request.envelopeTo).GetString(),
                    VerdictLine(o.dialogue.rcpt).c_str());
    }
    const Answer answer = AnswerOf(o);
    std::printf("  verdict: %s\n", answer == Answer::kAccepted
                                       ? "accepts the recipient"
                                       : DescribeFailure(o, &check.connect).GetString());
}

// The most preferred exchanger that answered, or null.
const ExchangerCheck* Judge(const std::vector<ExchangerCheck>& checks) {
    // The checks are in try order, so the first one with an answer is the most preferred. If the
    // first timed out, the second refused with 450 and the third accepted, the second is the judge
    // and the exit status is 5.
    for (const ExchangerCheck& check : checks) {
        if (AnswerOf(check.outcome) != Answer::kNone) {
            return &check;
        }
    }
    return nullptr;
}

// Turns the judge's answer into the status and the closing line. Failures go to standard error
// through Fail even with --json, which leaves standard output to the JSON object.
int ExitStatus(const CheckRequest& request, const std::vector<ExchangerCheck>& checks,
               const ExchangerCheck* judge) {
    const std::string shown = PrintableText(request.to.view()).str();
    if (!judge) {
        // Needs at least one check; Check ensures it by returning early when there are no
        // exchangers. With no judge, the most preferred exchanger's failure stands for all of
        // them.
        const ExchangerCheck& first = checks.front();
        return Fail(kExitNotDelivered, "no exchanger answered; " +
                                           PrintableText(first.exchanger.exchange).str() + " " +
                                           DescribeFailure(first.outcome, &first.connect).str());
    }
    const std::string name = PrintableText(judge->exchanger.exchange).str();
    switch (AnswerOf(judge->outcome)) {
        case Answer::kAccepted:
            // With --json, standard output must hold nothing but the object, which already carries
            // the verdict.
            if (!request.json) {
                std::printf("%s accepts mail for %s\n", name.c_str(), shown.c_str());
            }
            return kExitSuccess;
        case Answer::kRefusedForNow:
            return Fail(kExitTryLater, name + " " + DescribeFailure(judge->outcome, &judge->connect).str());
        default:
            return Fail(kExitNotDelivered,
                        name + " " + DescribeFailure(judge->outcome, &judge->connect).str());
    }
}

// Runs the lookup, the sessions one after another, then the judgement. Each session ends before
// the next begins, so a slow exchanger delays those after it.
int Check(const CheckRequest& request) {
    MxLookupView lookup;
    MxRecordArray records;
    const int answered = ResolveMxRecords(request.domain.c_str(), records, &lookup);
    const MxRecordArray order = InTryOrder(records);
    // Two failures share one exit status but not one message: no DNS server answered, or one did
    // and there is no exchanger to try. The JSON is still printed, since the lookup's course is
    // what explains either.
    if (!answered || order.GetSize() == 0) {
        if (request.json) {
            PrintJson(request, lookup, {}, nullptr);
        }
        const std::string shown = DomainInBothForms(request.domain);
        return Fail(kExitLookupFailed,
                    answered ? shown + " has no mail exchanger" : "no DNS server answered for " + shown);
    }
    std::vector<ExchangerCheck> checks;
    for (const MxRecord& exchanger : order) {
        checks.push_back(CheckExchanger(request, exchanger));
        if (!request.json) {
            PrintExchanger(request, checks.back());
            // Flushed after each exchanger, so a finished report shows while the next session is
            // still waiting, even when the output goes to a pipe.
            std::fflush(stdout);
        }
        // Stops after a cancelled session so that the rest are not started. The cancelled check is
        // already stored and printed, and AnswerOf gives it kNone, so it cannot become the judge.
        if (checks.back().outcome.failure == SmtpFailure::kCancelled) {
            break;
        }
    }
    const ExchangerCheck* judge = Judge(checks);
    // JSON waits until all checks are done because it is one object that also names the judge.
    if (request.json) {
        PrintJson(request, lookup, checks, judge);
    }
    return ExitStatus(request, checks, judge);
}

}  // namespace

int RunCheck(const Arguments& arguments) {
    // Tested before parsing, so help works without the ADDRESS that parsing asks for.
    if (WantsHelp(arguments)) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    ParsedOptions options;
    // --from takes a value, the other two are plain switches.
    if (!options.Parse({{"--from", true}, {"--tls"}, {"--json"}}, arguments, 1)) {
        return UsageError(options.Error(), kUsage);
    }
    CheckRequest request;
    std::string error;
    if (!ReadRequest(options, &request, &error)) {
        return UsageError(error, kUsage);  // before any query
    }
    return Check(request);
}
