// Refreshes an adapter list N times and prints what the last one found; netinfo_refresh.sh runs it under
// strace -c -f with two values of N, so that the difference is the system calls of the refreshes alone.
#include <cstdio>
#include <cstdlib>

#include "netinfo/netinfo.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    CNetAdapterList list;
    for (int i = 0; i < count; ++i) {
        list.Refresh();
    }
    std::printf("%d refreshes, %d adapters\n", count, list.GetCount());
    return 0;
}
