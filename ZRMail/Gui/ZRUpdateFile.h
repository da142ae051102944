// The update file the desktop programs fetch from the product's site, and
// the comparison of version texts.
//
// The file is text: line 1 the published version, line 2 the size of the
// setup package in bytes (decimal; anything else reads as 0), line 3 the
// package's SHA-256 in hexadecimal. Further lines are ignored. Lines end in
// LF or CR LF. The file comes from the network: ParseUpdateFile reads at
// most kMaxUpdateFile bytes, keeps a version of at most 64 characters of
// [0-9A-Za-z.-], and takes a checksum only when it is exactly 64
// hexadecimal digits (kept in lower case); a file whose first line is no
// such version is refused (false). Without a checksum no download is
// offered.
//
// CompareVersions compares dotted versions part by part as numbers, so
// 4.10 is newer than 4.9 and 4.9.07.021 newer than 4.9.07.020; a missing
// part counts as 0 ("5.0" equals "5"); a part's digits are compared as a
// number of any length, then whatever follows them byte by byte.
//
// Pure functions, header-only (the fuzz target uses them without the GUI).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxUpdateFile = 4096;
inline constexpr size_t kMaxVersionText = 64;

struct ZRUpdateFile {
  std::string version;
  int64_t size = 0;
  std::string sha256;  // "" when the file gives none
};

namespace zrupdate {

inline std::string_view NextLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

inline bool VersionText(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionText) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

// One dotted part: its digits without leading zeros, and the rest.
inline void SplitPart(std::string_view part, std::string_view& digits, std::string_view& rest) {
  size_t n = 0;
  while (n < part.size() && std::isdigit(static_cast<unsigned char>(part[n]))) ++n;
  digits = part.substr(0, n);
  rest = part.substr(n);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits == "0") digits = {};
}

}  // namespace zrupdate

inline bool ParseUpdateFile(std::string_view text, ZRUpdateFile& out) {
  out = ZRUpdateFile();
  if (text.size() > kMaxUpdateFile) text = text.substr(0, kMaxUpdateFile);
  std::string_view version = zrupdate::NextLine(text);
  if (!zrupdate::VersionText(version)) return false;
  out.version = std::string(version);
  std::string_view size = zrupdate::NextLine(text);
  int64_t value = 0;
  for (char c : size) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    if (value > (INT64_MAX - 9) / 10) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  out.size = value;
  std::string_view sum = zrupdate::NextLine(text);
  if (sum.size() == 64) {
    std::string lower;
    for (char c : sum) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return true;
      lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    out.sha256 = lower;
  }
  return true;
}

// Below 0: a is older than b; 0: the same version; above 0: a is newer.
inline int CompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    size_t da = a.find('.');
    size_t db = b.find('.');
    std::string_view pa = a.substr(0, da);
    std::string_view pb = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    std::string_view na, ra, nb, rb;
    zrupdate::SplitPart(pa, na, ra);
    zrupdate::SplitPart(pb, nb, rb);
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    if (int c = na.compare(nb)) return c < 0 ? -1 : 1;
    if (int c = ra.compare(rb)) return c < 0 ? -1 : 1;
  }
  return 0;
}
