// kestrano-cli mx: the lookup of the Send command, shown: every DNS server asked and why it failed or
// that it answered, then the exchangers in the order the Send command would try them.
#include <cstdio>

#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/mx_lookup_view.h"
#include "cli/options.h"
#include "dns/idna.h"
#include "dns/resolve_mx.h"

namespace {

constexpr const char* kUsage = "usage: kestrano-cli mx DOMAIN [--json]";
constexpr const char* kHelp =
    "usage: kestrano-cli mx DOMAIN [--json]\n"
    "\n"
    "Asks the DNS servers of this computer's adapters for the MX records of DOMAIN, one after the other\n"
    "as the Send command does, and shows each server asked with the reason its query ended, then the\n"
    "exchangers in the order they would be tried (lowest preference first, equals in the order found).\n"
    "An international DOMAIN may be written in its own script or in A-labels (xn--...); both are shown.\n"
    "\n"
    "  --json   one JSON object: the queries, the server that answered, the exchangers\n"
    "\n"
    "Exit status: 0 when a server answered with at least one exchanger; 3 when no server answered or\n"
    "the domain has no exchanger; 2 for bad arguments.\n";

}  // namespace

int RunMx(const Arguments& arguments) {
    // Looked for before parsing, so that --help works without a DOMAIN.
    if (WantsHelp(arguments)) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    ParsedOptions options;
    if (!options.Parse({{"--json"}}, arguments, 1)) {
        return UsageError(options.Error(), kUsage);
    }
    // front() needs at least one positional, so this must stay behind the successful Parse.
    const std::string& given = options.Positionals().front();
    std::string domain, error;
    if (!DomainToAscii(given, &domain, &error)) {
        return UsageError(error, kUsage);  // before any query
    }
    const std::string shown = DomainInBothForms(domain);
    MxLookupView lookup;
    MxRecordArray records;
    // The lookup view is passed along to collect a step for each server asked; records receives
    // the exchangers found.
    const int answered = ResolveMxRecords(domain.c_str(), records, &lookup);
    // Sorted once here, so that the text, the JSON and the check for an empty result use the same
    // list.
    const MxRecordArray order = InTryOrder(records);
    if (options.Has("--json")) {
        JsonWriter json;
        json.BeginObject().Key("domain").String(given).Key("ascii_domain").String(domain);
        // JSON text is UTF-8, so that form is asked for: JsonWriter would write bytes of another
        // code page as separate code points.
        json.Key("unicode_domain").String(DomainToUnicode(domain, /*utf8=*/true));
        lookup.WriteJson(json);
        WriteExchangersJson(json, order);
        json.EndObject();
        json.Flush(stdout);
        std::fputc('\n', stdout);
    } else {
        lookup.Print(stdout);
        // An answer without exchangers still goes to PrintExchangers, which says that none was
        // found; without an answer the printed steps already tell why.
        if (answered) {
            PrintExchangers(stdout, shown, order);
        }
    }
    // The failures are judged after the output, so that even a failed lookup leaves its steps, or
    // a complete JSON object, on stdout while the reason goes to stderr.
    if (!answered) {
        return Fail(kExitLookupFailed, "no DNS server of this computer's adapters answered for " + shown);
    }
    if (order.GetSize() == 0) {
        return Fail(kExitLookupFailed, shown + " has no mail exchanger");
    }
    return kExitSuccess;
}
