// The library's view of the session's socket: reads and writes on the descriptor (writes never raise
// SIGPIPE), noting the first bytes the server sends, so a handshake can tell whether TLS ever began.
#pragma once

#include "mail/tls_openssl.h"

#include <cstddef>
#include <string>

// The first bytes received while watching is on, and their count.
struct PeerBytes {
    static constexpr size_t kKept = 64;
    bool watching = true;
    size_t count = 0;
    std::string first;  // at most kKept of them

    // RFC 8446 section 5.1: a TLS record starts with its content type, 20 to 24.
    bool BeganTls() const { return !first.empty() && first[0] >= 20 && first[0] <= 24; }
};

// Adds what else the server has sent by now to the bytes kept, without waiting: when it spoke something
// other than TLS, the library stopped after a record header's worth.
void KeepWaitingBytes(int fd, PeerBytes* peer);

// A BIO over fd (not closed with it) that notes into peer, which must outlive it; null when none can be made.
BIO* NewSocketBio(int fd, PeerBytes* peer);
