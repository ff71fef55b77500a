// Kestrano's entry point. The main dialog is not built yet; until it is, the program says so.
#include <clocale>
#include <cstdio>

#include "platform/platform.h"
#include "res/resource.h"

int main() {
    // Texts are bytes in the locale's code page; dates and numbers stay in the C locale.
    std::setlocale(LC_CTYPE, "");
    WSADATA data{};
    if (WSAStartup(0x0202, &data) != 0) {
        WSACleanup();
        return 1;
    }
    std::printf(
        "%s %s: the main dialog arrives in a later version; the libraries and the test suite are "
        "built.\n",
        kProductName, kProductVersion);
    WSACleanup();
    return 0;
}
