// The NTLMv2 acceptor (see ZRNtlm.h).
#include "ZRNtlm.h"

#include <cstring>

#include "ZRRtlMd5.h"
#include "ZRSys.h"

namespace {

// --- MD4 (RFC 1320) ---------------------------------------------------------------
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
// Takes each bit from y where x has a 1 and from z where x has a 0.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Majority: a result bit is 1 when at least two of the three inputs have it set.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Mixes one 64-byte block into state. The words are put together byte by byte, low byte first, so
// neither the machine's byte order nor the block's alignment matters.
void Md4Block(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  static constexpr int kRound1[4] = {3, 7, 11, 19};
  // Instead of writing out four variants of a step, the loop renames the variables after each one:
  // the new value becomes b and the others move along. Sixteen steps are four full turns, so each
  // name is back in its place when the round ends.
  for (int i = 0; i < 16; ++i) {
    uint32_t t = a + F(b, c, d) + x[i];
    a = d;
    d = c;
    c = b;
    b = Rotl(t, kRound1[i % 4]);
  }
  static constexpr int kRound2[4] = {3, 5, 9, 13};
  // The message words are taken in another order in this round: its second step reads x[4], not
  // x[1].
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = a + G(b, c, d) + x[kOrder2[i]] + 0x5A827999u;
    a = d;
    d = c;
    c = b;
    b = Rotl(t, kRound2[i % 4]);
  }
  static constexpr int kRound3[4] = {3, 9, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = a + H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u;
    a = d;
    d = c;
    c = b;
    b = Rotl(t, kRound3[i % 4]);
  }
  // The rounds worked on copies, so state still holds the values from before the block; adding
  // them chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// --- message fields -------------------------------------------------------------------
constexpr unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;
constexpr uint32_t kTargetTypeDomain = 0x00010000;
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kTargetInfo = 0x00800000;
constexpr uint32_t kNegotiate128 = 0x20000000;
constexpr uint32_t kNegotiate56 = 0x80000000;

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void Put16(std::vector<unsigned char>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// The size test must come first: it covers the 8 signature bytes and the 4 type bytes read after
// it.
bool HasSignature(const std::vector<unsigned char>& m, uint32_t type) {
  return m.size() >= 12 && memcmp(m.data(), kSignature, 8) == 0 && Le32(m.data() + 8) == type;
}

// A security buffer at offset of the message: false when it does not lie
// inside the message.
bool Field(const std::vector<unsigned char>& m, size_t at, const unsigned char** data, size_t* length) {
  // The buffer's header takes 8 bytes: a 16-bit length, two bytes that are not looked at, and a
  // 32-bit offset from the start of the message.
  if (m.size() < at + 8) return false;
  size_t len = Le16(m.data() + at);
  size_t offset = Le32(m.data() + at + 4);
  // The offset is tested first so that the subtraction cannot wrap. In a message of 100 bytes with
  // offset 90, a length of 10 passes and 11 fails.
  if (offset > m.size() || len > m.size() - offset) return false;
  *data = len ? m.data() + offset : nullptr;
  *length = len;
  return true;
}

// Turns a name sent by the client into UTF-8 of at most kMaxName bytes; an empty field gives an
// empty string.
std::string Name(const unsigned char* data, size_t length, bool unicode) {
  if (!data || length == 0) return std::string();
  // An odd last byte of a UTF-16 name is dropped: a length of 7 is read as 6.
  std::string text = unicode ? ZRUtf16LeToUtf8(data, length & ~size_t(1)) : std::string(reinterpret_cast<const char*>(data), length);
  if (text.size() > ZRNtlmServer::kMaxName) text.resize(ZRNtlmServer::kMaxName);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return text;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Goes through all n bytes whatever they hold, so the time taken does not tell where the first
// difference lies.
bool SameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

// The length written counts bytes, not characters: a four-letter ASCII name in UTF-16 gives 8.
void AvPair(std::vector<unsigned char>& v, uint16_t id, const std::string& utf16) {
  Put16(v, id);
  Put16(v, uint16_t(utf16.size()));
  v.insert(v.end(), utf16.begin(), utf16.end());
}

}  // namespace

void ZRMd4(const void* data, size_t length, unsigned char digest[16]) {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t left = length;
  while (left >= 64) {
    Md4Block(state, p);
    p += 64;
    left -= 64;
  }
  unsigned char tail[128] = {};
  // With nothing left over, p may be null (empty input), which memcpy must not be given.
  if (left) memcpy(tail, p, left);
  tail[left] = 0x80;
  // The padding needs a 0x80 byte and 8 length bytes after the rest: 55 bytes left make exactly 64
  // and fit one block, 56 make 65 and need a second.
  size_t blocks = left + 9 > 64 ? 2 : 1;
  // The length goes in as bits, low byte first, in the last 8 bytes of the final block.
  uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = uint8_t(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) Md4Block(state, tail + 64 * b);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(state[i] >> (8 * j));
}

// Decodes one character per turn and writes it low byte first: E2 82 AC becomes 0x20AC and goes
// out as AC 20.
std::string ZRUtf8ToUtf16Le(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      cp = (c & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      cp = (c & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      cp = (c & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    auto unit = [&out](uint32_t u) {
      out.push_back(char(u & 0xFF));
      out.push_back(char((u >> 8) & 0xFF));
    };
    // Characters above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Reads whole 16-bit units only; an odd last byte is ignored.
std::string ZRUtf16LeToUtf8(const unsigned char* data, size_t length) {
  std::string out;
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint32_t cp = Le16(data + i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < length) {
      uint32_t low = Le16(data + i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of i skips the low half just used.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // The unit after a lone high surrogate is not consumed; the next turn decodes it by
        // itself.
        cp = '?';
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Reached by a low surrogate without its high half, and by a high one with no full unit
      // after it.
      cp = '?';
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The challenge is drawn here, once per object; Challenge sends it as it stands and draws no new
// one.
ZRNtlmServer::ZRNtlmServer(std::string targetName, std::string host)
    : m_TargetName(UpperAscii(std::move(targetName))), m_Host(UpperAscii(std::move(host))) {
  zr::sys::Random(m_Challenge, sizeof m_Challenge);
}

ZRNtlmServer::~ZRNtlmServer() { memset(m_Challenge, 0, sizeof m_Challenge); }

// Replaces the random challenge. It has to be called before Challenge, because the client computes
// its proof over the bytes it was sent.
void ZRNtlmServer::SetServerChallenge(const unsigned char challenge[8]) { memcpy(m_Challenge, challenge, 8); }

// Answers the client's first message with the challenge message. On false, out is left as it was.
bool ZRNtlmServer::Challenge(const std::vector<unsigned char>& negotiate, std::vector<unsigned char>* out) {
  if (!HasSignature(negotiate, 1) || negotiate.size() < 16) return false;
  uint32_t asked = Le32(negotiate.data() + 12);
  // Unicode is chosen when the client offers it, even beside OEM, and also when it offers neither;
  // the choice is kept for reading the names in Authenticate.
  m_bUnicode = (asked & kNegotiateUnicode) != 0 || (asked & kNegotiateOem) == 0;
  // The last three flags are granted only when the client asked for them; the others are set
  // regardless.
  uint32_t flags = (m_bUnicode ? kNegotiateUnicode : kNegotiateOem) | kRequestTarget | kNegotiateNtlm | kAlwaysSign |
                   kTargetTypeDomain | kTargetInfo | (asked & (kExtendedSessionSecurity | kNegotiate128 | kNegotiate56));
  // The target name follows the chosen character set, while the pairs in info are UTF-16 either
  // way.
  std::string target = m_bUnicode ? ZRUtf8ToUtf16Le(m_TargetName) : m_TargetName;
  std::vector<unsigned char> info;
  AvPair(info, 2, ZRUtf8ToUtf16Le(m_TargetName));  // MsvAvNbDomainName
  AvPair(info, 1, ZRUtf8ToUtf16Le(m_Host));        // MsvAvNbComputerName
  AvPair(info, 0, std::string());                  // MsvAvEOL
  // Size of the fixed part, where the data begins: signature 8, type 4, target buffer 8, flags 4,
  // challenge 8, zeros 8, info buffer 8. A field added below must change it, or both offsets point
  // to the wrong place.
  constexpr uint32_t kHeader = 48;
  std::vector<unsigned char>& m = *out;
  m.assign(kSignature, kSignature + 8);
  Put32(m, 2);
  Put16(m, uint16_t(target.size()));
  Put16(m, uint16_t(target.size()));
  Put32(m, kHeader);
  Put32(m, flags);
  m.insert(m.end(), m_Challenge, m_Challenge + 8);
  for (int i = 0; i < 8; ++i) m.push_back(0);
  Put16(m, uint16_t(info.size()));
  Put16(m, uint16_t(info.size()));
  // The info block follows the target name directly: a target of 8 bytes puts it at offset 56.
  Put32(m, uint32_t(kHeader + target.size()));
  m.insert(m.end(), target.begin(), target.end());
  m.insert(m.end(), info.begin(), info.end());
  m_bChallengeSent = true;
  return true;
}

// Derives the NTLMv2 key: HMAC-MD5 over user and domain, keyed with the MD4 of the UTF-16
// password. Only the user is put in upper case; the domain counts exactly as passed.
void ZRNtlmServer::NtOwfV2(const std::string& password, const std::string& user, const std::string& domain,
                           unsigned char out[16]) {
  std::string unicodePassword = ZRUtf8ToUtf16Le(password);
  unsigned char ntHash[16];
  ZRMd4(unicodePassword.data(), unicodePassword.size(), ntHash);
  std::string identity = ZRUtf8ToUtf16Le(UpperAscii(user) + domain);
  MD5_HMac(identity.data(), identity.size(), ntHash, sizeof ntHash, out);
  memset(ntHash, 0, sizeof ntHash);
  std::fill(unicodePassword.begin(), unicodePassword.end(), '\0');
}

// The server's challenge comes first in the hashed text, which ties the proof to this exchange; an
// answer recorded under another challenge does not match.
void ZRNtlmServer::ProofV2(const unsigned char ntowf[16], const unsigned char challenge[8], const unsigned char* blob,
                           size_t blobLength, unsigned char out[16]) {
  std::vector<unsigned char> text(challenge, challenge + 8);
  if (blobLength) text.insert(text.end(), blob, blob + blobLength);
  MD5_HMac(text.data(), text.size(), ntowf, 16, out);
}

// Checks the client's answer by computing the proof from the looked-up password and comparing. The
// names are filled in before that check, so they can be set when the result is false and are then
// only what the client claimed.
bool ZRNtlmServer::Authenticate(const std::vector<unsigned char>& m, const PasswordLookup& lookup, std::string* user,
                                std::string* workstation) {
  user->clear();
  workstation->clear();
  // The 64 bytes cover the whole fixed part read below, up to the flags at 60 to 63.
  if (!m_bChallengeSent || !HasSignature(m, 3) || m.size() < 64) return false;
  const unsigned char *nt = nullptr, *domainData = nullptr, *userData = nullptr, *hostData = nullptr;
  size_t ntLength = 0, domainLength = 0, userLength = 0, hostLength = 0;
  if (!Field(m, 20, &nt, &ntLength) || !Field(m, 28, &domainData, &domainLength) ||
      !Field(m, 36, &userData, &userLength) || !Field(m, 44, &hostData, &hostLength))
    return false;
  bool unicode = (Le32(m.data() + 60) & kNegotiateUnicode) != 0 || m_bUnicode;
  *user = Name(userData, userLength, unicode);
  *workstation = Name(hostData, hostLength, unicode);
  // The domain is the client's own text and is not compared with m_TargetName; it only goes into
  // the key, as the client hashed it too.
  std::string domain = Name(domainData, domainLength, unicode);
  // NTLMv2 only: NTProofStr and a blob of at least its fixed 28 bytes.
  if (user->empty() || ntLength < 16 + 28) return false;
  std::string password;
  // A missing lookup or an unknown user ends here, before any proof is computed.
  if (!lookup || !lookup(*user, &password)) return false;
  unsigned char ntowf[16], proof[16];
  NtOwfV2(password, *user, domain, ntowf);
  std::fill(password.begin(), password.end(), '\0');
  // The first 16 bytes of the response are the client's proof and the rest is the blob it covers:
  // a response of 44 bytes leaves a blob of 28.
  ProofV2(ntowf, m_Challenge, nt + 16, ntLength - 16, proof);
  bool ok = SameBytes(proof, nt, 16);
  memset(ntowf, 0, sizeof ntowf);
  // One challenge serves one answer.
  m_bChallengeSent = false;
  return ok;
}
