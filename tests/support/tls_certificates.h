// Certificates for the TLS tests, made with the openssl CLI: the process's test CA, which SSL_CERT_FILE
// names from its making on (so the client trusts it, as it would a CA of the system's store), and server
// certificates of each kind that a verdict tells apart.
#pragma once

#include <filesystem>
#include <string>

enum class CertificateKind {
    kIssued,         // by the test CA, for the name: verifies
    kSelfSigned,     // for the name, signed by its own key
    kExpired,        // by the test CA, for the name, valid in 2020 only
    kNotYetValid,    // by the test CA, for the name, valid from 2090 on
    kWrongName,      // by the test CA, for another name
    kUnknownIssuer,  // for the name, by a CA that no one trusts
};

struct CertificateFiles {
    std::filesystem::path certificate;  // PEM, the server's certificate alone
    std::filesystem::path key;          // PEM, unencrypted
};

// Makes the test CA once per process and points SSL_CERT_FILE at it; "" when it stands, else what failed.
// Call it before the first handshake of the process: the client reads its trusted store once.
std::string TrustTestCertificateAuthority();

// Makes in folder a key and a certificate of kind for name; "" on success, else openssl's words.
std::string MakeServerCertificate(const std::filesystem::path& folder, const std::string& name,
                                  CertificateKind kind, CertificateFiles* files);
