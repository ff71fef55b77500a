/*
 * Turns a host and port into one connected, non-blocking TCP socket by overlapping connects to the
 * host's addresses and keeping the first that succeeds. ConnectToHost resolves the host,
 * interleaves the address families and gives the race what is left of the time limit, so both
 * stages share one deadline. ConnectReport carries the state: resolving fills its attempts, the
 * race writes their outcomes, and the Describe functions turn them into text. A poll loop on the
 * calling thread drives the race, while a name lookup normally gets its own thread. The caller
 * owns the returned descriptor; -1 means that nothing connected.
 */
#include "platform/connect_race.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// When the time limit ends, and whether there is one.
struct Deadline {
    explicit Deadline(int limitMs)
        : limited(limitMs >= 0), at(Clock::now() + std::chrono::milliseconds(limited ? limitMs : 0)) {}
    bool Passed() const { return limited && Clock::now() >= at; }
    // Milliseconds for poll to wait until the deadline or next, whichever comes first, rounded up; -1
    // when there is neither.
    int WaitMs(bool hasNext = false, Clock::time_point next = {}) const {
        if (!limited && !hasNext) {
            return -1;
        }
        const Clock::time_point end = limited && hasNext ? std::min(at, next) : (limited ? at : next);
        // Rounding down would turn the last 0.4 ms into a zero timeout and make the caller's loop
        // spin until the deadline; rounding up sleeps 1 ms instead.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    // Gives 0 once the deadline has passed, never a negative number, which the next Deadline built
    // from it would take as no limit.
    int LeftMs() const { return limited ? WaitMs() : -1; }

    // Must stay declared before at, whose initialiser reads it.
    bool limited;
    Clock::time_point at;
};

// A zero timeout makes this a glance that does not block or consume anything, so the cancel
// descriptor can be tested repeatedly. A negative fd counts as not readable.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string NumericText(const sockaddr* address, socklen_t length) {
    char text[NI_MAXHOST] = {};
    return ::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 ? text : "";
}

// An address literal's text as getaddrinfo reads it: the brackets of "[fd00::25]" taken off.
std::string LiteralText(const std::string& host) {
    return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                         : host;
}

// getaddrinfo's answer, owned.
struct AddressList {
    ~AddressList() {
        if (found) {
            ::freeaddrinfo(found);
        }
    }
    // Starts as a failure, so a list that no lookup has filled is not taken for an answer.
    int rc = EAI_FAIL;
    addrinfo* found = nullptr;
};

int NumericLookup(const std::string& text, int family, const char* service, AddressList* list) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // Restricts getaddrinfo to parsing the text. No name query is sent, which is why literals are
    // handled outside the deadline and without a thread.
    hints.ai_flags = AI_NUMERICHOST;
    return list->rc = ::getaddrinfo(text.c_str(), service, &hints, &list->found);
}

// A name's lookup on a thread of its own, so that the caller's wait keeps its deadline and can be
// cancelled; an abandoned lookup ends by itself and frees what it holds.
struct NameLookup {
    ~NameLookup() {
        if (doneFd >= 0) {
            ::close(doneFd);
        }
    }
    void Run() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;  // A and AAAA
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;  // no AAAA query from a machine without IPv6, no A without IPv4
        list.rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list.found);
        // Stored after the list is complete and before the descriptor is written: the release
        // pairs with the waiter's acquire load, so whoever sees done may read list, and a waiter
        // woken by the descriptor finds done set.
        done.store(true, std::memory_order_release);
        if (doneFd >= 0) {
            ::eventfd_write(doneFd, 1);
        }
    }

    // Copies, because the lookup thread can outlive the strings of a caller that gave up.
    std::string name, service;
    AddressList list;
    std::atomic<bool> done{false};
    int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

// Waits for the lookup within the deadline, or until cancelFd is readable; the lookup's result when done.
std::shared_ptr<NameLookup> LookUpName(const std::string& name, const std::string& service,
                                       const Deadline& deadline, int cancelFd) {
    auto lookup = std::make_shared<NameLookup>();
    lookup->name = name;
    lookup->service = service;
    try {
        if (lookup->doneFd < 0) {
            throw std::system_error(errno, std::generic_category());
        }
        // The lambda holds its own shared_ptr, so an abandoned lookup keeps its object, and the
        // descriptor it will write to, until getaddrinfo returns.
        std::thread([lookup] { lookup->Run(); }).detach();
    } catch (const std::system_error&) {
        lookup->Run();  // nothing to wait on or no thread to be had: it runs here, at the resolver's pace
    }
    pollfd waits[2] = {{lookup->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    // A lookup that ran on this thread has already set done, so the loop is skipped. The result
    // may come back unfinished: callers must test done before they touch the list.
    while (!lookup->done.load(std::memory_order_acquire) && !deadline.Passed()) {
        const int n = ::poll(waits, cancelFd >= 0 ? 2 : 1, deadline.WaitMs());
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (cancelFd >= 0 && waits[1].revents != 0) {
            break;
        }
    }
    return lookup;
}

ConnectAttemptEnd EndOfError(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ConnectAttemptEnd::kRefused;
        case ETIMEDOUT:
            return ConnectAttemptEnd::kTimedOut;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT:  // a kernel without IPv6
        case EINVAL:        // what a local connect meets on a blackhole route
            return ConnectAttemptEnd::kUnreachable;
        // Anything else, such as EMFILE from socket, is a plain failure; the report keeps the
        // errno beside it.
        default:
            return ConnectAttemptEnd::kFailed;
    }
}

// One race over the attempts of a report, as RFC 8305 section 5 runs it.
class Race {
  public:
    // The race keeps references to limits and to the report's attempts, so both must outlive it
    // and the attempts must not be resized meanwhile. The time limit starts counting here.
    Race(const ConnectRaceLimits& limits, ConnectReport* report)
        : m_limits(limits),
          m_deadline(limits.timeLimitMs),
          m_attempts(report->attempts),
          m_report(report),
          m_fds(m_attempts.size(), -1) {}
    // Win and Stop leave no descriptor behind; this closes what is still open if an exception,
    // such as a failed allocation in Wait, ends the race.
    ~Race() {
        for (const int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Race(const Race&) = delete;
    Race& operator=(const Race&) = delete;

    int Run();

  private:
    // Starts attempt i: its socket is in m_fds while the connect is under way; true when it connected
    // at once.
    bool Start(size_t i);
    void Fail(size_t i, int error);
    // Keeps attempt i: every other that is under way is closed as not needed.
    int Win(size_t i);
    // Ends the race: attempts under way end as pending says, the others stay not tried.
    int Stop(ConnectRaceEnd end, ConnectAttemptEnd pending);
    size_t Pending() const;
    // Waits for a connect to end, the next start, the deadline or the cancel descriptor: the fd of an
    // attempt that connected, -1 when the race ended without one, or kGoOn.
    static constexpr int kGoOn = -2;
    int Wait(Clock::time_point nextStart);

    const ConnectRaceLimits& m_limits;
    const Deadline m_deadline;
    std::vector<ConnectAttempt>& m_attempts;
    ConnectReport* m_report;
    std::vector<int> m_fds;  // per attempt: its socket while its connect is under way
    size_t m_next = 0;       // the next attempt to start
};

bool Race::Start(size_t i) {
    ConnectAttempt& attempt = m_attempts[i];
    const int fd = ::socket(attempt.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(i, errno);
        return false;
    }
    m_fds[i] = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&attempt.address), attempt.length) == 0) {
        return true;
    }
    // False means either failed or still connecting. Run tells them apart by m_fds[i], which Fail
    // has set to -1.
    if (errno != EINPROGRESS) {
        Fail(i, errno);
    }
    return false;
}

// Also called when socket itself failed, hence the test for a descriptor. Clearing the slot takes
// the attempt out of Pending and out of later polls.
void Race::Fail(size_t i, int error) {
    if (m_fds[i] >= 0) {
        ::close(m_fds[i]);
        m_fds[i] = -1;
    }
    m_attempts[i].end = EndOfError(error);
    m_attempts[i].error = error;
}

int Race::Win(size_t i) {
    const int fd = m_fds[i];
    // Cleared before Stop runs, which would otherwise close the winning socket along with the
    // losers. From here the descriptor is the caller's.
    m_fds[i] = -1;
    m_attempts[i].end = ConnectAttemptEnd::kConnected;
    Stop(ConnectRaceEnd::kConnected, ConnectAttemptEnd::kNotNeeded);
    return fd;
}

int Race::Stop(ConnectRaceEnd end, ConnectAttemptEnd pending) {
    for (size_t i = 0; i < m_fds.size(); ++i) {
        // Attempts that have already ended keep their own result. With the first refused, the
        // second connecting and the third not started, a timeout leaves them refused, timed out
        // and not tried.
        if (m_fds[i] >= 0) {
            ::close(m_fds[i]);
            m_fds[i] = -1;
            m_attempts[i].end = pending;
        }
    }
    m_report->end = end;
    return -1;
}

size_t Race::Pending() const {
    return static_cast<size_t>(std::count_if(m_fds.begin(), m_fds.end(), [](int fd) { return fd >= 0; }));
}

int Race::Wait(Clock::time_point nextStart) {
    // Sockets come first, so waits[w] belongs to attempt which[w]; the cancel descriptor, if there
    // is one, is always last and is reached by waits.back().
    std::vector<pollfd> waits;
    std::vector<size_t> which;
    for (size_t i = 0; i < m_fds.size(); ++i) {
        if (m_fds[i] >= 0) {
            waits.push_back({m_fds[i], POLLOUT, 0});
            which.push_back(i);
        }
    }
    if (m_limits.cancelFd >= 0) {
        waits.push_back({m_limits.cancelFd, POLLIN, 0});
    }
    // With no address left to start, nextStart must not shorten the wait: a past time there would
    // make poll return at once, over and over.
    const bool hasNext = m_next < m_attempts.size();
    if (::poll(waits.data(), waits.size(), m_deadline.WaitMs(hasNext, nextStart)) < 0) {
        return errno == EINTR ? kGoOn : Stop(ConnectRaceEnd::kAllFailed, ConnectAttemptEnd::kFailed);
    }
    // Looked at before the sockets, so a cancel beats a connect that completed in the same poll.
    if (m_limits.cancelFd >= 0 && waits.back().revents != 0) {
        return Stop(ConnectRaceEnd::kCancelled, ConnectAttemptEnd::kCancelled);
    }
    for (size_t w = 0; w < which.size(); ++w) {  // in race order: the earlier of two that connected wins
        if (waits[w].revents == 0) {
            continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // Poll only tells that the connect has ended. SO_ERROR tells how: 0 for success, otherwise
        // the errno of the failure.
        if (::getsockopt(waits[w].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
        if (error == 0) {
            return Win(which[w]);
        }
        Fail(which[w], error);
    }
    return kGoOn;
}

int Race::Run() {
    // A cancel given beforehand ends the race before a socket is opened, and each attempt stays
    // not tried.
    if (Readable(m_limits.cancelFd)) {
        return Stop(ConnectRaceEnd::kCancelled, ConnectAttemptEnd::kCancelled);
    }
    Clock::time_point nextStart = Clock::now();
    for (;;) {
        // Tested before each start, so a limit of 0 times out without trying an address.
        if (m_deadline.Passed()) {
            return Stop(ConnectRaceEnd::kTimedOut, ConnectAttemptEnd::kTimedOut);
        }
        // A failed attempt leaves nothing to wait for: the next starts at once.
        if (m_next < m_attempts.size() && (Pending() == 0 || Clock::now() >= nextStart)) {
            const size_t i = m_next++;
            if (Start(i)) {
                return Win(i);
            }
            // With a delay of 250 ms, a silent first address lets the second start at 250 ms. If
            // the first is refused at 40 ms, the second starts at 40 ms.
            nextStart = m_fds[i] < 0 ? Clock::now()
                                     : Clock::now() + std::chrono::milliseconds(m_limits.attemptDelayMs);
            continue;
        }
        if (Pending() == 0) {
            return Stop(ConnectRaceEnd::kAllFailed, ConnectAttemptEnd::kFailed);
        }
        const size_t before = Pending();
        const int fd = Wait(nextStart);
        if (fd != kGoOn) {
            return fd;
        }
        // Wait returned without a winner, so a smaller count means that a connect failed. The next
        // address then starts at once, even if others are still connecting.
        if (Pending() < before) {
            nextStart = Clock::now();
        }
    }
}

// One attempt for each IPv4 and IPv6 address of a getaddrinfo answer, in its order.
std::vector<ConnectAttempt> AttemptsOf(const addrinfo* found) {
    std::vector<ConnectAttempt> attempts;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length test keeps the copy below within sockaddr_storage. Copying the address lets
        // the attempt outlive the getaddrinfo list.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            a->ai_addrlen <= sizeof(sockaddr_storage)) {
            ConnectAttempt attempt;
            std::memcpy(&attempt.address, a->ai_addr, a->ai_addrlen);
            attempt.length = a->ai_addrlen;
            attempt.text = NumericText(a->ai_addr, a->ai_addrlen);
            attempts.push_back(attempt);
        }
    }
    return attempts;
}

bool ResolveWithin(const std::string& host, unsigned port, const Deadline& deadline, int cancelFd,
                   ConnectReport* report) {
    // Results of an earlier use are cleared first, since a leftover hostError would hide the
    // attempts in DescribeConnectReport. On success end is left for the race to set.
    report->attempts.clear();
    report->hostError.clear();
    report->lookupError = 0;
    const HostForm form = FormOfHost(host);
    if (form == HostForm::kBad) {
        report->end = ConnectRaceEnd::kBadHost;
        report->hostError = "\"" + host + "\" is not a host name, nor an IPv4 or IPv6 address";
        return false;
    }
    const std::string service = std::to_string(port);
    AddressList literal;
    std::shared_ptr<NameLookup> lookup;
    const AddressList* list = &literal;
    if (form == HostForm::kName) {
        lookup = LookUpName(host, service, deadline, cancelFd);
        // Until done is seen, the lookup thread may still be writing the list, so this path must
        // not read it. A lookup that finished just as the cancel came still counts.
        if (!lookup->done.load(std::memory_order_acquire)) {
            const bool cancelled = Readable(cancelFd);
            report->end = cancelled ? ConnectRaceEnd::kCancelled : ConnectRaceEnd::kTimedOut;
            report->hostError = host + (cancelled ? ": cancelled while its addresses were looked up"
                                                  : ": its addresses were not found within the time limit");
            return false;
        }
        list = &lookup->list;
    } else {
        // FormOfHost parsed the literal without a service; this second parse puts the port into
        // the socket address.
        NumericLookup(LiteralText(host), form == HostForm::kIpv6 ? AF_INET6 : AF_INET, service.c_str(),
                      &literal);
    }
    if (list->rc != 0) {
        report->end = ConnectRaceEnd::kNoAddress;
        report->hostError = host + ": " + ::gai_strerror(list->rc);
        report->lookupError = list->rc;
        return false;
    }
    report->attempts = AttemptsOf(list->found);
    if (report->attempts.empty()) {
        report->end = ConnectRaceEnd::kNoAddress;
        report->hostError = host + ": no IPv4 or IPv6 address";
        // The lookup itself succeeded but gave no usable address, so a resolver code is filled in
        // to keep lookupError non-zero.
        report->lookupError = EAI_NONAME;
        return false;
    }
    return true;
}

}  // namespace

// The pointer refers into attempts and holds only until that vector changes.
const ConnectAttempt* ConnectReport::Connected() const {
    for (const ConnectAttempt& attempt : attempts) {
        if (attempt.end == ConnectAttemptEnd::kConnected) {
            return &attempt;
        }
    }
    return nullptr;
}

std::string LastAddressTried(const ConnectReport& report) {
    if (const ConnectAttempt* connected = report.Connected()) {
        return connected->text;
    }
    // Attempts start in list order, so the last one not marked as not tried is the latest started.
    // For refused, timed out, not tried, this gives the second; with none tried, the text is
    // empty.
    for (auto attempt = report.attempts.rbegin(); attempt != report.attempts.rend(); ++attempt) {
        if (attempt->end != ConnectAttemptEnd::kNotTried) {
            return attempt->text;
        }
    }
    return std::string();
}

HostForm FormOfHost(const std::string& host) {
    if (host.empty()) {
        return HostForm::kBad;
    }
    const bool bracketed = host.front() == '[';
    if (bracketed && (host.size() < 2 || host.back() != ']')) {
        return HostForm::kBad;
    }
    const std::string text = LiteralText(host);
    AddressList list;
    if (bracketed || text.find(':') != std::string::npos) {  // a host name never holds a ":"
        return NumericLookup(text, AF_INET6, nullptr, &list) == 0 ? HostForm::kIpv6 : HostForm::kBad;
    }
    return NumericLookup(text, AF_INET, nullptr, &list) == 0 ? HostForm::kIpv4 : HostForm::kName;
}

std::string AddressOfLiteral(const std::string& host) {
    const HostForm form = FormOfHost(host);
    if (form != HostForm::kIpv4 && form != HostForm::kIpv6) {
        return "";
    }
    const std::string text = LiteralText(host);
    // Drops an IPv6 zone: "[fe80::1%2]" gives "fe80::1". Without a "%", find returns npos and the
    // whole text stays.
    return text.substr(0, text.find('%'));
}

bool ResolveHost(const std::string& host, unsigned port, const ConnectRaceLimits& limits,
                 ConnectReport* report) {
    return ResolveWithin(host, port, Deadline(limits.timeLimitMs), limits.cancelFd, report);
}

std::vector<ConnectAttempt> InRaceOrder(std::vector<ConnectAttempt> addresses) {
    std::vector<ConnectAttempt> ipv6, ipv4, order;
    for (ConnectAttempt& attempt : addresses) {
        (attempt.address.ss_family == AF_INET6 ? ipv6 : ipv4).push_back(std::move(attempt));
    }
    // IPv6 goes first and each family keeps its own order. IPv4 a, b, c with IPv6 x become x, a,
    // b, c: once a family runs out, the other fills the remaining places.
    for (size_t i = 0; i < std::max(ipv6.size(), ipv4.size()); ++i) {
        for (std::vector<ConnectAttempt>* family : {&ipv6, &ipv4}) {
            if (i < family->size()) {
                order.push_back(std::move((*family)[i]));
            }
        }
    }
    return order;
}

// Expects attempts to be filled and in the order wanted. Resetting the outcomes allows the same
// report to be raced again. An empty list ends as kAllFailed, unless a cancel or the deadline
// comes first.
int RaceConnect(const ConnectRaceLimits& limits, ConnectReport* report) {
    for (ConnectAttempt& attempt : report->attempts) {
        attempt.end = ConnectAttemptEnd::kNotTried;
        attempt.error = 0;
    }
    Race race(limits, report);
    return race.Run();
}

int ConnectToHost(const std::string& host, unsigned port, const ConnectRaceLimits& limits,
                  ConnectReport* report) {
    const Deadline deadline(limits.timeLimitMs);
    if (!ResolveWithin(host, port, deadline, limits.cancelFd, report)) {
        return -1;
    }
    report->attempts = InRaceOrder(std::move(report->attempts));
    ConnectRaceLimits rest = limits;
    // With a limit of 5000 ms and a lookup that took 1200, the race gets 3800. No limit stays -1.
    rest.timeLimitMs = deadline.LeftMs();
    return RaceConnect(rest, report);
}

const char* DescribeAttemptEnd(ConnectAttemptEnd end) {
    switch (end) {
        case ConnectAttemptEnd::kNotTried:
            return "not tried";
        case ConnectAttemptEnd::kConnected:
            return "connected";
        case ConnectAttemptEnd::kRefused:
            return "refused";
        case ConnectAttemptEnd::kUnreachable:
            return "unreachable";
        case ConnectAttemptEnd::kTimedOut:
            return "timed out";
        case ConnectAttemptEnd::kNotNeeded:
            return "not needed: another address connected first";
        case ConnectAttemptEnd::kCancelled:
            return "cancelled";
        case ConnectAttemptEnd::kFailed:
            return "failed";
    }
    return "";
}

std::string DescribeAttempt(const ConnectAttempt& attempt) {
    std::string text = attempt.text + ": " + DescribeAttemptEnd(attempt.end);
    // The errno text is left out for a timeout, where it would only say the same again. Attempts
    // closed by Stop carry error 0 and so get no brackets either.
    if (attempt.error != 0 && attempt.end != ConnectAttemptEnd::kTimedOut) {
        text += std::string(" (") + std::strerror(attempt.error) + ")";
    }
    return text;
}

std::string DescribeConnectReport(const ConnectReport& report) {
    // A lookup failure leaves no attempts to list, so its text stands for the whole report.
    if (!report.hostError.empty()) {
        return report.hostError;
    }
    std::string text;
    for (const ConnectAttempt& attempt : report.attempts) {
        text += (text.empty() ? "" : "; ") + DescribeAttempt(attempt);
    }
    return text;
}
