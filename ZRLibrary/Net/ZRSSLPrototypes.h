// The types of the OpenSSL functions the suite binds at run time, taken
// from OpenSSL's own headers so a binding can never disagree with the
// library's prototype. Some of them are deprecated in OpenSSL 3 (the
// TLSv1-only methods, ERR_peek_error_line): they are still exported, and
// naming their type is no use of them.
//
// Include this before any other OpenSSL header of the same file.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace ZRSSLProto {
#define ZR_SSL_PROTO(name) using name = decltype(&::name);
ZR_SSL_PROTO(ERR_error_string_n)
ZR_SSL_PROTO(ERR_get_error)
ZR_SSL_PROTO(ERR_peek_error_line)
ZR_SSL_PROTO(ERR_clear_error)
ZR_SSL_PROTO(X509_free)
ZR_SSL_PROTO(CRYPTO_free)
ZR_SSL_PROTO(X509_get_issuer_name)
ZR_SSL_PROTO(X509_NAME_oneline)
ZR_SSL_PROTO(X509_get_subject_name)
ZR_SSL_PROTO(X509_get_serialNumber)
ZR_SSL_PROTO(X509_verify_cert)
ZR_SSL_PROTO(ASN1_STRING_get0_data)
ZR_SSL_PROTO(ASN1_STRING_length)
ZR_SSL_PROTO(X509_verify_cert_error_string)
ZR_SSL_PROTO(OPENSSL_init_ssl)
ZR_SSL_PROTO(SSL_CTX_free)
ZR_SSL_PROTO(SSL_get_error)
ZR_SSL_PROTO(TLS_client_method)
ZR_SSL_PROTO(TLSv1_client_method)
ZR_SSL_PROTO(SSL_CTX_new)
ZR_SSL_PROTO(SSL_free)
ZR_SSL_PROTO(SSL_shutdown)
ZR_SSL_PROTO(SSL_new)
ZR_SSL_PROTO(SSL_connect)
ZR_SSL_PROTO(SSL_set_fd)
ZR_SSL_PROTO(SSL_get1_peer_certificate)
ZR_SSL_PROTO(SSL_CIPHER_get_name)
ZR_SSL_PROTO(SSL_get_current_cipher)
ZR_SSL_PROTO(SSL_write)
ZR_SSL_PROTO(SSL_read)
ZR_SSL_PROTO(SSL_CTX_set_default_passwd_cb)
ZR_SSL_PROTO(SSL_CTX_use_certificate_file)
ZR_SSL_PROTO(SSL_set_accept_state)
ZR_SSL_PROTO(SSL_accept)
ZR_SSL_PROTO(SSL_CTX_load_verify_locations)
ZR_SSL_PROTO(SSL_CTX_use_PrivateKey_file)
ZR_SSL_PROTO(SSL_CTX_check_private_key)
ZR_SSL_PROTO(BIO_new_mem_buf)
ZR_SSL_PROTO(BIO_free)
ZR_SSL_PROTO(PEM_read_bio_X509)
ZR_SSL_PROTO(PEM_read_bio_X509_AUX)
ZR_SSL_PROTO(PEM_read_bio_PrivateKey)
ZR_SSL_PROTO(EVP_PKEY_free)
ZR_SSL_PROTO(X509_STORE_add_cert)
ZR_SSL_PROTO(SSL_CTX_get_cert_store)
ZR_SSL_PROTO(SSL_CTX_use_certificate)
ZR_SSL_PROTO(SSL_CTX_use_PrivateKey)
ZR_SSL_PROTO(TLSv1_server_method)
ZR_SSL_PROTO(TLS_server_method)
ZR_SSL_PROTO(SSL_CTX_ctrl)
ZR_SSL_PROTO(SSL_CTX_set_quiet_shutdown)
ZR_SSL_PROTO(SSL_set_quiet_shutdown)
ZR_SSL_PROTO(SSL_CTX_set_options)
ZR_SSL_PROTO(SSL_CTX_set_cipher_list)
ZR_SSL_PROTO(SSL_CTX_set_session_id_context)
ZR_SSL_PROTO(SSL_pending)
ZR_SSL_PROTO(SSL_CTX_set_default_verify_paths)
ZR_SSL_PROTO(SSL_CTX_set_verify)
ZR_SSL_PROTO(SSL_set1_host)
ZR_SSL_PROTO(SSL_get_verify_result)
ZR_SSL_PROTO(SSL_ctrl)
ZR_SSL_PROTO(BIO_new_bio_pair)
ZR_SSL_PROTO(SSL_set_bio)
ZR_SSL_PROTO(SSL_set_connect_state)
ZR_SSL_PROTO(SSL_do_handshake)
#undef ZR_SSL_PROTO
}  // namespace ZRSSLProto
