// Captures the seed corpus: real replies of dnsmasq to MX queries, written one file each to the folder
// given. Run it inside the private namespace: bash tools/private-netns.sh <this program> <folder>.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dns/dns.h"
#include "tests/dns/support/dnsmasq_server.h"
#include "tests/dns/support/loopback_port53.h"
#include "tests/dns/support/raw_dns_client.h"

namespace {

// Sizes the reply for largest.test. An exchanger there has up to 248 characters, so its record
// takes at most 264 bytes when the name is written in full, and 240 of them stay near 63,000
// bytes. A reply over TCP cannot pass 65,535, so a higher count or longer names need this sum done
// again.
constexpr int kLargestReplyExchangers = 240;

// Copies just the length BuildMxQuery returns, so the zero bytes left in the buffer are not sent
// as part of the message.
DnsBytes Query(const char* domain, WORD id) {
    BYTE query[kDnsMessageBufferSize] = {};
    return DnsBytes(query, query + BuildMxQuery(domain, id, query));
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong arguments and a run outside the private namespace both end with 2, before a server is
    // started; a server that fails to start or a missing reply ends with 1.
    if (argc != 2 || !InPrivateNetworkNamespace()) {
        std::fprintf(stderr, "usage: bash tools/private-netns.sh %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> options = {
        "--mx-host=kestrano.test,mx1.kestrano.test,10",     "--mx-host=kestrano.test,mx2.kestrano.test,20",
        "--mx-host=kestrano.test,backup.elsewhere.test,50", "--host-record=mx1.kestrano.test,198.18.0.25",
        "--host-record=mx2.kestrano.test,198.18.0.26",      "--cname=mail.kestrano.test,kestrano.test",
        "--host-record=nomx.kestrano.test,198.18.0.30"};
    // Even with its name compressed, a record here takes at least 27 bytes, so forty need over
    // 1,000 and cannot fit a 512-byte datagram. The same domain therefore serves for both the
    // truncated capture and the whole one over TCP.
    for (int i = 0; i < 40; ++i) {
        options.push_back("--mx-host=many.kestrano.test,exchanger" + std::to_string(i) +
                          ".many.kestrano.test," + std::to_string(100 + i));
    }
    for (int i = 0; i < 120; ++i) {
        options.push_back("--mx-host=hundred.kestrano.test,exchanger" + std::to_string(i) +
                          ".hundred.kestrano.test," + std::to_string(1000 + i));
    }
    // Names of the longest legal length, and replies near the longest a TCP length can say.
    const std::string labels =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
    // 192 characters of labels with their dots, 56 letters and ".test" make 253, the longest a
    // name may be.
    const std::string longestDomain = labels + std::string(56, 'w') + ".test";
    const std::string longDomain =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(20, 'w') + ".test";
    // The number must stay a single digit: 192 + 54 + "x" + one digit + ".test" is 253 characters
    // already, and a second digit would make the name illegal.
    for (int i = 1; i <= 3; ++i) {
        options.push_back("--mx-host=" + longestDomain + "," + labels + std::string(54, 'e') + "x" +
                          std::to_string(i) + ".test," + std::to_string(i));
    }
    // One such exchanger still fits a datagram: 12 bytes of header, 159 of question and 269 of
    // record make 440, under 512.
    options.push_back("--mx-host=" + longDomain + "," + labels + std::string(54, 'e') + "x7.test,7");
    for (int i = 0; i < kLargestReplyExchangers; ++i) {
        options.push_back("--mx-host=largest.test," + labels + std::string(40, 'x') + std::to_string(i) +
                          ".largest.test," + std::to_string(i));
    }
    CDnsmasqServer dnsmasq;
    const std::string failure = dnsmasq.Start(options);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    struct Capture {
        const char* file;
        const char* domain;
        bool overTcp;
    };
    // The rows hold bare pointers into longDomain and longestDomain, so those strings must stay
    // alive and unchanged until the loop ends.
    const Capture captures[] = {{"mx-with-additional", "kestrano.test", false},
                                {"cname-then-mx", "mail.kestrano.test", false},
                                {"no-mx", "nomx.kestrano.test", false},
                                {"no-such-name", "nothing-here.kestrano.test", false},
                                {"refused", "example.org", false},
                                {"truncated-udp", "many.kestrano.test", false},
                                {"forty-mx-over-tcp", "many.kestrano.test", true},
                                {"hundred-twenty-mx-over-tcp", "hundred.kestrano.test", true},
                                {"long-names", longDomain.c_str(), false},
                                {"longest-names-truncated-udp", longestDomain.c_str(), false},
                                {"longest-names-over-tcp", longestDomain.c_str(), true},
                                {"largest-tcp-reply", "largest.test", true}};
    CRawDnsClient client(dnsmasq.Address());
    // Starts at a fixed value and rises by one for each row, so a new run sends the same IDs as
    // long as the rows keep their order.
    WORD id = 0x4B53;
    for (const Capture& capture : captures) {
        const DnsBytes query = Query(capture.domain, id++);
        const DnsBytes reply = capture.overTcp ? client.OverTcp(query) : client.OverUdp(query);
        // Stops at the first row without a reply; the files of earlier rows stay in the folder.
        if (reply.empty()) {
            std::fprintf(stderr, "no reply for %s\n", capture.domain);
            return 1;
        }
        std::ofstream(std::string(argv[1]) + "/" + capture.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
        std::printf("%s: %zu bytes\n", capture.file, reply.size());
    }
    return 0;
}
