/*
 * Builds an OpenSSL source/sink BIO whose reads and writes are recv and send on one socket
 * descriptor. NewSocketBio ties the descriptor and the caller's PeerBytes together in a SocketEnd
 * stored as the BIO's data, and the callbacks fetch it from there. Reads also copy the first
 * received bytes into PeerBytes while its watching flag is set; KeepWaitingBytes adds to the same
 * record straight from the socket, past the BIO.
 */
#include "mail/tls_socket_bio.h"

#include <sys/socket.h>
#include <algorithm>
#include <cerrno>

namespace {

struct SocketEnd {
    int fd;
    PeerBytes* peer;
};

bool IsTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int ReadSocket(BIO* bio, char* buffer, int length) {
    auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
    // A retry flag left from an earlier call would make a real error or end of stream look like a
    // mere wait.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(end->fd, buffer, static_cast<size_t>(std::max(length, 0)), 0);
    if (n < 0 && IsTransient(errno)) {
        BIO_set_retry_read(bio);
    }
    PeerBytes* peer = end->peer;
    if (n > 0 && peer->watching) {
        // Relies on first never exceeding kKept, or the subtraction would wrap. With 60 bytes kept
        // and 10 received, 4 are appended while count rises by 10.
        peer->first.append(buffer, std::min(static_cast<size_t>(n), PeerBytes::kKept - peer->first.size()));
        peer->count += static_cast<size_t>(n);
    }
    return static_cast<int>(n);
}

int WriteSocket(BIO* bio, const char* bytes, int length) {
    auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(end->fd, bytes, static_cast<size_t>(std::max(length, 0)), MSG_NOSIGNAL);
    if (n < 0 && IsTransient(errno)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

long ControlSocket(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    // Every write goes straight to the socket: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int FreeSocketEnd(BIO* bio) {
    // Frees only the SocketEnd; the descriptor and the PeerBytes stay with their owners.
    delete static_cast<SocketEnd*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* MakeMethod() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrano socket");
    if (method) {
        BIO_meth_set_read(method, ReadSocket);
        BIO_meth_set_write(method, WriteSocket);
        BIO_meth_set_ctrl(method, ControlSocket);
        BIO_meth_set_destroy(method, FreeSocketEnd);
    }
    return method;
}

}  // namespace

void KeepWaitingBytes(int fd, PeerBytes* peer) {
    char buffer[PeerBytes::kKept];
    // With 5 bytes kept, at most 59 more are taken; with 64 kept, recv is not called at all.
    const size_t room = PeerBytes::kKept - std::min(peer->first.size(), PeerBytes::kKept);
    const ssize_t n = room ? ::recv(fd, buffer, room, MSG_DONTWAIT) : 0;
    if (n > 0) {
        peer->first.append(buffer, static_cast<size_t>(n));
        peer->count += static_cast<size_t>(n);
    }
}

BIO* NewSocketBio(int fd, PeerBytes* peer) {
    static BIO_METHOD* const s_method = MakeMethod();
    BIO* bio = s_method ? BIO_new(s_method) : nullptr;
    if (bio) {
        BIO_set_data(bio, new SocketEnd{fd, peer});
        // OpenSSL refuses reads and writes on a BIO not marked as initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}
