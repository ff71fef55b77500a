// The certificate half of a TLS verdict: why a chain did not verify, in words a person understands, and
// the server certificate's subject, issuer and end of validity.
#pragma once

#include "mail/tls_openssl.h"

#include <string>

#include "mail/tls_session.h"

// Words for a verification result (X509_V_ERR_...): "expired", "name mismatch", "self-signed",
// "unknown issuer", ...; "" for X509_V_OK.
std::string VerifyFailureWords(long result);

// The subject, issuer and notAfter of certificate (none: all empty) into verdict.
void DescribeCertificate(X509* certificate, TlsVerdict* verdict);
