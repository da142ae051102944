// Run-time library: the MD5 message digest (RFC 1321) and HMAC-MD5 (RFC 2104).
//
// MD5Init/MD5Update/MD5Final hash data given in pieces; the context lives in
// the caller's memory with the classic layout (four chaining words, the bit
// count as two words low first, a 64-byte block buffer), all 32-bit words
// whatever the platform's long is. MD5Final wipes the context.
// The wrappers give the lower-case hexadecimal text of a digest, the digest of
// one buffer, HMAC-MD5 for CRAM-MD5 and DIGEST-MD5, and the ISO-8859-1 update
// DIGEST-MD5 asks for when a UTF-8 text can be written in that character set.
// Nothing here fails; a context belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRExport.h"

extern "C" {

struct MD5_CTX {
  uint32_t state[4];   // chaining words A, B, C, D
  uint32_t count[2];   // bits hashed so far, low word first
  unsigned char buffer[64];
};
static_assert(sizeof(MD5_CTX) == 88, "MD5 context layout");

ZR_EXPORT void MD5Init(MD5_CTX* context);
ZR_EXPORT void MD5Update(MD5_CTX* context, const void* data, size_t length);
ZR_EXPORT void MD5Final(unsigned char digest[16], MD5_CTX* context);

// Zeroes the target and writes the 16 bytes as "%02x" each; returns the length
// written (32 when the capacity is at least 33).
ZR_EXPORT size_t MD5_Text(const unsigned char digest[16], char* target, size_t capacity);

// MD5 of length bytes of data (length 0: data is a NUL-terminated text). The
// given outputs are zeroed first; the digest is copied when digestCapacity is
// at least 16, the text written when textTarget is not null.
ZR_EXPORT void MD5_Hash(const void* data, size_t length, unsigned char* digest,
                        size_t digestCapacity, char* textTarget, size_t textCapacity);

// HMAC-MD5 of the text under the key; a key longer than 64 bytes is replaced
// by its digest.
ZR_EXPORT void MD5_HMac(const void* text, size_t textLength, const void* key,
                        size_t keyLength, unsigned char digest[16]);

// MD5Update of the data, taken in ISO-8859-1 form when every character of the
// UTF-8 data has one; otherwise the bytes as they stand.
ZR_EXPORT void MD5_UTF8_8859_1(MD5_CTX* context, const void* data, size_t length);

}  // extern "C"
