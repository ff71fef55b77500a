/*
 * Draws each query ID through one atomic function pointer, so the source can be swapped while
 * other threads ask for IDs.
 */
#include "dns/query_id.h"

#include <sys/random.h>
#include <atomic>
#include <cerrno>

namespace {

BOOL RandomQueryId(WORD* id) {
    for (;;) {
        const ssize_t got = ::getrandom(id, sizeof *id, 0);
        if (got == static_cast<ssize_t>(sizeof *id)) {
            return TRUE;
        }
        // An interrupted call or a short count goes round again and rewrites the whole ID.
        if (got < 0 && errno != EINTR) {
            return FALSE;  // never fall back to a guessable ID
        }
    }
}

std::atomic<DnsQueryIdSource> g_queryIdSource{&RandomQueryId};

}  // namespace

DnsQueryIdSource SetDnsQueryIdSource(DnsQueryIdSource source) {
    return g_queryIdSource.exchange(source ? source : &RandomQueryId);
}

BOOL NewDnsQueryId(WORD* id) {
    return g_queryIdSource.load()(id);
}
