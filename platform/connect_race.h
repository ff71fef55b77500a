// A TCP connection to a host by name or address literal, its addresses of both families raced as RFC 8305
// (Happy Eyeballs) says: IPv6 first, the families interleaved, the next address started when the last has
// not connected within the attempt delay, the first to connect kept and the others closed; all within one
// time limit, and given up at once when a cancel descriptor becomes readable. The report tells which
// address connected and why each of the others did not.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

// How one address of the host fared.
enum class ConnectAttemptEnd {
    kNotTried,     // the race ended before its turn came
    kConnected,    // the one kept
    kRefused,      // the host answered with a reset (ECONNREFUSED)
    kUnreachable,  // no route, a blackhole or unreachable route, no such network or host
    kTimedOut,     // still unanswered when the time limit passed (or the kernel gave up: ETIMEDOUT)
    kNotNeeded,    // started, then closed unanswered because another address connected first
    kCancelled,    // started, then closed because the race was cancelled
    kFailed,       // another error, in error
};

struct ConnectAttempt {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string text;  // numeric, with the zone of a scoped IPv6 address: "fe80::53%eth0", "198.18.0.12"
    ConnectAttemptEnd end = ConnectAttemptEnd::kNotTried;
    int error = 0;  // errno of a refusal, an unreachable address or another failure
};

// How the whole connect ended.
enum class ConnectRaceEnd {
    kConnected,
    kBadHost,    // not a host name, nor an IPv4 or IPv6 address (bare or in brackets)
    kNoAddress,  // the name has no address, or cannot be resolved now
    kAllFailed,  // every address was tried and none connected
    kTimedOut,   // the time limit passed first (while resolving, or connecting)
    kCancelled,  // the cancel descriptor became readable first
};

struct ConnectReport {
    ConnectRaceEnd end = ConnectRaceEnd::kNoAddress;
    std::string hostError;                 // why the host gave no address to try, "" otherwise
    int lookupError = 0;                   // getaddrinfo's code when the name did not resolve
    std::vector<ConnectAttempt> attempts;  // in race order: the order they start in

    // The attempt that connected, null when none did.
    const ConnectAttempt* Connected() const;
};

// The numeric address of the attempt that connected, else of the last one started; "" when none was.
std::string LastAddressTried(const ConnectReport& report);

struct ConnectRaceLimits {
    int timeLimitMs = -1;  // for resolving and connecting together; -1: none
    int cancelFd = -1;     // readable means give up; -1: none
    // RFC 8305 section 5: the Connection Attempt Delay, 250 ms recommended by section 8.
    int attemptDelayMs = 250;
};

// A host as the connect reads it.
enum class HostForm {
    kName,
    kIpv4,  // a numeric IPv4 address
    kIpv6,  // an IPv6 address, bare or in brackets ("[fd00::25]"), with a %zone for a scoped one
    kBad,   // empty, brackets around no IPv6 address, or a ":" in something that is no IPv6 address
};
HostForm FormOfHost(const std::string& host);
// The address an address literal names, as a certificate's address entry holds it: no brackets, no
// %zone. "" for a host name or a bad host.
std::string AddressOfLiteral(const std::string& host);

// The host's addresses for port: a literal as it stands, a name through the system resolver (A and AAAA,
// for the families this machine has addresses of), in the resolver's order. report's end, hostError and
// attempts are set; false when there is no address to try.
bool ResolveHost(const std::string& host, unsigned port, const ConnectRaceLimits& limits,
                 ConnectReport* report);

// RFC 8305 section 4: IPv6 first, then the families alternating, each family in its given order.
std::vector<ConnectAttempt> InRaceOrder(std::vector<ConnectAttempt> addresses);

// Races the attempts already in report (in their order): the connected socket (non-blocking, close on
// exec), or -1 with report's end saying why. The time limit counts from the call.
int RaceConnect(const ConnectRaceLimits& limits, ConnectReport* report);

// ResolveHost, InRaceOrder, then RaceConnect within the one time limit.
int ConnectToHost(const std::string& host, unsigned port, const ConnectRaceLimits& limits,
                  ConnectReport* report);

// "refused", "timed out", ... for an attempt.
const char* DescribeAttemptEnd(ConnectAttemptEnd end);
// "fd00::25: refused (Connection refused)", "198.18.0.12: connected".
std::string DescribeAttempt(const ConnectAttempt& attempt);
// The whole: the host error when there was one, else every attempt's description joined by "; ".
std::string DescribeConnectReport(const ConnectReport& report);
