// Whole-text patterns, case folding and the folded hash (see ZRTableMatch.h).
#include "ZRTableMatch.h"

#include <cstddef>
#include <cstring>

namespace {

bool SameAt(std::string_view text, size_t at, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i)
    if (ZRFoldCase(text[at + i]) != ZRFoldCase(part[i])) return false;
  return true;
}

// The first place at or after from where part stands in text, or npos.
size_t FindFrom(std::string_view text, size_t from, std::string_view part) {
  if (part.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + part.size() <= text.size(); ++at)
    if (SameAt(text, at, part)) return at;
  return std::string_view::npos;
}

}  // namespace

bool ZRMatchWhole(std::string_view text, std::string_view pattern) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return ZREqualIgnoringCase(text, pattern);
  // The part before the first star is a prefix, the part after the last a
  // suffix; the parts between are found leftmost in what remains.
  std::string_view head = pattern.substr(0, star);
  size_t lastStar = pattern.rfind('*');
  std::string_view tail = pattern.substr(lastStar + 1);
  if (head.size() + tail.size() > text.size()) return false;
  if (!SameAt(text, 0, head) || !SameAt(text, text.size() - tail.size(), tail)) return false;
  size_t at = head.size();
  size_t end = text.size() - tail.size();
  std::string_view middle = pattern.substr(star + 1, lastStar > star ? lastStar - star - 1 : 0);
  while (!middle.empty()) {
    size_t next = middle.find('*');
    std::string_view part = middle.substr(0, next);
    if (!part.empty()) {
      size_t found = FindFrom(text.substr(0, end), at, part);
      if (found == std::string_view::npos) return false;
      at = found + part.size();
    }
    if (next == std::string_view::npos) break;
    middle = middle.substr(next + 1);
  }
  return true;
}

bool ZRFindPattern(std::string_view text, std::string_view pattern) {
  if (text.empty()) return false;
  size_t at = 0;
  while (!pattern.empty()) {
    size_t next = pattern.find('*');
    std::string_view part = pattern.substr(0, next);
    if (!part.empty()) {
      size_t found = FindFrom(text, at, part);
      if (found == std::string_view::npos) return false;
      at = found + part.size();
    }
    if (next == std::string_view::npos) break;
    pattern = pattern.substr(next + 1);
  }
  return true;
}

bool ZREqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameAt(a, 0, b);
}

namespace {

// The eight bytes of a word with ASCII capitals made small, at once: a
// byte gets 0x20 added when it lies in 'A'..'Z'.
uint64_t FoldWord(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  uint64_t low = w & kLow7;
  uint64_t atLeastA = low + 0x3F3F3F3F3F3F3F3Full;   // high bit set from 'A' (0x41) on
  uint64_t aboveZ = low + 0x2525252525252525ull;     // high bit set from '[' (0x5B) on
  uint64_t upper = (atLeastA & ~aboveZ) & ~w & kHigh;
  return w | (upper >> 2);
}

uint64_t Mix(uint64_t h) {
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

}  // namespace

uint64_t ZRHashIgnoringCase(std::string_view text) {
  // Eight folded bytes a step; the length goes in, so a shorter text and
  // its zero-padded tail never meet.
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = Mix(hash ^ FoldWord(word));
  }
  if (i < text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    hash = Mix(hash ^ FoldWord(word));
  }
  return Mix(hash);
}
