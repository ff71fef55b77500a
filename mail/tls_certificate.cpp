/*
 * Turns OpenSSL's view of a server certificate into plain strings for a TlsVerdict. One path maps
 * a verification result to short words through a fixed table, the other prints names and the
 * expiry date. The OpenSSL functions used here go through the lazily filled table, so LoadOpenSsl
 * must have succeeded before a certificate is described or an unlisted result is looked up.
 */
#include "mail/tls_certificate.h"

#include <ctime>
#include "mail/tls_openssl.h"

namespace {

struct FailureWords {
    long result;
    const char* words;
};

// Several codes may share the same words, but each code should stand once, as the search stops at
// its first match.
constexpr FailureWords kFailureWords[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, "expired"},
    {X509_V_ERR_CERT_NOT_YET_VALID, "not yet valid"},
    {X509_V_ERR_HOSTNAME_MISMATCH, "name mismatch"},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, "address mismatch"},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "self-signed"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "untrusted root"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unknown issuer"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "unknown issuer"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "unknown issuer"},
    {X509_V_ERR_CERT_REVOKED, "revoked"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "bad signature"},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, "bad signature"},
    {X509_V_ERR_CERT_UNTRUSTED, "not trusted"},
    {X509_V_ERR_CERT_REJECTED, "rejected"},
    {X509_V_ERR_INVALID_PURPOSE, "not for servers"},
    {X509_V_ERR_INVALID_CA, "issuer is no CA"},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, "chain too long"},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, "chain too long"},
    {X509_V_ERR_EE_KEY_TOO_SMALL, "key too weak"},
    {X509_V_ERR_CA_KEY_TOO_SMALL, "issuer key too weak"},
    {X509_V_ERR_CA_MD_TOO_WEAK, "signature too weak"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, "malformed dates"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, "malformed dates"},
};

// RFC 2253 form with UTF-8 kept as it is; control characters stay escaped.
std::string NameText(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) {
        return "";
    }
    std::string text;
    if (X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(out, &bytes);
        // The bytes belong to the BIO and carry no terminating zero, so they are copied by length
        // before BIO_free.
        text.assign(bytes, static_cast<size_t>(length > 0 ? length : 0));
    }
    BIO_free(out);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    char text[32] = "";
    // ASN1_TIME_to_tm takes null as the current time, so without the check a missing date would
    // read as now. A date that cannot be parsed leaves the text empty.
    if (time && ASN1_TIME_to_tm(time, &parts)) {
        // The parts are in GMT, hence the literal Z; "2030-01-31T12:00:00Z" takes 20 characters
        // and its zero.
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

}  // namespace

std::string VerifyFailureWords(long result) {
    if (result == X509_V_OK) {
        return "";
    }
    for (const FailureWords& known : kFailureWords) {
        if (known.result == result) {
            return known.words;
        }
    }
    // A code outside the table gets OpenSSL's own wording, so a failure is not left without a
    // reason.
    return X509_verify_cert_error_string(result);
}

void DescribeCertificate(X509* certificate, TlsVerdict* verdict) {
    verdict->subject = certificate ? NameText(X509_get_subject_name(certificate)) : "";
    verdict->issuer = certificate ? NameText(X509_get_issuer_name(certificate)) : "";
    verdict->notAfter = certificate ? TimeText(X509_get0_notAfter(certificate)) : "";
}
