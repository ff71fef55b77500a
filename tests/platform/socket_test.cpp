/*
 * Drives CSocket over real loopback TCP, with the test holding both ends: a listener accepts the
 * connection and the peer is used through plain system calls. It covers connecting by name and
 * address, both directions of transfer, an orderly close, a lost peer, time limits and refused or
 * unresolvable targets. The fixture starts the socket library before each test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/loopback_listener.h"

namespace {

class SocketTest : public testing::Test {
  protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    }
};

TEST_F(SocketTest, ConnectsByNameAndDottedAddressAndExchangesBytes) {
    LoopbackListener listener;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        CSocket socket;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect(host, listener.Port(), 5000)) << host;
        // No second thread is needed: the kernel completes the handshake for a listening socket,
        // so Connect can return before the peer is accepted.
        const int peer = listener.Accept(5000);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::write(peer, "220 hi\r\n", 8), 8);
        char buffer[1024] = {};
        ASSERT_EQ(socket.Receive(buffer, sizeof buffer, 0, 5000), 8);
        EXPECT_STREQ(buffer, "220 hi\r\n");
        EXPECT_EQ(socket.Send("HELO x\r\n", 8), 8);
        // Nine zeroed bytes for eight read leave the terminator that the string comparison needs.
        char got[9] = {};
        ASSERT_EQ(::read(peer, got, 8), 8);
        EXPECT_STREQ(got, "HELO x\r\n");
        ::close(peer);
        EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 5000), 0);  // the peer closed
    }
}

TEST_F(SocketTest, WriteToAClosedPeerIsAnErrorNotASignal) {
    LoopbackListener listener;
    CSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), 5000));
    ::close(listener.Accept(5000));
    // Waiting for the FIN makes the close visible to this end before the first Send, so the result
    // does not depend on timing.
    pollfd closed{socket.GetHandle(), POLLRDHUP, 0};  // the peer's FIN has come
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);
    const std::string block(1 << 20, 'x');
    int result = 0;
    // A write to a closed peer can still enter the local buffer until its reset arrives, hence up
    // to 50 tries of 1 MiB. By default a later write would raise SIGPIPE and kill the test
    // process.
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {  // the first write may still be taken
        result = socket.Send(block.data(), static_cast<int>(block.size()), 0, 5000);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_NE(socket.GetLastError(), 0);
}

TEST_F(SocketTest, ReceiveAndSendTimeOut) {
    LoopbackListener listener;
    CSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), 5000));
    const int peer = listener.Accept(5000);  // accepts and never reads or writes
    constexpr int kLimitMs = 100;
    char buffer[16];
    // Taken before the call, so the measured time covers the whole wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, kLimitMs), SOCKET_ERROR);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs));  // not earlier
    const std::string block(64 << 20, 'x');  // more than both socket buffers hold
    EXPECT_EQ(socket.Send(block.data(), static_cast<int>(block.size()), 0, kLimitMs), SOCKET_ERROR);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    ::close(peer);
}

TEST_F(SocketTest, ConnectFailures) {
    CSocket notCreated;
    EXPECT_FALSE(notCreated.Connect("127.0.0.1", 25));
    CSocket socket;
    ASSERT_TRUE(socket.Create());
    int port = 0;
    {
        LoopbackListener closed;  // a port that was just free and has no listener now
        port = static_cast<int>(closed.Port());
    }
    EXPECT_FALSE(socket.Connect("127.0.0.1", static_cast<UINT>(port), 5000));
    CSocket unknown;
    ASSERT_TRUE(unknown.Create());
    // The .invalid domain is reserved and does not resolve, so this fails at the name and not at
    // the connection.
    EXPECT_FALSE(unknown.Connect("no-such-host.invalid", 25, 5000));
    EXPECT_FALSE(unknown.Connect("", 25, 5000));
}

}  // namespace
