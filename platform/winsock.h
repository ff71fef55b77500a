// The Winsock names of the DNS query's datagram calls, over BSD sockets. socket, sendto, recvfrom,
// inet_addr, htons and ntohs keep their BSD forms, which Winsock shares.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/socket.h"  // SOCKET_ERROR
#include "platform/wintypes.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

int closesocket(SOCKET socket);

// Only FIONREAD: the length of the datagram waiting (0 when none) into *argument.
int ioctlsocket(SOCKET socket, long command, ULONG* argument);

// What the DNS query takes from gethostbyname: the first IPv4 address of a host name, looked up with
// getaddrinfo (IPv4 only). FALSE when the name does not resolve.
BOOL GetHostAddressIPv4(const char* hostName, in_addr* address);
