// The one client TLS context of the process, made at its first use and shared by every session: TLS 1.2
// at least, and the trusted certificates of the system or of SSL_CERT_FILE / SSL_CERT_DIR.
#pragma once

#include "mail/tls_openssl.h"

#include <string>

// The context, or null with what failed in error (the same each time: it is made once).
SSL_CTX* ClientTlsContext(std::string* error);
