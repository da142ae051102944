// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104). See ZRRtlMd5.h.
#include "ZRRtlMd5.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The four round functions, written so that the compiler keeps them in a few
// instructions each (G and I in their cheaper equivalent forms).
#define ZR_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZR_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define ZR_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZR_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define ZR_MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);      \
  (a) = Rotl((a), (s)) + (b);

void Transform(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  ZR_MD5_STEP(ZR_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
  ZR_MD5_STEP(ZR_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
  ZR_MD5_STEP(ZR_MD5_F, c, d, a, b, x[2], 0x242070db, 17)
  ZR_MD5_STEP(ZR_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
  ZR_MD5_STEP(ZR_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
  ZR_MD5_STEP(ZR_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
  ZR_MD5_STEP(ZR_MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
  ZR_MD5_STEP(ZR_MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
  ZR_MD5_STEP(ZR_MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
  ZR_MD5_STEP(ZR_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
  ZR_MD5_STEP(ZR_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
  ZR_MD5_STEP(ZR_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
  ZR_MD5_STEP(ZR_MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
  ZR_MD5_STEP(ZR_MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
  ZR_MD5_STEP(ZR_MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
  ZR_MD5_STEP(ZR_MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

  ZR_MD5_STEP(ZR_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
  ZR_MD5_STEP(ZR_MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
  ZR_MD5_STEP(ZR_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
  ZR_MD5_STEP(ZR_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
  ZR_MD5_STEP(ZR_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
  ZR_MD5_STEP(ZR_MD5_G, d, a, b, c, x[10], 0x02441453, 9)
  ZR_MD5_STEP(ZR_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
  ZR_MD5_STEP(ZR_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
  ZR_MD5_STEP(ZR_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
  ZR_MD5_STEP(ZR_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
  ZR_MD5_STEP(ZR_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
  ZR_MD5_STEP(ZR_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
  ZR_MD5_STEP(ZR_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
  ZR_MD5_STEP(ZR_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
  ZR_MD5_STEP(ZR_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
  ZR_MD5_STEP(ZR_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

  ZR_MD5_STEP(ZR_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
  ZR_MD5_STEP(ZR_MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
  ZR_MD5_STEP(ZR_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
  ZR_MD5_STEP(ZR_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
  ZR_MD5_STEP(ZR_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
  ZR_MD5_STEP(ZR_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
  ZR_MD5_STEP(ZR_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
  ZR_MD5_STEP(ZR_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
  ZR_MD5_STEP(ZR_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
  ZR_MD5_STEP(ZR_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
  ZR_MD5_STEP(ZR_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
  ZR_MD5_STEP(ZR_MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
  ZR_MD5_STEP(ZR_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
  ZR_MD5_STEP(ZR_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
  ZR_MD5_STEP(ZR_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
  ZR_MD5_STEP(ZR_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

  ZR_MD5_STEP(ZR_MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
  ZR_MD5_STEP(ZR_MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
  ZR_MD5_STEP(ZR_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
  ZR_MD5_STEP(ZR_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
  ZR_MD5_STEP(ZR_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
  ZR_MD5_STEP(ZR_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
  ZR_MD5_STEP(ZR_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
  ZR_MD5_STEP(ZR_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
  ZR_MD5_STEP(ZR_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
  ZR_MD5_STEP(ZR_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
  ZR_MD5_STEP(ZR_MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
  ZR_MD5_STEP(ZR_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
  ZR_MD5_STEP(ZR_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
  ZR_MD5_STEP(ZR_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
  ZR_MD5_STEP(ZR_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
  ZR_MD5_STEP(ZR_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef ZR_MD5_STEP
#undef ZR_MD5_F
#undef ZR_MD5_G
#undef ZR_MD5_H
#undef ZR_MD5_I

const char kHex[] = "0123456789abcdef";

}  // namespace

extern "C" {

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const void* data, size_t length) {
  const auto* input = static_cast<const unsigned char*>(data);
  size_t index = (context->count[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(context->count[1]) << 32) | context->count[0];
  bits += uint64_t(length) << 3;
  context->count[0] = uint32_t(bits);
  context->count[1] = uint32_t(bits >> 32);

  size_t partLength = 64 - index;
  size_t i = 0;
  if (length >= partLength) {
    std::memcpy(context->buffer + index, input, partLength);
    Transform(context->state, context->buffer);
    for (i = partLength; i + 63 < length; i += 64) Transform(context->state, input + i);
    index = 0;
  }
  if (length > i) std::memcpy(context->buffer + index, input + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  unsigned char bits[8];
  StoreLe32(bits, context->count[0]);
  StoreLe32(bits + 4, context->count[1]);
  static const unsigned char kPadding[64] = {0x80};
  size_t index = (context->count[0] >> 3) & 0x3F;
  size_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
  // The context may sit in long-lived caller memory: leave nothing of the data.
  volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(context);
  for (size_t i = 0; i < sizeof(*context); ++i) wipe[i] = 0;
}

size_t MD5_Text(const unsigned char digest[16], char* target, size_t capacity) {
  if (!target || capacity == 0) return 0;
  std::memset(target, 0, capacity);
  size_t n = 0;
  for (int i = 0; i < 16 && n + 2 < capacity; ++i) {
    target[n++] = kHex[digest[i] >> 4];
    target[n++] = kHex[digest[i] & 0x0F];
  }
  // A byte that does not fit whole still gives its first digit, as a cut
  // "%02x" append would.
  if (n < 32 && n + 1 < capacity) {
    target[n] = kHex[digest[n / 2] >> 4];
    ++n;
  }
  return n;
}

void MD5_Hash(const void* data, size_t length, unsigned char* digest, size_t digestCapacity,
              char* textTarget, size_t textCapacity) {
  if (digest && digestCapacity > 0) std::memset(digest, 0, digestCapacity);
  if (textTarget && textCapacity > 0) std::memset(textTarget, 0, textCapacity);
  if (length == 0 && data) length = std::strlen(static_cast<const char*>(data));
  MD5_CTX context;
  MD5Init(&context);
  if (data) MD5Update(&context, data, length);
  unsigned char result[16];
  MD5Final(result, &context);
  if (digest && digestCapacity >= 16) std::memcpy(digest, result, 16);
  if (textTarget) MD5_Text(result, textTarget, textCapacity);
}

void MD5_HMac(const void* text, size_t textLength, const void* key, size_t keyLength,
              unsigned char digest[16]) {
  unsigned char keyBlock[64] = {};
  if (keyLength > 64) {
    MD5_CTX k;
    MD5Init(&k);
    MD5Update(&k, key, keyLength);
    MD5Final(keyBlock, &k);
  } else if (keyLength > 0) {
    std::memcpy(keyBlock, key, keyLength);
  }
  unsigned char pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x36;
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, pad, 64);
  if (textLength > 0) MD5Update(&context, text, textLength);
  unsigned char inner[16];
  MD5Final(inner, &context);

  for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x5C;
  MD5Init(&context);
  MD5Update(&context, pad, 64);
  MD5Update(&context, inner, 16);
  MD5Final(digest, &context);
  // The key blocks are secrets derived from a password.
  volatile unsigned char* wipeKey = keyBlock;
  volatile unsigned char* wipePad = pad;
  for (int i = 0; i < 64; ++i) {
    wipeKey[i] = 0;
    wipePad[i] = 0;
  }
}

void MD5_UTF8_8859_1(MD5_CTX* context, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  bool convertible = true;
  for (size_t i = 0; i < length && convertible; ++i) {
    if (p[i] > 0xC3) convertible = false;
    else if (p[i] >= 0xC0 && i + 1 < length && (p[i + 1] < 0x80 || p[i + 1] > 0xBF))
      convertible = false;
  }
  if (!convertible) {
    MD5Update(context, data, length);
    return;
  }
  size_t runStart = 0;
  for (size_t i = 0; i < length; ++i) {
    if (p[i] < 0xC0) continue;
    if (i > runStart) MD5Update(context, p + runStart, i - runStart);
    if (i + 1 < length) {
      unsigned char latin1 = static_cast<unsigned char>((p[i] << 6) | (p[i + 1] & 0x3F));
      MD5Update(context, &latin1, 1);
      ++i;
    }
    runStart = i + 1;
  }
  if (length > runStart) MD5Update(context, p + runStart, length - runStart);
}

}  // extern "C"
