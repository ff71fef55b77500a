// The OpenSSL table of tls_openssl.h, filled from libssl.so.3 on its first use.
#include <dlfcn.h>

// The table's declarations only: here the names are OpenSSL's own, for decltype and dlsym.
#define KESTRANO_OPENSSL_TABLE_ITSELF
#include "mail/tls_openssl.h"

namespace {

struct Loaded {
    OpenSslFunctions functions;
    const char* error = nullptr;
};

Loaded Load() {
    Loaded loaded;
    // libssl's own dependencies, libcrypto among them, are searched by dlsym through its handle.
    void* library = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = "TLS needs OpenSSL 3 (libssl.so.3), which cannot be loaded";
        return loaded;
    }
#define KESTRANO_OPENSSL_BIND(name)                                                       \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    if (!loaded.functions.name && !loaded.error) {                                        \
        loaded.error = "TLS needs OpenSSL 3, and the libssl.so.3 loaded lacks " #name;    \
    }
    KESTRANO_OPENSSL_FUNCTIONS(KESTRANO_OPENSSL_BIND)
#undef KESTRANO_OPENSSL_BIND
    return loaded;
}

const Loaded& Library() {
    static const Loaded s_loaded = Load();
    return s_loaded;
}

}  // namespace

bool LoadOpenSsl(const char** error) {
    if (error) {
        *error = Library().error;
    }
    return Library().error == nullptr;
}

const OpenSslFunctions& OpenSsl() {
    return Library().functions;
}
