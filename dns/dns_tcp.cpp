/*
 * Carries one DNS query and its reply over a fresh TCP connection, each message behind a two-byte
 * length. AskDnsOverTcp connects, sends the framed query, then reads the prefix and as many bytes
 * as it announces. The steps share one deadline and each gets only the time left, so a slow
 * connect shortens the read.
 */
#include "dns/dns_tcp.h"

#include <cstring>

#include "dns/dns_reader.h"
#include "dns/mx_message.h"
#include "platform/socket.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLengthPrefix = 2;

// Reads exactly count bytes before the deadline.
bool ReceiveAll(CSocket& stream, BYTE* into, int count, Clock::time_point deadline) {
    for (int got = 0; got < count;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            return false;
        }
        // A stream may deliver fewer bytes than asked for, so each pass continues at into + got
        // with what is still missing.
        const int n = stream.Receive(into + got, count - got, 0, left);
        if (n <= 0) {
            return false;
        }
        got += n;
    }
    return true;
}

bool SendFramed(CSocket& stream, const BYTE* message, int length, Clock::time_point deadline) {
    if (length < 0 || length > kDnsMessageBufferSize) {
        return false;
    }
    BYTE framed[kLengthPrefix + kDnsMessageBufferSize] = {};
    // High byte first: a length of 300 goes out as 1, 44.
    framed[0] = static_cast<BYTE>(length >> 8);
    framed[1] = static_cast<BYTE>(length);
    std::memcpy(framed + kLengthPrefix, message, static_cast<size_t>(length));
    const int framedLength = kLengthPrefix + length;
    // Anything short of prefix plus message counts as failure.
    return stream.Send(framed, framedLength, 0, MillisecondsLeft(deadline)) == framedLength;
}

// The message's length, or -1; one longer than the buffer is refused before any of it is read.
int ReceiveFramed(CSocket& stream, BYTE* message, int capacity, Clock::time_point deadline) {
    BYTE prefix[kLengthPrefix] = {};
    WORD length = 0;
    if (!ReceiveAll(stream, prefix, kLengthPrefix, deadline) ||
        !CDnsReader(prefix, kLengthPrefix).ReadWord(0, &length)) {
        return -1;
    }
    // A prefix of 0 passes: nothing more is read and the result is 0, not -1.
    if (length > capacity || !ReceiveAll(stream, message, length, deadline)) {
        return -1;
    }
    return length;
}

}  // namespace

int AskDnsOverTcp(const CDnsServerAddress& server, const BYTE* query, int queryLength,
                  Clock::time_point deadline, BYTE* reply, int capacity) {
    CSocket stream;
    if (!stream.Create() || !stream.Connect(server.Get(), server.Length(), MillisecondsLeft(deadline)) ||
        !SendFramed(stream, query, queryLength, deadline)) {
        return -1;
    }
    return ReceiveFramed(stream, reply, capacity, deadline);
}
