// The OpenSSL function table (see ZRSSLFunctions.h).
#include "ZRSSLFunctions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "ZRLibOutput.h"
#include "ZRSSLContext.h"
#include "ZRSharedLibrary.h"

namespace {

constexpr const char* kCryptoDefault = "libcrypto.so.3";
constexpr const char* kSslDefault = "libssl.so.3";

// The stand-in of every function of one type: logs and returns zero.
template <typename Fn>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
  static R Call(A...) {
    ZRSSLContext::DummyFunction();
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

enum class Library { Crypto, Ssl };

// One binding: the library, the name the log lines use (the function's
// name in the interface the suite was written against), the exported name
// in OpenSSL 3, and how to set the table's pointer.
struct Row {
  Library library;
  const char* name;
  const char* symbol;
  void (*bindMissing)(ZRSSLFunctions&);
  void (*bind)(ZRSSLFunctions&, void*);
};

template <auto Member>
constexpr Row MakeRow(Library library, const char* name, const char* symbol) {
  using Fn = std::remove_reference_t<decltype(std::declval<ZRSSLFunctions&>().*Member)>;
  return Row{library, name, symbol, [](ZRSSLFunctions& f) { f.*Member = &Missing<Fn>::Call; },
             [](ZRSSLFunctions& f, void* address) { f.*Member = reinterpret_cast<Fn>(address); }};
}

using F = ZRSSLFunctions;
constexpr Library C = Library::Crypto;
constexpr Library S = Library::Ssl;

// In the order the suite was written against; the rows after the first 40
// are what OpenSSL 3 needs beside them (opaque serial numbers, the
// unexpected-EOF option, Select's pending bytes, server verification, SNI,
// the in-memory handshake of the console's self-test, the key pair read
// from memory, the suites and resumption of every context).
const Row kRows[] = {
    MakeRow<&F::ERR_error_string_n>(C, "ERR_error_string_n", "ERR_error_string_n"),
    MakeRow<&F::ERR_get_error>(C, "ERR_get_error", "ERR_get_error"),
    MakeRow<&F::ERR_peek_error_line>(C, "ERR_peek_error_line", "ERR_peek_error_line"),
    MakeRow<&F::ERR_clear_error>(C, "ERR_clear_error", "ERR_clear_error"),
    MakeRow<&F::X509_free>(C, "X509_free", "X509_free"),
    MakeRow<&F::CRYPTO_free>(C, "CRYPTO_free", "CRYPTO_free"),
    MakeRow<&F::X509_get_issuer_name>(C, "X509_get_issuer_name", "X509_get_issuer_name"),
    MakeRow<&F::X509_NAME_oneline>(C, "X509_NAME_oneline", "X509_NAME_oneline"),
    MakeRow<&F::X509_get_subject_name>(C, "X509_get_subject_name", "X509_get_subject_name"),
    MakeRow<&F::X509_get_serialNumber>(C, "X509_get_serialNumber", "X509_get_serialNumber"),
    MakeRow<&F::X509_verify_cert>(C, "X509_verify_cert", "X509_verify_cert"),
    MakeRow<&F::OPENSSL_init_ssl>(S, "SSL_library_init", "OPENSSL_init_ssl"),
    MakeRow<&F::OPENSSL_init_ssl>(S, "SSL_load_error_strings", "OPENSSL_init_ssl"),
    MakeRow<&F::SSL_CTX_free>(S, "SSL_CTX_free", "SSL_CTX_free"),
    MakeRow<&F::SSL_get_error>(S, "SSL_get_error", "SSL_get_error"),
    MakeRow<&F::TLS_client_method>(S, "SSLv23_client_method", "TLS_client_method"),
    MakeRow<&F::TLSv1_client_method>(S, "TLSv1_client_method", "TLSv1_client_method"),
    MakeRow<&F::SSL_CTX_new>(S, "SSL_CTX_new", "SSL_CTX_new"),
    MakeRow<&F::SSL_free>(S, "SSL_free", "SSL_free"),
    MakeRow<&F::SSL_shutdown>(S, "SSL_shutdown", "SSL_shutdown"),
    MakeRow<&F::SSL_new>(S, "SSL_new", "SSL_new"),
    MakeRow<&F::SSL_connect>(S, "SSL_connect", "SSL_connect"),
    MakeRow<&F::SSL_set_fd>(S, "SSL_set_fd", "SSL_set_fd"),
    MakeRow<&F::SSL_get1_peer_certificate>(S, "SSL_get_peer_certificate", "SSL_get1_peer_certificate"),
    MakeRow<&F::SSL_CIPHER_get_name>(S, "SSL_CIPHER_get_name", "SSL_CIPHER_get_name"),
    MakeRow<&F::SSL_get_current_cipher>(S, "SSL_get_current_cipher", "SSL_get_current_cipher"),
    MakeRow<&F::SSL_write>(S, "SSL_write", "SSL_write"),
    MakeRow<&F::SSL_read>(S, "SSL_read", "SSL_read"),
    MakeRow<&F::SSL_CTX_set_default_passwd_cb>(S, "SSL_CTX_set_default_passwd_cb", "SSL_CTX_set_default_passwd_cb"),
    MakeRow<&F::SSL_CTX_use_certificate_file>(S, "SSL_CTX_use_certificate_file", "SSL_CTX_use_certificate_file"),
    MakeRow<&F::SSL_set_accept_state>(S, "SSL_set_accept_state", "SSL_set_accept_state"),
    MakeRow<&F::SSL_accept>(S, "SSL_accept", "SSL_accept"),
    MakeRow<&F::SSL_CTX_load_verify_locations>(S, "SSL_CTX_load_verify_locations", "SSL_CTX_load_verify_locations"),
    MakeRow<&F::SSL_CTX_use_PrivateKey_file>(S, "SSL_CTX_use_PrivateKey_file", "SSL_CTX_use_PrivateKey_file"),
    MakeRow<&F::SSL_CTX_check_private_key>(S, "SSL_CTX_check_private_key", "SSL_CTX_check_private_key"),
    MakeRow<&F::TLSv1_server_method>(S, "TLSv1_server_method", "TLSv1_server_method"),
    MakeRow<&F::TLS_server_method>(S, "SSLv23_server_method", "TLS_server_method"),
    MakeRow<&F::SSL_CTX_ctrl>(S, "SSL_CTX_ctrl", "SSL_CTX_ctrl"),
    MakeRow<&F::SSL_CTX_set_quiet_shutdown>(S, "SSL_CTX_set_quiet_shutdown", "SSL_CTX_set_quiet_shutdown"),
    MakeRow<&F::SSL_set_quiet_shutdown>(S, "SSL_set_quiet_shutdown", "SSL_set_quiet_shutdown"),
    MakeRow<&F::ASN1_STRING_get0_data>(C, "ASN1_STRING_get0_data", "ASN1_STRING_get0_data"),
    MakeRow<&F::ASN1_STRING_length>(C, "ASN1_STRING_length", "ASN1_STRING_length"),
    MakeRow<&F::X509_verify_cert_error_string>(C, "X509_verify_cert_error_string", "X509_verify_cert_error_string"),
    MakeRow<&F::SSL_CTX_set_options>(S, "SSL_CTX_set_options", "SSL_CTX_set_options"),
    MakeRow<&F::SSL_CTX_set_cipher_list>(S, "SSL_CTX_set_cipher_list", "SSL_CTX_set_cipher_list"),
    MakeRow<&F::SSL_CTX_set_session_id_context>(S, "SSL_CTX_set_session_id_context", "SSL_CTX_set_session_id_context"),
    MakeRow<&F::SSL_pending>(S, "SSL_pending", "SSL_pending"),
    MakeRow<&F::SSL_CTX_set_default_verify_paths>(S, "SSL_CTX_set_default_verify_paths", "SSL_CTX_set_default_verify_paths"),
    MakeRow<&F::SSL_CTX_set_verify>(S, "SSL_CTX_set_verify", "SSL_CTX_set_verify"),
    MakeRow<&F::SSL_set1_host>(S, "SSL_set1_host", "SSL_set1_host"),
    MakeRow<&F::SSL_get_verify_result>(S, "SSL_get_verify_result", "SSL_get_verify_result"),
    MakeRow<&F::SSL_ctrl>(S, "SSL_ctrl", "SSL_ctrl"),
    MakeRow<&F::BIO_new_bio_pair>(C, "BIO_new_bio_pair", "BIO_new_bio_pair"),
    MakeRow<&F::SSL_set_bio>(S, "SSL_set_bio", "SSL_set_bio"),
    MakeRow<&F::SSL_set_connect_state>(S, "SSL_set_connect_state", "SSL_set_connect_state"),
    MakeRow<&F::SSL_do_handshake>(S, "SSL_do_handshake", "SSL_do_handshake"),
    MakeRow<&F::BIO_new_mem_buf>(C, "BIO_new_mem_buf", "BIO_new_mem_buf"),
    MakeRow<&F::BIO_free>(C, "BIO_free", "BIO_free"),
    MakeRow<&F::PEM_read_bio_X509>(C, "PEM_read_bio_X509", "PEM_read_bio_X509"),
    MakeRow<&F::PEM_read_bio_X509_AUX>(C, "PEM_read_bio_X509_AUX", "PEM_read_bio_X509_AUX"),
    MakeRow<&F::PEM_read_bio_PrivateKey>(C, "PEM_read_bio_PrivateKey", "PEM_read_bio_PrivateKey"),
    MakeRow<&F::EVP_PKEY_free>(C, "EVP_PKEY_free", "EVP_PKEY_free"),
    MakeRow<&F::X509_STORE_add_cert>(C, "X509_STORE_add_cert", "X509_STORE_add_cert"),
    MakeRow<&F::SSL_CTX_get_cert_store>(S, "SSL_CTX_get_cert_store", "SSL_CTX_get_cert_store"),
    MakeRow<&F::SSL_CTX_use_certificate>(S, "SSL_CTX_use_certificate", "SSL_CTX_use_certificate"),
    MakeRow<&F::SSL_CTX_use_PrivateKey>(S, "SSL_CTX_use_PrivateKey", "SSL_CTX_use_PrivateKey"),
};

ZRSSLFunctions MakeMissingTable() {
  ZRSSLFunctions f{};
  for (const Row& row : kRows) row.bindMissing(f);
  return f;
}

const char* EnvironmentOr(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  return value && *value ? value : fallback;
}

const char* LibraryName(Library library) {
  return library == Library::Crypto ? ZRSSLCryptoLibraryName() : ZRSSLLibraryName();
}

constexpr const char* kWhere = "ZRSSLContext::LoadLibraries";

// The error codes of SSL_get_error by name, for the log lines.
const char* const kErrorNames[] = {
    "SSL_ERROR_NONE",    "SSL_ERROR_SSL",         "SSL_ERROR_WANT_READ",    "SSL_ERROR_WANT_WRITE",
    "SSL_ERROR_WANT_X509_LOOKUP", "SSL_ERROR_SYSCALL", "SSL_ERROR_ZERO_RETURN", "SSL_ERROR_WANT_CONNECT",
    "SSL_ERROR_WANT_ACCEPT",
};

}  // namespace

ZRSSLFunctions& ZRSSL() {
  static ZRSSLFunctions table = MakeMissingTable();
  return table;
}

const char* ZRSSLCryptoLibraryName() { return EnvironmentOr("ZR_LIBCRYPTO", kCryptoDefault); }
const char* ZRSSLLibraryName() { return EnvironmentOr("ZR_LIBSSL", kSslDefault); }

void ZRSSLBindFunctions() {
  ZRSSLFunctions& table = ZRSSL();
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Loading OpenSSL Modules (%s,%s)", ZRSSLCryptoLibraryName(),
                ZRSSLLibraryName());
  const char* current = nullptr;
  void* handle = nullptr;
  for (const Row& row : kRows) {
    const char* name = LibraryName(row.library);
    if (!current || strcasecmp(current, name) != 0) {
      current = name;
      handle = zr::sys::OpenLibrary(name);
    }
    row.bindMissing(table);
    if (!handle) {
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Unable to load Library %s", name);
      continue;
    }
    void* address = zr::sys::LibrarySymbol(handle, row.symbol);
    if (address)
      row.bind(table, address);
    else
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Unable to load Module %s:%s", name, row.name);
  }
}

int ZRSSLErrorText(const char* operation, int size, char* text, SSL* connection, int result) {
  ZRSSLFunctions& ssl = ZRSSL();
  if (text && size > 0) memset(text, 0, size_t(size));
  const char* where = "ZRSocket::GetSSLErrorText";
  if (!operation) operation = "";
  int code = 0;
  if (connection) {
    code = ssl.SSL_get_error(connection, result);
    if (code >= 0 && code < int(sizeof(kErrorNames) / sizeof(kErrorNames[0])))
      ZRLibWriteLog(__FILE__, __LINE__, where, "SSL: %s : %s - 0x%08x", operation, kErrorNames[code],
                    unsigned(code));
    else
      ZRLibWriteLog(__FILE__, __LINE__, where, "SSL: %s : 0x%08x - 0x%08x", operation, unsigned(code),
                    unsigned(result));
  }
  const char* file = nullptr;
  int line = 0;
  if (ssl.ERR_peek_error_line(&file, &line) != 0 && file && *file)
    ZRLibWriteLog(__FILE__, __LINE__, where, "SSL: %s : Error in File %s Line %d", operation, file, line);
  unsigned long error = ssl.ERR_get_error();
  char local[256] = {};
  char* target = text && size > 1 ? text : local;
  size_t capacity = text && size > 1 ? size_t(size) : sizeof(local);
  if (error != 0) ssl.ERR_error_string_n(error, target, capacity);
  ZRLibWriteLog(__FILE__, __LINE__, where, "SSL: %s : %s - 0x%08x - 0x%08x", operation, target,
                unsigned(result), unsigned(error));
  return code;
}
