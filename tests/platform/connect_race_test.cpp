// The connect race over loopback peers of both families: a listener that answers, one that never does
// (its accept queue full, so the kernel drops every further SYN), a port that refuses, and routes of a
// network namespace of the test's own that lead nowhere. No wait is asserted beyond the time limit: the
// attempt delay is shown by what it keeps from starting.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/connect_race.h"
#include "platform/linux/dhcp/command_runner.h"
#include "platform/socket.h"

namespace {

using End = ConnectAttemptEnd;
using RaceEnd = ConnectRaceEnd;

constexpr int kLong = 60000;  // an attempt delay or limit no test sits out

// A loopback TCP port of either family: listening, listening but never answering, or refusing.
class LoopbackPeer {
  public:
    // The tests never accept a connection: for kAnswers the kernel completes the handshake by
    // itself and the connection stays in the queue.
    enum Kind { kAnswers, kSilent, kRefuses };
    LoopbackPeer(int family, Kind kind) : m_family(family) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port, so peers that exist at the same time never
        // share one within a family.
        sockaddr_storage at = Loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), Length());
        // getsockname reads this as the room available and overwrites it with the length used; at
        // then holds the port the kernel chose.
        socklen_t size = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size);
        // The port is kept in host byte order, as Loopback expects it; the socket address holds it
        // in network order.
        m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(at).sin_port
                                         : reinterpret_cast<sockaddr_in6&>(at).sin6_port);
        if (kind == kRefuses) {
            return;  // bound, so that no one else takes the port, but not listening: a SYN gets a reset
        }
        ::listen(m_fd, kind == kSilent ? 0 : 8);
        if (kind == kSilent) {  // one connection fills a queue of length 0; later SYNs are dropped
            // The filler stays open as long as the peer does, and nothing accepts it, so the
            // single place in the queue remains taken.
            m_filler = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_storage self = Loopback(m_port);
            ::connect(m_filler, reinterpret_cast<const sockaddr*>(&self), Length());
        }
    }
    // Only a kSilent peer has a filler; for the other kinds m_filler is still -1.
    ~LoopbackPeer() {
        ::close(m_fd);
        if (m_filler >= 0) {
            ::close(m_filler);
        }
    }
    // A copy would close the same descriptors a second time, perhaps after the kernel had given
    // the numbers to another socket.
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    unsigned Port() const { return m_port; }
    std::string Text() const { return m_family == AF_INET ? "127.0.0.1" : "::1"; }
    // Builds the attempt by hand instead of through ResolveHost, so a test decides exactly which
    // addresses are raced and in which order.
    ConnectAttempt Attempt() const {
        ConnectAttempt attempt;
        attempt.address = Loopback(m_port);
        attempt.length = Length();
        attempt.text = Text();
        return attempt;
    }
    // A connection has reached the accept queue.
    bool WasReached() const {
        // A listening socket polls readable while a connection waits to be accepted, and the zero
        // timeout only asks without waiting. Since nothing accepts, a connection that arrived is
        // still seen after the race. For a kSilent peer the filler alone makes this true, so the
        // question is only useful for a peer that answers.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

  private:
    socklen_t Length() const { return m_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
    sockaddr_storage Loopback(unsigned port) const {
        // Zeroing the whole storage also clears the IPv6 flow information and scope id, which are
        // not set below.
        sockaddr_storage at{};
        if (m_family == AF_INET) {
            auto& a = reinterpret_cast<sockaddr_in&>(at);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
        } else {
            auto& a = reinterpret_cast<sockaddr_in6&>(at);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(static_cast<uint16_t>(port));
        }
        return at;
    }

    int m_family;
    int m_fd = -1;
    // The connection that occupies a silent peer's queue, or -1 when there is none.
    int m_filler = -1;
    unsigned m_port = 0;
};

// An IPv6 connect to port is under way: the kernel's table holds a socket in SYN_SENT (state 02) to it.
bool SynSentTo(unsigned port) {
    std::ifstream table("/proc/net/tcp6");
    char remote[8];
    // The table prints ports as four upper-case hexadecimal digits, so port 25 is looked for as
    // ":0019". The colon, four digits and the terminator need 6 of the 8 bytes.
    std::snprintf(remote, sizeof remote, ":%04X", port);
    std::string sl, local, rem, state;
    std::string line;
    std::getline(table, line);  // the heading
    while (table >> sl >> local >> rem >> state) {
        // The remote column is the address, a colon and the port, so its last five characters are
        // compared with the text built above. The size check keeps substr from starting before the
        // text.
        if (rem.size() > 5 && rem.substr(rem.size() - 5) == remote && state == "02") {
            return true;
        }
        // Only four columns were read; the rest of the row is dropped so that the next read starts
        // at a new row.
        std::getline(table, line);
    }
    return false;
}

// A literal's attempt for port 25 (nothing is connected to these: their routes fail at once).
ConnectAttempt AttemptTo(const std::string& literal) {
    ConnectReport report;
    EXPECT_TRUE(ResolveHost(literal, 25, {}, &report)) << literal;
    // If resolving gave nothing, the expectation above has already failed the test; the empty
    // attempt only avoids calling front() on an empty vector.
    return report.attempts.empty() ? ConnectAttempt() : report.attempts.front();
}

// Runs a command given by its bare program name and tells whether it succeeded. The name is
// replaced by the path found in the four system directories; an empty path means it was not found
// and nothing is run. The command has ten seconds from now to finish.
bool Run(const std::vector<std::string>& argv) {
    std::vector<std::string> command = argv;
    command[0] = linuxnet::FindProgram({"/usr/sbin", "/usr/bin", "/sbin", "/bin"}, argv[0]);
    return !command[0].empty() && linuxnet::RunCommand(command, std::chrono::steady_clock::now() +
                                                                    std::chrono::seconds(10)) == NO_ERROR;
}

// Routes that lead nowhere, in a network namespace of this test process's own, with loopback up.
constexpr const char* kBlackholed = "fd00:dead::25";     // a blackhole route: EINVAL at once
constexpr const char* kUnreachable = "fd00:beef::25";    // an unreachable route: EHOSTUNREACH
constexpr const char* kNoRoute = "fd00:1::25";           // no route at all: ENETUNREACH
constexpr const char* kBlackholedIpv4 = "198.18.99.25";  // a blackhole route too

// Returns an empty string on success and otherwise the reason, which SetUp shows. unshare moves
// the calling thread, and both the ip commands and any thread started later inherit the new
// namespace from it.
std::string EnterNetworkOfOurOwn() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
    }
    // A new network namespace starts with loopback down and without these routes, so lo is raised
    // first. The first command that fails stops the rest.
    const bool ready = Run({"ip", "link", "set", "lo", "up"}) &&
                       Run({"ip", "-6", "route", "add", "blackhole", "fd00:dead::/64"}) &&
                       Run({"ip", "-6", "route", "add", "unreachable", "fd00:beef::/64"}) &&
                       Run({"ip", "route", "add", "blackhole", "198.18.99.0/24"});
    return ready ? "" : "cannot raise loopback or add the routes";
}

// Fixture for the tests that need the private namespace. The suite enters it once, SetUp then
// skips or fails each test as needed, and Race leaves its results in m_report and m_fd for the
// test to inspect.
class ConnectRaceTest : public testing::Test {
  protected:
    // A failure is stored rather than asserted here, so that SetUp can fail each test with the
    // reason. Without permission no namespace is made and s_failure stays empty.
    static void SetUpTestSuite() { s_failure = Allowed() ? EnterNetworkOfOurOwn() : ""; }
    static bool Allowed() {
        const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
        // Only the exact value "1" permits it; an unset variable or another value makes the tests
        // skip.
        return flag && std::strcmp(flag, "1") == 0;
    }
    void SetUp() override {
        if (!Allowed()) {
            GTEST_SKIP() << "makes a network namespace: run inside tools/private-netns.sh";
        }
        // A failed ASSERT in SetUp keeps the test body from running, so no race runs without the
        // routes it relies on.
        ASSERT_EQ(s_failure, "");
        WSADATA data{};
        WSAStartup(0x0202, &data);
    }
    void TearDown() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // Races attempts with the limits; the report's attempt ends in race order.
    std::vector<End> Race(std::vector<ConnectAttempt> attempts, ConnectRaceLimits limits) {
        // Each race starts from a fresh report, so a test may race several times without seeing
        // earlier ends. The attempts go in as given: a test that wants the usual family order
        // calls InRaceOrder itself.
        m_report = ConnectReport();
        m_report.attempts = std::move(attempts);
        // The connected socket, or -1 when the race had no winner.
        m_fd = RaceConnect(limits, &m_report);
        std::vector<End> ends;
        for (const ConnectAttempt& attempt : m_report.attempts) {
            ends.push_back(attempt.end);
        }
        return ends;
    }

    static std::string s_failure;
    ConnectReport m_report;
    int m_fd = -1;
};

std::string ConnectRaceTest::s_failure;

// Times are in milliseconds. By default the attempts start 250 ms apart and -1 stands for no
// cancel descriptor; a test overrides only what it is about.
ConnectRaceLimits Limits(int timeLimitMs, int attemptDelayMs = 250, int cancelFd = -1) {
    ConnectRaceLimits limits;
    limits.timeLimitMs = timeLimitMs;
    limits.attemptDelayMs = attemptDelayMs;
    limits.cancelFd = cancelFd;
    return limits;
}

TEST_F(ConnectRaceTest, ASilentIpv6GivesWayToIpv4AfterTheAttemptDelayWithinTheLimit) {
    LoopbackPeer silent(AF_INET6, LoopbackPeer::kSilent);
    LoopbackPeer answers(AF_INET, LoopbackPeer::kAnswers);
    // The silent address has 250 ms to itself, then IPv4 starts and connects with most of the 1000
    // ms left. The loser ends as not needed rather than timed out, because the limit was never
    // reached.
    EXPECT_EQ(Race({silent.Attempt(), answers.Attempt()}, Limits(1000)),
              (std::vector<End>{End::kNotNeeded, End::kConnected}));
    EXPECT_EQ(m_report.end, RaceEnd::kConnected);
    ASSERT_GE(m_fd, 0);
    EXPECT_TRUE(answers.WasReached());
    EXPECT_EQ(m_report.Connected()->text, "127.0.0.1");
    EXPECT_EQ(DescribeConnectReport(m_report),
              "::1: not needed: another address connected first; 127.0.0.1: connected");
    // Several silent ones: each gets its turn, and every one under way is closed once one connects.
    LoopbackPeer silent4(AF_INET, LoopbackPeer::kSilent);
    // With 50 ms between starts the third address begins after about 100 ms, far inside the limit.
    EXPECT_EQ(Race({silent.Attempt(), silent4.Attempt(), answers.Attempt()}, Limits(1000, 50)),
              (std::vector<End>{End::kNotNeeded, End::kNotNeeded, End::kConnected}));
}

TEST_F(ConnectRaceTest, TheNextAddressWaitsForTheAttemptDelay) {
    LoopbackPeer silent(AF_INET6, LoopbackPeer::kSilent);
    LoopbackPeer answers(AF_INET, LoopbackPeer::kAnswers);
    // The limit of 300 ms runs out long before the 60000 ms delay, so the second address would
    // connect only if the race wrongly started it early.
    EXPECT_EQ(Race({silent.Attempt(), answers.Attempt()}, Limits(300, kLong)),
              (std::vector<End>{End::kTimedOut, End::kNotTried}));
    EXPECT_EQ(m_report.end, RaceEnd::kTimedOut);
    EXPECT_EQ(m_fd, -1);
    // The end kNotTried is the race's own word; the peer's empty accept queue confirms it from the
    // other side.
    EXPECT_FALSE(answers.WasReached());
}

TEST_F(ConnectRaceTest, WhenBothFamiliesAnswerIpv6WinsAndIpv4IsNeverStarted) {
    LoopbackPeer ipv6(AF_INET6, LoopbackPeer::kAnswers);
    LoopbackPeer ipv4(AF_INET, LoopbackPeer::kAnswers);
    // IPv4 is passed first on purpose: InRaceOrder has to move ::1 to the front. The long delay
    // then holds IPv4 back while IPv6 answers.
    EXPECT_EQ(Race(InRaceOrder({ipv4.Attempt(), ipv6.Attempt()}), Limits(kLong, kLong)),
              (std::vector<End>{End::kConnected, End::kNotTried}));
    EXPECT_EQ(m_report.Connected()->text, "::1");
    EXPECT_TRUE(ipv6.WasReached());
    EXPECT_FALSE(ipv4.WasReached());
}

// A failed attempt leaves nothing to wait for: with an attempt delay no test sits out, the next still
// starts at once, so every row ends long before its limit.
struct FailureCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the list.
    const char* name;
    std::string failing;  // a literal, or "refused6" / "refused4" for a loopback port that refuses
    End end;
    // The errno value expected in the attempt's report.
    int error;
};

// Inherits the suite set-up as well, so these cases run in a namespace made for this suite, with
// the same routes.
class FailedAttempt : public ConnectRaceTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedAttempt, StartsTheNextAtOnce) {
    const FailureCase& c = GetParam();
    LoopbackPeer refused6(AF_INET6, LoopbackPeer::kRefuses);
    LoopbackPeer refused4(AF_INET, LoopbackPeer::kRefuses);
    LoopbackPeer answers(AF_INET, LoopbackPeer::kAnswers);
    // The two special words select a loopback peer, whose port is known only at run time; other
    // text is taken as an address literal. That is why the table can hold plain strings.
    const ConnectAttempt failing = c.failing == "refused6"   ? refused6.Attempt()
                                   : c.failing == "refused4" ? refused4.Attempt()
                                                             : AttemptTo(c.failing);
    // The delay and the limit are both 60000 ms, so if a failed attempt still waited out its
    // delay, the second address would have no time left to connect.
    EXPECT_EQ(Race({failing, answers.Attempt()}, Limits(kLong, kLong)),
              (std::vector<End>{c.end, End::kConnected}));
    // Three different errno values all end as kUnreachable; the error field keeps them apart.
    EXPECT_EQ(m_report.attempts[0].error, c.error);
    EXPECT_EQ(m_report.end, RaceEnd::kConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedAttempt,
    testing::Values(FailureCase{"Refused", "refused6", End::kRefused, ECONNREFUSED},
                    FailureCase{"BlackholeRoute", kBlackholed, End::kUnreachable, EINVAL},
                    FailureCase{"UnreachableRoute", kUnreachable, End::kUnreachable, EHOSTUNREACH},
                    FailureCase{"NoRoute", kNoRoute, End::kUnreachable, ENETUNREACH},
                    FailureCase{"BlackholeRouteIpv4", kBlackholedIpv4, End::kUnreachable, EINVAL}),
    [](const testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST_F(ConnectRaceTest, EveryAddressRefusedEndsTheRaceWithEachReason) {
    LoopbackPeer refused6(AF_INET6, LoopbackPeer::kRefuses);
    LoopbackPeer refused4(AF_INET, LoopbackPeer::kRefuses);
    // All three attempts fail by themselves, so the race ends as kAllFailed without waiting for
    // the delay or the limit. The description lists them in race order, each with the system's
    // text for its error.
    EXPECT_EQ(Race({refused6.Attempt(), AttemptTo(kNoRoute), refused4.Attempt()}, Limits(kLong, kLong)),
              (std::vector<End>{End::kRefused, End::kUnreachable, End::kRefused}));
    EXPECT_EQ(m_report.end, RaceEnd::kAllFailed);
    EXPECT_EQ(m_fd, -1);
    EXPECT_EQ(DescribeConnectReport(m_report),
              "::1: refused (Connection refused); fd00:1::25: unreachable (Network is unreachable); "
              "127.0.0.1: refused (Connection refused)");
}

TEST_F(ConnectRaceTest, TheTimeLimitEndsAttemptsUnderWayAndLeavesTheRestNotTried) {
    LoopbackPeer silent6(AF_INET6, LoopbackPeer::kSilent);
    LoopbackPeer silent4(AF_INET, LoopbackPeer::kSilent);
    LoopbackPeer answers(AF_INET, LoopbackPeer::kAnswers);
    // The second attempt starts after 50 ms, so at 300 ms both are under way and both count as
    // timed out.
    EXPECT_EQ(Race({silent6.Attempt(), silent4.Attempt()}, Limits(300, 50)),
              (std::vector<End>{End::kTimedOut, End::kTimedOut}));
    EXPECT_EQ(m_report.end, RaceEnd::kTimedOut);
    EXPECT_EQ(DescribeConnectReport(m_report), "::1: timed out; 127.0.0.1: timed out");
    // Here the delay outlasts the limit: only the first attempt starts, and the other two are
    // reported as not tried, even the one that would answer.
    EXPECT_EQ(Race({silent6.Attempt(), silent4.Attempt(), answers.Attempt()}, Limits(300, kLong)),
              (std::vector<End>{End::kTimedOut, End::kNotTried, End::kNotTried}));
    EXPECT_EQ(m_report.end, RaceEnd::kTimedOut);
    // A limit of 0 has run out before the first attempt, so not even an answering address is
    // tried.
    EXPECT_EQ(Race({answers.Attempt()}, Limits(0)), std::vector<End>{End::kNotTried});
    EXPECT_EQ(m_report.end, RaceEnd::kTimedOut);
}

TEST_F(ConnectRaceTest, AReadableCancelDescriptorEndsTheRace) {
    LoopbackPeer silent(AF_INET6, LoopbackPeer::kSilent);
    LoopbackPeer answers(AF_INET, LoopbackPeer::kAnswers);
    // The counter starts at 0, which is not readable; writing 1 makes it readable. Nothing reads
    // it back, so it also cancels the later races in this test.
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    // Under way, with no time limit: only the cancel descriptor can end it.
    auto race = std::async(std::launch::async, [&] {
        // Race fills m_report and m_fd on the other thread, so this thread must not look at them
        // before race.get() returns.
        return Race({silent.Attempt(), answers.Attempt()}, Limits(-1, kLong, cancel));
    });
    // Cancelling before the connect has begun would test the other case, further down. The loop
    // therefore waits for the SYN to show in the kernel's table; each 5 ms wait sets the pace and
    // also fails the test if the race ends early.
    while (!SynSentTo(silent.Port())) {
        ASSERT_EQ(race.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    }
    ASSERT_EQ(::eventfd_write(cancel, 1), 0);
    EXPECT_EQ(race.get(), (std::vector<End>{End::kCancelled, End::kNotTried}));
    EXPECT_EQ(m_report.end, RaceEnd::kCancelled);
    EXPECT_EQ(m_fd, -1);
    // Already readable: nothing is started.
    EXPECT_EQ(Race({answers.Attempt()}, Limits(kLong, 250, cancel)), std::vector<End>{End::kNotTried});
    EXPECT_EQ(m_report.end, RaceEnd::kCancelled);
    EXPECT_FALSE(answers.WasReached());
    ConnectReport report;
    // The same holds for the call that takes a host name: it returns -1 and reports the
    // cancellation, not a lookup or connect error.
    EXPECT_EQ(ConnectToHost("localhost", answers.Port(), Limits(kLong, 250, cancel), &report), -1);
    EXPECT_EQ(report.end, RaceEnd::kCancelled);
    ::close(cancel);
}

struct FormCase {
    const char* name;
    std::string host;
    HostForm form;
};

// Needs no private namespace, so these cases run without the environment flag too.
class HostForms : public testing::TestWithParam<FormCase> {};

TEST_P(HostForms, AreReadAsNamesOrLiterals) {
    EXPECT_EQ(FormOfHost(GetParam().host), GetParam().form);
}

// Brackets are accepted only around an IPv6 literal, and only as a pair. A zone has to name a link
// that exists, which is why the good rows use lo. A port after the name makes the host bad, since
// the port is passed separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostForms,
    testing::Values(FormCase{"Name", "mx1.kestrano.test", HostForm::kName},
                    FormCase{"OneLabel", "localhost", HostForm::kName},
                    FormCase{"Ipv4", "198.18.0.12", HostForm::kIpv4},
                    FormCase{"Ipv6", "fd00:5eed::25", HostForm::kIpv6},
                    FormCase{"Ipv6Loopback", "::1", HostForm::kIpv6},
                    FormCase{"Ipv6InBrackets", "[fd00:5eed::25]", HostForm::kIpv6},
                    FormCase{"LinkLocalWithZone", "fe80::53%lo", HostForm::kIpv6},
                    FormCase{"LinkLocalWithZoneInBrackets", "[fe80::53%lo]", HostForm::kIpv6},
                    FormCase{"Empty", "", HostForm::kBad}, FormCase{"EmptyBrackets", "[]", HostForm::kBad},
                    FormCase{"Ipv4InBrackets", "[198.18.0.12]", HostForm::kBad},
                    FormCase{"NameInBrackets", "[mx1.kestrano.test]", HostForm::kBad},
                    FormCase{"UnclosedBracket", "[fd00::25", HostForm::kBad},
                    FormCase{"UnopenedBracket", "fd00::25]", HostForm::kBad},
                    FormCase{"NameWithPort", "mx1.kestrano.test:25", HostForm::kBad},
                    FormCase{"ZoneOfNoLink", "fe80::53%nosuchlink", HostForm::kBad},
                    FormCase{"TooManyGroups", "1:2:3:4:5:6:7:8:9", HostForm::kBad}),
    [](const testing::TestParamInfo<FormCase>& row) { return row.param.name; });

// RFC 8305 section 4: IPv6 first, then the families take turns, each in the resolver's order.
TEST(RaceOrder, StartsWithIpv6AndAlternatesTheFamilies) {
    // Turns literals into attempts, orders them and returns their texts, so that the expectations
    // below can be read as plain lists.
    const auto texts = [](const std::vector<std::string>& literals) {
        std::vector<ConnectAttempt> attempts;
        for (const std::string& literal : literals) {
            attempts.push_back(AttemptTo(literal));
        }
        std::vector<std::string> order;
        for (const ConnectAttempt& attempt : InRaceOrder(attempts)) {
            order.push_back(attempt.text);
        }
        return order;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts({"198.18.0.1", "198.18.0.2", "fd00::1", "fd00::2"}),
              (Texts{"fd00::1", "198.18.0.1", "fd00::2", "198.18.0.2"}));
    // After the only IPv4 address has had its turn, the remaining IPv6 addresses follow in their
    // given order.
    EXPECT_EQ(texts({"fd00::1", "fd00::2", "fd00::3", "198.18.0.1"}),
              (Texts{"fd00::1", "198.18.0.1", "fd00::2", "fd00::3"}));
    // With a single family nothing moves: .2 stays ahead of .1, so the addresses are not sorted by
    // value.
    EXPECT_EQ(texts({"198.18.0.2", "198.18.0.1"}), (Texts{"198.18.0.2", "198.18.0.1"}));
    EXPECT_EQ(texts({}), Texts{});
}

TEST_F(ConnectRaceTest, LiteralsOfBothFamiliesAndTheirReports) {
    LoopbackPeer ipv6(AF_INET6, LoopbackPeer::kAnswers);
    // Both spellings must give the same report: the brackets belong to the notation and do not
    // appear in the address text.
    for (const std::string& host : {std::string("::1"), std::string("[::1]")}) {
        ConnectReport report;
        const int fd = ConnectToHost(host, ipv6.Port(), Limits(kLong), &report);
        EXPECT_GE(fd, 0) << host;
        ::close(fd);
        EXPECT_EQ(DescribeConnectReport(report), "::1: connected") << host;
    }
    ConnectReport report;
    // The host is rejected by its form, so this ends as kBadHost and the description quotes the
    // text as it was given.
    EXPECT_EQ(ConnectToHost("[127.0.0.1]", 25, Limits(kLong), &report), -1);
    EXPECT_EQ(report.end, RaceEnd::kBadHost);
    EXPECT_EQ(DescribeConnectReport(report),
              "\"[127.0.0.1]\" is not a host name, nor an IPv4 or IPv6 address");
    // The .invalid domain is reserved and never resolves. The report from the bad host is passed
    // in again, and its end is replaced.
    EXPECT_EQ(ConnectToHost("no-such-host.invalid", 25, Limits(kLong), &report), -1);
    EXPECT_EQ(report.end, RaceEnd::kNoAddress);
    // Only the beginning is compared, because the resolver's own message follows and its wording
    // depends on the system.
    EXPECT_EQ(DescribeConnectReport(report).rfind("no-such-host.invalid: ", 0), 0u);
}

// CSocket over the race: either family's peer and local names, and the report of the last connect.
TEST_F(ConnectRaceTest, SocketConnectsToEitherFamilyAndNamesBothEnds) {
    LoopbackPeer ipv6(AF_INET6, LoopbackPeer::kAnswers);
    LoopbackPeer ipv4(AF_INET, LoopbackPeer::kAnswers);
    for (const LoopbackPeer* peer : {&ipv6, &ipv4}) {
        for (const std::string& host : {peer->Text(), "[" + peer->Text() + "]"}) {
            CSocket socket;
            ASSERT_TRUE(socket.Create());
            const bool connected = socket.Connect(host.c_str(), peer->Port(), 5000);
            // Of the four spellings only the bracketed IPv4 address is refused, in line with the
            // HostForms cases.
            EXPECT_EQ(connected, host != "[127.0.0.1]") << host;
            if (!connected) {
                EXPECT_EQ(socket.GetConnectReport().end, RaceEnd::kBadHost);
                // There is no connection whose names could be checked.
                continue;
            }
            CString address;
            UINT port = 0;
            ASSERT_TRUE(socket.GetPeerName(address, port));
            EXPECT_EQ(address.str(), peer->Text());
            EXPECT_EQ(port, peer->Port());
            ASSERT_TRUE(socket.GetSockName(address, port));
            EXPECT_EQ(address.str(), peer->Text());
            // The kernel picks the local port, so it is only known not to be 0.
            EXPECT_NE(port, 0u);
            EXPECT_EQ(socket.GetConnectReport().Connected()->text, peer->Text());
            // The peer never accepts, yet the send succeeds: the handshake is complete and the
            // kernel buffers the byte.
            EXPECT_EQ(socket.Send("x", 1, 0, 5000), 1);
        }
    }
    LoopbackPeer silent(AF_INET6, LoopbackPeer::kSilent);
    CSocket socket;
    ASSERT_TRUE(socket.Create());
    // Running into the limit of 200 ms shows up in three places: ETIMEDOUT as the last error, the
    // attempt's end in the report, and a socket that is no longer open.
    EXPECT_FALSE(socket.Connect("::1", silent.Port(), 200));
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_EQ(DescribeConnectReport(socket.GetConnectReport()), "::1: timed out");
    EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
