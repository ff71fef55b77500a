// OpenSSL as the TLS room calls it: its headers for the types and constants, and its functions through
// a table filled when the first TLS session needs them. Linked at start-up, libssl and libcrypto would
// cost every process some 2 MiB of memory for relocations, also the many that never speak TLS.
// Include this instead of the OpenSSL headers; each function name below then calls through the table.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// clang-format off
#define KESTRANO_OPENSSL_FUNCTIONS(X)                                                                    \
    X(ASN1_TIME_to_tm) X(BIO_clear_flags) X(BIO_ctrl) X(BIO_free) X(BIO_get_data) X(BIO_get_new_index)   \
    X(BIO_meth_new) X(BIO_meth_set_ctrl) X(BIO_meth_set_destroy) X(BIO_meth_set_read)                    \
    X(BIO_meth_set_write) X(BIO_new) X(BIO_s_mem) X(BIO_set_data) X(BIO_set_flags) X(BIO_set_init)       \
    X(ERR_clear_error) X(ERR_get_error) X(ERR_peek_error) X(ERR_reason_error_string) X(OPENSSL_sk_num)   \
    X(OPENSSL_sk_value) X(SSL_CIPHER_get_name) X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_get_cert_store) \
    X(SSL_CTX_new) X(SSL_CTX_set_options) X(SSL_connect) X(SSL_ctrl) X(SSL_free) X(SSL_get0_param)       \
    X(SSL_get0_peer_certificate) X(SSL_get_current_cipher) X(SSL_get_error) X(SSL_get_peer_cert_chain)   \
    X(SSL_get_verify_result) X(SSL_get_version) X(SSL_new) X(SSL_read) X(SSL_set_bio) X(SSL_set_verify)  \
    X(SSL_shutdown) X(SSL_write) X(TLS_client_method) X(X509_LOOKUP_ctrl) X(X509_LOOKUP_file)            \
    X(X509_LOOKUP_hash_dir) X(X509_NAME_print_ex) X(X509_STORE_add_lookup)                               \
    X(X509_VERIFY_PARAM_set1_host) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set_hostflags)   \
    X(X509_get0_notAfter) X(X509_get_default_cert_dir) X(X509_get_default_cert_dir_env)                  \
    X(X509_get_default_cert_file_env) X(X509_get_issuer_name) X(X509_get_subject_name)                   \
    X(X509_verify_cert_error_string)
// clang-format on

struct OpenSslFunctions {
#define KESTRANO_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    KESTRANO_OPENSSL_FUNCTIONS(KESTRANO_OPENSSL_POINTER)
#undef KESTRANO_OPENSSL_POINTER
};

// libssl.so.3 (and the libcrypto it needs) opened on the first call; false, with the reason in error,
// when it cannot be opened or lacks a function. Nothing of the table may be called before it is true.
bool LoadOpenSsl(const char** error);

// The table, once LoadOpenSsl has said true.
const OpenSslFunctions& OpenSsl();

// Every file of the room but the one that fills the table calls through it.
#ifndef KESTRANO_OPENSSL_TABLE_ITSELF
#define KESTRANO_OPENSSL_REDIRECT(name) (OpenSsl().name)
#define ASN1_TIME_to_tm KESTRANO_OPENSSL_REDIRECT(ASN1_TIME_to_tm)
#define BIO_clear_flags KESTRANO_OPENSSL_REDIRECT(BIO_clear_flags)
#define BIO_ctrl KESTRANO_OPENSSL_REDIRECT(BIO_ctrl)
#define BIO_free KESTRANO_OPENSSL_REDIRECT(BIO_free)
#define BIO_get_data KESTRANO_OPENSSL_REDIRECT(BIO_get_data)
#define BIO_get_new_index KESTRANO_OPENSSL_REDIRECT(BIO_get_new_index)
#define BIO_meth_new KESTRANO_OPENSSL_REDIRECT(BIO_meth_new)
#define BIO_meth_set_ctrl KESTRANO_OPENSSL_REDIRECT(BIO_meth_set_ctrl)
#define BIO_meth_set_destroy KESTRANO_OPENSSL_REDIRECT(BIO_meth_set_destroy)
#define BIO_meth_set_read KESTRANO_OPENSSL_REDIRECT(BIO_meth_set_read)
#define BIO_meth_set_write KESTRANO_OPENSSL_REDIRECT(BIO_meth_set_write)
#define BIO_new KESTRANO_OPENSSL_REDIRECT(BIO_new)
#define BIO_s_mem KESTRANO_OPENSSL_REDIRECT(BIO_s_mem)
#define BIO_set_data KESTRANO_OPENSSL_REDIRECT(BIO_set_data)
#define BIO_set_flags KESTRANO_OPENSSL_REDIRECT(BIO_set_flags)
#define BIO_set_init KESTRANO_OPENSSL_REDIRECT(BIO_set_init)
#define ERR_clear_error KESTRANO_OPENSSL_REDIRECT(ERR_clear_error)
#define ERR_get_error KESTRANO_OPENSSL_REDIRECT(ERR_get_error)
#define ERR_peek_error KESTRANO_OPENSSL_REDIRECT(ERR_peek_error)
#define ERR_reason_error_string KESTRANO_OPENSSL_REDIRECT(ERR_reason_error_string)
#define OPENSSL_sk_num KESTRANO_OPENSSL_REDIRECT(OPENSSL_sk_num)
#define OPENSSL_sk_value KESTRANO_OPENSSL_REDIRECT(OPENSSL_sk_value)
#define SSL_CIPHER_get_name KESTRANO_OPENSSL_REDIRECT(SSL_CIPHER_get_name)
#define SSL_CTX_ctrl KESTRANO_OPENSSL_REDIRECT(SSL_CTX_ctrl)
#define SSL_CTX_free KESTRANO_OPENSSL_REDIRECT(SSL_CTX_free)
#define SSL_CTX_get_cert_store KESTRANO_OPENSSL_REDIRECT(SSL_CTX_get_cert_store)
#define SSL_CTX_new KESTRANO_OPENSSL_REDIRECT(SSL_CTX_new)
#define SSL_CTX_set_options KESTRANO_OPENSSL_REDIRECT(SSL_CTX_set_options)
#define SSL_connect KESTRANO_OPENSSL_REDIRECT(SSL_connect)
#define SSL_ctrl KESTRANO_OPENSSL_REDIRECT(SSL_ctrl)
#define SSL_free KESTRANO_OPENSSL_REDIRECT(SSL_free)
#define SSL_get0_param KESTRANO_OPENSSL_REDIRECT(SSL_get0_param)
#define SSL_get0_peer_certificate KESTRANO_OPENSSL_REDIRECT(SSL_get0_peer_certificate)
#define SSL_get_current_cipher KESTRANO_OPENSSL_REDIRECT(SSL_get_current_cipher)
#define SSL_get_error KESTRANO_OPENSSL_REDIRECT(SSL_get_error)
#define SSL_get_peer_cert_chain KESTRANO_OPENSSL_REDIRECT(SSL_get_peer_cert_chain)
#define SSL_get_verify_result KESTRANO_OPENSSL_REDIRECT(SSL_get_verify_result)
#define SSL_get_version KESTRANO_OPENSSL_REDIRECT(SSL_get_version)
#define SSL_new KESTRANO_OPENSSL_REDIRECT(SSL_new)
#define SSL_read KESTRANO_OPENSSL_REDIRECT(SSL_read)
#define SSL_set_bio KESTRANO_OPENSSL_REDIRECT(SSL_set_bio)
#define SSL_set_verify KESTRANO_OPENSSL_REDIRECT(SSL_set_verify)
#define SSL_shutdown KESTRANO_OPENSSL_REDIRECT(SSL_shutdown)
#define SSL_write KESTRANO_OPENSSL_REDIRECT(SSL_write)
#define TLS_client_method KESTRANO_OPENSSL_REDIRECT(TLS_client_method)
#define X509_LOOKUP_ctrl KESTRANO_OPENSSL_REDIRECT(X509_LOOKUP_ctrl)
#define X509_LOOKUP_file KESTRANO_OPENSSL_REDIRECT(X509_LOOKUP_file)
#define X509_LOOKUP_hash_dir KESTRANO_OPENSSL_REDIRECT(X509_LOOKUP_hash_dir)
#define X509_NAME_print_ex KESTRANO_OPENSSL_REDIRECT(X509_NAME_print_ex)
#define X509_STORE_add_lookup KESTRANO_OPENSSL_REDIRECT(X509_STORE_add_lookup)
#define X509_VERIFY_PARAM_set1_host KESTRANO_OPENSSL_REDIRECT(X509_VERIFY_PARAM_set1_host)
#define X509_VERIFY_PARAM_set1_ip_asc KESTRANO_OPENSSL_REDIRECT(X509_VERIFY_PARAM_set1_ip_asc)
#define X509_VERIFY_PARAM_set_hostflags KESTRANO_OPENSSL_REDIRECT(X509_VERIFY_PARAM_set_hostflags)
#define X509_get0_notAfter KESTRANO_OPENSSL_REDIRECT(X509_get0_notAfter)
#define X509_get_default_cert_dir KESTRANO_OPENSSL_REDIRECT(X509_get_default_cert_dir)
#define X509_get_default_cert_dir_env KESTRANO_OPENSSL_REDIRECT(X509_get_default_cert_dir_env)
#define X509_get_default_cert_file_env KESTRANO_OPENSSL_REDIRECT(X509_get_default_cert_file_env)
#define X509_get_issuer_name KESTRANO_OPENSSL_REDIRECT(X509_get_issuer_name)
#define X509_get_subject_name KESTRANO_OPENSSL_REDIRECT(X509_get_subject_name)
#define X509_verify_cert_error_string KESTRANO_OPENSSL_REDIRECT(X509_verify_cert_error_string)
#endif
