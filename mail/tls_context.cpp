#include "mail/tls_context.h"

#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include "mail/tls_openssl.h"

namespace {

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

struct MadeContext {
    std::unique_ptr<SSL_CTX, ContextDeleter> context;
    std::string error;
};

std::string LastLibraryError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return std::string(what) + (reason ? std::string(": ") + reason : "");
}

bool IsFolder(const char* path) {
    struct stat info {};
    return path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The hashed folder is searched lazily, one issuer's file at a time: loading the whole bundle file up
// front costs some 25 ms of CPU per process on Debian. The bundle is read only when SSL_CERT_FILE names
// one, or when there is no folder to search.
bool AddTrustedCertificates(SSL_CTX* context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!folder || !X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT)) {
        return false;
    }
    const char* folderVariable = ::secure_getenv(X509_get_default_cert_dir_env());
    const bool searchable = folderVariable ? *folderVariable != '\0' : IsFolder(X509_get_default_cert_dir());
    if (!::secure_getenv(X509_get_default_cert_file_env()) && searchable) {
        return true;
    }
    X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    // A missing bundle is no fault: the folder may still hold the issuer.
    if (file && !X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT)) {
        ERR_clear_error();
    }
    return file != nullptr;
}

MadeContext MakeContext() {
    MadeContext made;
    const char* unavailable = nullptr;
    if (!LoadOpenSsl(&unavailable)) {
        made.error = unavailable;
        return made;
    }
    made.context.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* context = made.context.get();
    if (!context) {
        made.error = LastLibraryError("cannot make a TLS context");
        return made;
    }
    // RFC 8996 retires TLS 1.0 and 1.1.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A server's close without close_notify reads as the end: SMTP frames its own replies.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Each write returns once a record has gone, so that a stalled peer is seen as no progress.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (!AddTrustedCertificates(context)) {
        made.error = LastLibraryError("cannot read the trusted certificates");
        made.context.reset();
    }
    return made;
}

}  // namespace

SSL_CTX* ClientTlsContext(std::string* error) {
    static const MadeContext s_made = MakeContext();
    if (error) {
        *error = s_made.error;
    }
    return s_made.context.get();
}
