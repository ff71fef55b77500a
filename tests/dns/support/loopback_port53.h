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

// A socket of type bound to address, port 53, or -1 when the port is taken there.
inline int BindPort53(const std::string& address, int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (type == SOCK_STREAM) {
        const int on = 1;  // connections left in TIME_WAIT by an earlier test must not block the port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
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
