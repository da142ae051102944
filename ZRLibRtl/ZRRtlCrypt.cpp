// The text scrambler. See ZRRtlCrypt.h.
#include "ZRRtlCrypt.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZRKeyFile.h"
#include "ZRRtlMd5.h"
#include "ZRRtlText.h"
#include "ZRSys.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr mode_t kKeyMode = 0640;
constexpr const char* kKeyFile = "ZRCrypt.key";

// Each table holds a permutation of the 16-bit values, followed by a copy of
// its first entries so that a key window starting near the end runs on.
constexpr size_t kWalkSize = 65536;
constexpr size_t kTableSize = kWalkSize + 256;
constexpr int kStepsPerTable = 8;
constexpr unsigned kMethod16 = 0xF0;
constexpr size_t kHeaderLength = 10;

using Table = std::array<uint16_t, kTableSize>;

struct Tables {
  Table table[2];
};

bool LoadKey(unsigned char* key) {
  std::string folder = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config");
  return zr::sys::LoadOrCreateKeyFile(zr::sys::JoinPath(folder, kKeyFile), key, kKeySize,
                                      kKeyMode);
}

// --- the tables -----------------------------------------------------------------------

// A stream of derived bytes: HMAC-MD5 of a label and a counter under the key.
class KeyExpansion {
 public:
  explicit KeyExpansion(const unsigned char* key) : key_(key) {}
  uint16_t Next16() {
    if (used_ + 2 > sizeof(block_)) Refill();
    uint16_t v = uint16_t(block_[used_] | (block_[used_ + 1] << 8));
    used_ += 2;
    return v;
  }

 private:
  void Refill() {
    char label[32];
    ZRFmtSafe(label, sizeof(label), "ZRCrypt tables %u", counter_++);
    MD5_HMac(label, std::strlen(label), key_, kKeySize, block_);
    used_ = 0;
  }
  const unsigned char* key_;
  unsigned char block_[16] = {};
  size_t used_ = sizeof(block_);
  unsigned counter_ = 0;
};

struct WalkPlan {
  uint16_t steps[kStepsPerTable];
  size_t limit;  // a pass that fills fewer positions moves on to the next step
};

WalkPlan MakePlan(KeyExpansion& expansion) {
  WalkPlan plan{};
  for (int i = 0; i < kStepsPerTable; ++i) {
    // An odd step times a small power of two: each pass visits a different
    // sub-lattice of the table. The last step is odd, so its pass reaches
    // every position left and the walk always ends.
    uint16_t odd = uint16_t(expansion.Next16() | 1);
    unsigned shift = i == kStepsPerTable - 1 ? 0 : expansion.Next16() % 6;
    plan.steps[i] = uint16_t(odd << shift);
    if (plan.steps[i] == 0) plan.steps[i] = odd;
  }
  plan.limit = 256 + expansion.Next16() % 1024;
  return plan;
}

// The stepping walk: every empty position reached gets the counter's next
// value; the position advances by the current step; a pass ends when the walk
// is back at position 0; a pass that filled fewer than the limit moves on to
// the next step. The walk ends when every 16-bit value has been placed.
void FillTable(const WalkPlan& plan, Table& table) {
  std::vector<bool> filled(kWalkSize, false);
  uint32_t counter = 1;
  int stepIndex = 0;
  while (counter <= kWalkSize) {
    size_t step = plan.steps[stepIndex];
    size_t position = 0;
    size_t placed = 0;
    do {
      if (!filled[position]) {
        filled[position] = true;
        table[position] = uint16_t(counter++);
        ++placed;
      }
      position = (position + step) % kWalkSize;
    } while (position != 0);
    if (placed < plan.limit && stepIndex < kStepsPerTable - 1) ++stepIndex;
  }
  for (size_t i = kWalkSize; i < kTableSize; ++i) table[i] = table[i - kWalkSize];
}

std::mutex g_buildLock;
std::atomic<const Tables*> g_tables{nullptr};

// The tables of this installation, built on first use; null when the key
// cannot be had (a later call tries again).
const Tables* GetTables() {
  if (const Tables* t = g_tables.load(std::memory_order_acquire)) return t;
  std::lock_guard<std::mutex> lock(g_buildLock);
  if (const Tables* t = g_tables.load(std::memory_order_acquire)) return t;
  unsigned char key[kKeySize];
  if (!LoadKey(key)) return nullptr;
  auto tables = std::make_unique<Tables>();
  KeyExpansion expansion(key);
  for (Table& table : tables->table) FillTable(MakePlan(expansion), table);
  std::memset(key, 0, sizeof(key));
  // Built once and kept for the life of the process.
  g_tables.store(tables.release(), std::memory_order_release);
  return g_tables.load(std::memory_order_acquire);
}

// Tables forgotten while a caller may still read them: kept to the end.
std::vector<std::unique_ptr<const Tables>>& Retired() {
  static auto* retired = new std::vector<std::unique_ptr<const Tables>>;  // lives to the end
  return *retired;
}

// --- the methods -------------------------------------------------------------------------

struct Params {
  unsigned method;  // 0-3 or kMethod16
  unsigned table;   // 0-1
  unsigned offset;  // 0-65535
  unsigned keyLength;  // 16-255
};

// The byte at a byte position of a table (entries little-endian).
inline uint8_t ByteAt(const Table& table, size_t position) {
  uint16_t entry = table[position / 2];
  return uint8_t(position % 2 ? entry >> 8 : entry);
}

inline uint8_t Rotl8(uint8_t v, unsigned n) { return uint8_t((v << n) | (v >> ((8 - n) % 8))); }
inline uint8_t Rotr8(uint8_t v, unsigned n) { return uint8_t((v >> n) | (v << ((8 - n) % 8))); }
inline uint16_t Rotl16(uint16_t v, unsigned n) {
  return uint16_t((v << n) | (v >> ((16 - n) % 16)));
}
inline uint16_t Rotr16(uint16_t v, unsigned n) {
  return uint16_t((v >> n) | (v << ((16 - n) % 16)));
}

class KeyWindow {
 public:
  KeyWindow(const Tables& tables, const Params& p) : tables_(tables), p_(p) {}
  uint8_t NextByte() {
    size_t start = p_.method >= 2 ? 2 * size_t(p_.offset) : p_.offset;
    uint8_t k = ByteAt(tables_.table[p_.table], start + i_);
    Advance();
    return k;
  }
  uint16_t NextEntry() {
    uint16_t k = tables_.table[1][p_.offset + i_];
    Advance();
    return k;
  }

 private:
  void Advance() {
    if (++i_ >= p_.keyLength) i_ = 0;
  }
  const Tables& tables_;
  const Params& p_;
  size_t i_ = 0;
};

uint8_t ScrambleByte(unsigned method, uint8_t c, uint8_t k) {
  if (method == 0 || method == 2) return uint8_t(c ^ k);
  return uint8_t(~uint8_t(Rotl8(c, k % 8) + k));
}

uint8_t UnscrambleByte(unsigned method, uint8_t v, uint8_t k) {
  if (method == 0 || method == 2) return uint8_t(v ^ k);
  return Rotr8(uint8_t(uint8_t(~v) - k), k % 8);
}

uint16_t ScramblePair(uint16_t p, uint16_t k) { return uint16_t(~uint16_t(Rotl16(p, k % 8) + k)); }
uint16_t UnscramblePair(uint16_t v, uint16_t k) {
  return Rotr16(uint16_t(uint16_t(~v) - k), k % 8);
}

Params DrawParams(bool use16Bit) {
  uint32_t draw[4] = {};
  zr::sys::Random(draw, sizeof(draw));
  Params p;
  p.method = use16Bit ? kMethod16 : draw[0] % 4;
  p.table = draw[1] % 2;
  p.offset = draw[2] % 65536;
  p.keyLength = draw[3] % 256;
  if (p.keyLength < 16) p.keyLength = 16;
  return p;
}

void AppendHex(std::string* out, unsigned value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int d = digits - 1; d >= 0; --d) *out += kHex[(value >> (4 * d)) & 0x0F];
}

bool AllHex(const char* text) {
  for (const char* p = text; *p; ++p)
    if (!ZRIsHexa(p, 1)) return false;
  return true;
}

void Deliver(const std::string& out, char* target, size_t capacity) {
  size_t n = out.size() < capacity - 1 ? out.size() : capacity - 1;
  std::memcpy(target, out.data(), n);
}

}  // namespace

extern "C" {

size_t ZRCryptSize(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  return 8 * ((length + 4) / 4) + 11;
}

char* ZRCryptString(const char* text, char* target, size_t capacity, bool use16Bit) {
  if (!target || capacity == 0) return target;
  std::memset(target, 0, capacity);
  const Tables* tables = GetTables();
  if (!tables || !text) return target;
  Params p = DrawParams(use16Bit);
  std::string out;
  out.reserve(kHeaderLength + 4 * std::strlen(text) + 4);
  AppendHex(&out, p.method, 2);
  AppendHex(&out, p.table, 2);
  AppendHex(&out, p.offset, 4);
  AppendHex(&out, p.keyLength, 2);
  KeyWindow window(*tables, p);
  const auto* c = reinterpret_cast<const unsigned char*>(text);
  size_t length = std::strlen(text);
  if (p.method == kMethod16) {
    // Pairs of characters; with an odd length the last pair holds the terminator.
    for (size_t i = 0; i < length; i += 2) {
      uint16_t pair = uint16_t(c[i] | (c[i + 1] << 8));
      AppendHex(&out, ScramblePair(pair, window.NextEntry()), 4);
    }
  } else {
    for (size_t i = 0; i < length; ++i)
      AppendHex(&out, ScrambleByte(p.method, c[i], window.NextByte()), 2);
  }
  Deliver(out, target, capacity);
  return target;
}

char* ZRDeCryptString(const char* scrambled, char* target, size_t capacity, bool use16Bit) {
  if (!target || capacity == 0) return target;
  std::memset(target, 0, capacity);
  if (!scrambled || std::strlen(scrambled) < kHeaderLength || !AllHex(scrambled)) return target;
  const Tables* tables = GetTables();
  if (!tables) return target;
  Params p;
  p.method = use16Bit ? kMethod16 : ZRHex2Int(scrambled, 2) % 4;
  p.table = ZRHex2Int(scrambled + 2, 2) % 2;
  p.offset = ZRHex2Int(scrambled + 4, 4);
  p.keyLength = ZRHex2Int(scrambled + 8, 2);
  if (p.keyLength == 0) p.keyLength = 1;
  KeyWindow window(*tables, p);
  std::string out;
  const char* body = scrambled + kHeaderLength;
  size_t bodyLength = std::strlen(body);
  if (p.method == kMethod16) {
    for (size_t i = 0; i + 4 <= bodyLength; i += 4) {
      uint16_t pair = UnscramblePair(uint16_t(ZRHex2Int(body + i, 4)), window.NextEntry());
      out += char(pair & 0xFF);
      out += char(pair >> 8);
    }
  } else {
    for (size_t i = 0; i + 2 <= bodyLength; i += 2)
      out += char(UnscrambleByte(p.method, uint8_t(ZRHex2Int(body + i, 2)), window.NextByte()));
  }
  // The plain text ends at its first zero byte (the terminator of an odd pair).
  out.resize(strnlen(out.c_str(), out.size()));
  Deliver(out, target, capacity);
  return target;
}

void ZRCryptForgetKey() {
  std::lock_guard<std::mutex> lock(g_buildLock);
  if (const Tables* t = g_tables.exchange(nullptr, std::memory_order_acq_rel)) Retired().emplace_back(t);
}

}  // extern "C"
