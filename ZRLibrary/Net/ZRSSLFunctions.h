// ZRSSLFunctions: the OpenSSL functions the suite calls, bound at run time
// from the two OpenSSL libraries, which the programs do not link.
//
// One typed pointer per function. Until the libraries are loaded (and for
// every function a library lacks) a pointer leads to a stand-in of the same
// type that logs "SSL: Error - The Function has not been Found in Dll's"
// and returns zero (null, 0 or nothing), so the TLS step that needs it fails
// cleanly and plain connections go on. The rows that bind the table, with
// the names the log lines use, are data in ZRSSLFunctions.cpp.
//
// The libraries are "libcrypto.so.3" and "libssl.so.3"; the environment
// variables ZR_LIBCRYPTO and ZR_LIBSSL name others (tests name a missing
// file to see a program without TLS).
//
// Ownership: one process-wide table (ZRSSL()), bound once by
// ZRSSLContext::InitializeSSL and never unloaded. Thread-safety: the table
// is written once before any TLS object uses it and only read afterwards.
#pragma once

// The types of the bound functions, taken from OpenSSL's own headers
// (first: it decides how those headers are read).
#include "ZRSSLPrototypes.h"

#include <cstddef>

struct ZRSSLFunctions {
  // libcrypto
  ZRSSLProto::ERR_error_string_n ERR_error_string_n;
  ZRSSLProto::ERR_get_error ERR_get_error;
  ZRSSLProto::ERR_peek_error_line ERR_peek_error_line;
  ZRSSLProto::ERR_clear_error ERR_clear_error;
  ZRSSLProto::X509_free X509_free;
  ZRSSLProto::CRYPTO_free CRYPTO_free;
  ZRSSLProto::X509_get_issuer_name X509_get_issuer_name;
  ZRSSLProto::X509_NAME_oneline X509_NAME_oneline;
  ZRSSLProto::X509_get_subject_name X509_get_subject_name;
  ZRSSLProto::X509_get_serialNumber X509_get_serialNumber;
  ZRSSLProto::X509_verify_cert X509_verify_cert;
  ZRSSLProto::ASN1_STRING_get0_data ASN1_STRING_get0_data;
  ZRSSLProto::ASN1_STRING_length ASN1_STRING_length;
  ZRSSLProto::X509_verify_cert_error_string X509_verify_cert_error_string;
  // libssl
  ZRSSLProto::OPENSSL_init_ssl OPENSSL_init_ssl;
  ZRSSLProto::SSL_CTX_free SSL_CTX_free;
  ZRSSLProto::SSL_get_error SSL_get_error;
  ZRSSLProto::TLS_client_method TLS_client_method;
  ZRSSLProto::TLSv1_client_method TLSv1_client_method;
  ZRSSLProto::SSL_CTX_new SSL_CTX_new;
  ZRSSLProto::SSL_free SSL_free;
  ZRSSLProto::SSL_shutdown SSL_shutdown;
  ZRSSLProto::SSL_new SSL_new;
  ZRSSLProto::SSL_connect SSL_connect;
  ZRSSLProto::SSL_set_fd SSL_set_fd;
  ZRSSLProto::SSL_get1_peer_certificate SSL_get1_peer_certificate;
  ZRSSLProto::SSL_CIPHER_get_name SSL_CIPHER_get_name;
  ZRSSLProto::SSL_get_current_cipher SSL_get_current_cipher;
  ZRSSLProto::SSL_write SSL_write;
  ZRSSLProto::SSL_read SSL_read;
  ZRSSLProto::SSL_CTX_set_default_passwd_cb SSL_CTX_set_default_passwd_cb;
  ZRSSLProto::SSL_CTX_use_certificate_file SSL_CTX_use_certificate_file;
  ZRSSLProto::SSL_set_accept_state SSL_set_accept_state;
  ZRSSLProto::SSL_accept SSL_accept;
  ZRSSLProto::SSL_CTX_load_verify_locations SSL_CTX_load_verify_locations;
  ZRSSLProto::SSL_CTX_use_PrivateKey_file SSL_CTX_use_PrivateKey_file;
  ZRSSLProto::SSL_CTX_check_private_key SSL_CTX_check_private_key;
  // The key pair read from memory (libcrypto, then libssl).
  ZRSSLProto::BIO_new_mem_buf BIO_new_mem_buf;
  ZRSSLProto::BIO_free BIO_free;
  ZRSSLProto::PEM_read_bio_X509 PEM_read_bio_X509;
  ZRSSLProto::PEM_read_bio_X509_AUX PEM_read_bio_X509_AUX;
  ZRSSLProto::PEM_read_bio_PrivateKey PEM_read_bio_PrivateKey;
  ZRSSLProto::EVP_PKEY_free EVP_PKEY_free;
  ZRSSLProto::X509_STORE_add_cert X509_STORE_add_cert;
  ZRSSLProto::SSL_CTX_get_cert_store SSL_CTX_get_cert_store;
  ZRSSLProto::SSL_CTX_use_certificate SSL_CTX_use_certificate;
  ZRSSLProto::SSL_CTX_use_PrivateKey SSL_CTX_use_PrivateKey;
  ZRSSLProto::TLSv1_server_method TLSv1_server_method;
  ZRSSLProto::TLS_server_method TLS_server_method;
  ZRSSLProto::SSL_CTX_ctrl SSL_CTX_ctrl;
  ZRSSLProto::SSL_CTX_set_quiet_shutdown SSL_CTX_set_quiet_shutdown;
  ZRSSLProto::SSL_set_quiet_shutdown SSL_set_quiet_shutdown;
  ZRSSLProto::SSL_CTX_set_options SSL_CTX_set_options;
  // the protocols, suites and resumption every context gets
  ZRSSLProto::SSL_CTX_set_cipher_list SSL_CTX_set_cipher_list;
  ZRSSLProto::SSL_CTX_set_session_id_context SSL_CTX_set_session_id_context;
  ZRSSLProto::SSL_pending SSL_pending;
  ZRSSLProto::SSL_CTX_set_default_verify_paths SSL_CTX_set_default_verify_paths;
  ZRSSLProto::SSL_CTX_set_verify SSL_CTX_set_verify;
  ZRSSLProto::SSL_set1_host SSL_set1_host;
  ZRSSLProto::SSL_get_verify_result SSL_get_verify_result;
  ZRSSLProto::SSL_ctrl SSL_ctrl;
  // the in-memory handshake of the console's TLS self-test
  ZRSSLProto::BIO_new_bio_pair BIO_new_bio_pair;
  ZRSSLProto::SSL_set_bio SSL_set_bio;
  ZRSSLProto::SSL_set_connect_state SSL_set_connect_state;
  ZRSSLProto::SSL_do_handshake SSL_do_handshake;
};

// The process-wide table.
ZRSSLFunctions& ZRSSL();

// Binds the table from the libraries, logging each library or function
// that cannot be had (ZRSSLContext::LoadLibraries does this once).
void ZRSSLBindFunctions();

// The names of the two libraries in force (environment or default).
const char* ZRSSLCryptoLibraryName();
const char* ZRSSLLibraryName();

// Logs the error of an OpenSSL call and fills text (size characters,
// cleared first) with the text of the first queued error. With a
// connection the result's error code is logged by name and returned;
// without one 0 is returned.
int ZRSSLErrorText(const char* operation, int size, char* text, SSL* connection, int result);
