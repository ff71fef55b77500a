// Reads exactly count bytes from a stream socket, waiting at most timeoutMs for each piece.
#pragma once

#include <poll.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>

inline bool ReadExactly(int fd, std::uint8_t* into, std::size_t count, int timeoutMs) {
    for (std::size_t got = 0; got < count;) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1) {
            return false;
        }
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}
