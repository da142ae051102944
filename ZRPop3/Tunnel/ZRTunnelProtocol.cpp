// The tunnel dialogue's text work (see ZRTunnelProtocol.h).
#include "ZRTunnelProtocol.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "ZRRtlCounter.h"
#include "ZRSys.h"

namespace zrtunnel {

namespace {

struct KindWord {
  const char* word;
  Kind kind;
};
constexpr KindWord kKinds[] = {
    {"RELAY", Kind::kRelay},   {"SERVER", Kind::kServer}, {"CLIENT", Kind::kClient},
    {"SOCKS4", Kind::kSocks4}, {"SOCKS5", Kind::kSocks5}, {"HTTPPROXY", Kind::kHttpProxy},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

Kind KindOf(std::string_view protocol) {
  for (const KindWord& k : kKinds)
    if (SameIgnoringCase(protocol, k.word)) return k.kind;
  return Kind::kRelay;
}

bool Field(std::string_view line, std::string_view prefix, std::string* value, size_t max) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < prefix.size() || !SameIgnoringCase(line.substr(0, prefix.size()), prefix)) return false;
  std::string_view rest = line.substr(prefix.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (value) value->assign(rest.substr(0, max));
  return true;
}

int Number(const std::string& value) { return atoi(value.c_str()); }

std::string FreshChallenge() {
  char unique[64] = {};
  ZRGetUniqueNumberNS(unique, sizeof unique);
  char random[24];
  snprintf(random, sizeof random, "%016" PRIu64, uint64_t(zr::sys::Random64() % 10000000000000000ULL));
  return std::string(unique) + random;
}

}  // namespace zrtunnel
