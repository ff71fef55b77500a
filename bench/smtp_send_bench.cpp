// Composing and sending a message with a large body to a loopback peer that reads and discards it:
// client CPU time per body byte, and the bytes the client allocates (each a copy) per body byte.
// Beside it, the data stream with the sends alone, and the transparency pass alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "mail/smtpdata.h"
#include "mail/smtpsession.h"
#include "mail/transparency.h"
#include "platform/socket.h"
#include "tests/support/loopback_listener.h"

namespace {

std::atomic<long long> g_allocatedBytes{0};

}  // namespace

// Counts what the plain forms allocate; the other forms keep the library's own pairs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocatedBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// Answers every command at once and throws the message data away; serves until the process ends.
class DiscardingPeer {
  public:
    DiscardingPeer() {
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return static_cast<int>(m_listener.Port()); }

  private:
    void Serve() {
        std::string buffer(1 << 20, '\0');
        for (;;) {
            const int fd = m_listener.Accept(-1);
            if (fd < 0) {
                continue;
            }
            Say(fd, "220 discard.test\r\n");
            std::string line;
            bool inData = false;
            std::string tail;  // the last bytes of data, so that an end marker split across reads is found
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                std::string_view chunk(buffer.data(), static_cast<size_t>(n));
                while (!chunk.empty()) {
                    if (inData) {
                        const std::string joined =
                            tail + std::string(chunk.substr(0, std::min<size_t>(chunk.size(), 8)));
                        size_t end = std::string_view(joined).find("\r\n.\r\n");
                        size_t consumed = 0;
                        if (end != std::string::npos) {
                            consumed = end + 5 - tail.size();
                        } else if (const void* hit = ::memmem(chunk.data(), chunk.size(), "\r\n.\r\n", 5)) {
                            consumed = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data()) + 5;
                        }
                        if (consumed == 0) {
                            tail = std::string(chunk.substr(chunk.size() > 4 ? chunk.size() - 4 : 0));
                            chunk = {};
                            break;
                        }
                        chunk.remove_prefix(consumed);
                        inData = false;
                        tail.clear();
                        Say(fd, "250 discarded\r\n");
                        continue;
                    }
                    const size_t lf = chunk.find('\n');
                    line += chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1);
                    chunk.remove_prefix(lf == std::string_view::npos ? chunk.size() : lf + 1);
                    if (lf == std::string_view::npos) {
                        break;
                    }
                    if (line.rfind("DATA", 0) == 0) {
                        Say(fd, "354 go ahead\r\n");
                        inData = true;
                        tail = "\r\n";
                    } else if (line.rfind("QUIT", 0) != 0) {
                        Say(fd, "250 ok\r\n");
                    }
                    line.clear();
                }
            }
            ::close(fd);
        }
    }
    static void Say(int fd, const char* text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }

    LoopbackListener m_listener;
};

DiscardingPeer& Peer() {
    static DiscardingPeer* peer = [] {
        WSADATA data{};
        WSAStartup(0x0202, &data);
        return new DiscardingPeer;
    }();
    return *peer;
}

// Lines of 78 characters; every `dotEvery`th line begins with "." (0: none does).
std::string Body(size_t bytes, int dotEvery) {
    std::string body;
    body.reserve(bytes + 80);
    for (int line = 1; body.size() < bytes; ++line) {
        std::string text(78, 'a' + line % 26);
        if (dotEvery && line % dotEvery == 0) {
            text[0] = '.';
        }
        body += text;
        body += "\r\n";
    }
    body.resize(bytes);
    return body;
}

// Arguments of every benchmark here: body MiB, and every how many lines a line begins with "." (0 never).
void BodyCases(benchmark::internal::Benchmark* b) {
    for (const auto& args : std::vector<std::vector<int64_t>>{{1, 0}, {4, 0}, {1, 10}, {4, 10}, {4, 1}}) {
        b->Args(args);
    }
}

void ComposeAndSend(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const std::string body = Body(bytes, static_cast<int>(state.range(1)));
    const int port = Peer().Port();
    long long allocated = 0;
    for (auto _ : state) {
        const long long before = g_allocatedBytes.load();
        CSmtpSession session;
        if (!session.Send("127.0.0.1", "", "", 0, "sender@example.test", "rcpt@example.test",
                          "\"pc\" <sender@example.test>", "\"Torvane\" <rcpt@example.test>",
                          "[pc] - Test [bench]", body.c_str(), nullptr, nullptr, nullptr, port)) {
            state.SkipWithError(session.GetError().GetString());
            break;
        }
        allocated += g_allocatedBytes.load() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["alloc_per_body_byte"] =
        static_cast<double>(allocated) / static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(ComposeAndSend)->Apply(BodyCases)->Unit(benchmark::kMillisecond);

// What the session does with a block of message data: CSmtpDataStream (line ends, the leading-period
// rule, segments) and the sends, over an open loopback connection to a reader that discards the bytes.
void DataStreamAndSend(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const std::string body = Body(bytes, static_cast<int>(state.range(1)));
    LoopbackListener sink;
    std::thread reader([&sink] {
        const int fd = sink.Accept(5000);
        std::string buffer(1 << 20, '\0');
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::close(fd);
    });
    CSocket socket;
    socket.Create();
    socket.Connect("127.0.0.1", sink.Port(), 5000);
    CSmtpDataStream stream([&socket](std::string_view piece) {
        return socket.Send(piece.data(), static_cast<int>(piece.size()), 0, 60000) ==
               static_cast<int>(piece.size());
    });
    for (auto _ : state) {
        stream.Begin();
        if (!stream.Write(body) || !stream.End()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    socket.Close();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(DataStreamAndSend)->Apply(BodyCases)->Unit(benchmark::kMillisecond);

void TransparencyPass(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const std::string body = Body(bytes, static_cast<int>(state.range(1)));
    size_t out = 0;
    const CTransparency::Sink count = [&out](std::string_view piece) {
        out += piece.size();
        return true;
    };
    for (auto _ : state) {
        CTransparency rule;
        rule.Apply(body, count);
    }
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(TransparencyPass)->Apply(BodyCases)->Unit(benchmark::kMicrosecond);

}  // namespace
