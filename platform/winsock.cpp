/*
 * Maps Winsock-style calls onto POSIX close, ioctl and getaddrinfo, and turns their failures into
 * SOCKET_ERROR or FALSE.
 */
#include "platform/winsock.h"

#include <netdb.h>
#include <unistd.h>
#include <cerrno>

int closesocket(SOCKET socket) {
    return ::close(socket) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET socket, long command, ULONG* argument) {
    if (command != static_cast<long>(FIONREAD) || !argument) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    // FIONREAD writes an int, so a local int receives it before the conversion to ULONG; on
    // failure *argument keeps its old value.
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0) {
        return SOCKET_ERROR;
    }
    *argument = waiting > 0 ? static_cast<ULONG>(waiting) : 0;
    return 0;
}

BOOL GetHostAddressIPv4(const char* hostName, in_addr* address) {
    if (!hostName || !*hostName || !address) {
        return FALSE;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName, nullptr, &hints, &found) != 0 || !found) {
        return FALSE;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return TRUE;
}
