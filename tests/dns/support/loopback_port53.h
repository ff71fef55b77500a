// Loopback addresses with port 53 free, one per test process, so that tests run side by side
// (ctest -j) each get their own DNS server address. Only inside the private network namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

inline bool InPrivateNetworkNamespace() {
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    return flag && std::strcmp(flag, "1") == 0;
}

// The socket address of a literal of either family and a port; its length, 0 for no literal.
inline socklen_t SocketAddressOf(const std::string& address, int port, sockaddr_storage* at) {
    *at = sockaddr_storage{};
    if (address.find(':') != std::string::npos) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(at);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<uint16_t>(port));
        return ::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1 ? sizeof *ipv6 : 0;
    }
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(at);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1 ? sizeof *ipv4 : 0;
}

// A socket of type bound to address (either family), port 53, or -1 when the port is taken there.
inline int BindPort53(const std::string& address, int type) {
    sockaddr_storage at{};
    const socklen_t length = SocketAddressOf(address, 53, &at);
    const int fd = length == 0 ? -1 : ::socket(at.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (type == SOCK_STREAM) {
        const int on = 1;  // connections left in TIME_WAIT by an earlier test must not block the port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address prefix.x for the n-th try, x starting at a place picked by the process id.
inline std::string LoopbackCandidate(const char* prefix, int n) {
    return std::string(prefix) + std::to_string(1 + (static_cast<int>(::getpid()) + n) % 254);
}
