// libFuzzer target for the MIME part tree: the input is a message file
// (its first byte, when odd, switches "Embedded Message Seen" on). The
// parser builds the tree, the BODYSTRUCTURE text and the BODY text (also
// derived from BODYSTRUCTURE, as a kept one is), and every part's
// section is resolved with its .MIME, .HEADER and .TEXT forms. Any range
// outside the input, an unbalanced structure or a crash is a finding.
//
// Run from the top folder: scripts/fuzz 600 fuzz_mime (the seeds are in
// corpus/fuzz_mime/ beside this file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRMailParser.h"

namespace {

// Parentheses outside quoted strings and literals balance; literals are whole.
bool Balanced(const std::string& s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      if (i >= s.size()) return false;
    } else if (c == '{') {
      size_t close = s.find('}', i);
      if (close == std::string::npos || close + 2 >= s.size() + 1) return false;
      size_t n = std::stoul(s.substr(i + 1, close - i - 1));
      if (s.compare(close + 1, 2, "\r\n") != 0 || close + 3 + n > s.size()) return false;
      i = close + 2 + n;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

void CheckRange(const ZRMailParser& parser, const std::string& section, size_t size) {
  int64_t start = -1, end = -1;
  if (!parser.SectionRange(section.c_str(), &start, &end)) return;
  if (start < 0 || end < start || size_t(end) > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(size > 0 && (data[0] & 1));
  const char* bytes = reinterpret_cast<const char*>(data);
  parser.Parse(bytes, size);
  if (parser.GetPartCount() > ZRMailParser::kMaxParts) __builtin_trap();
  std::string structure = parser.BodyStructure();
  if (!Balanced(structure)) __builtin_trap();
  if (structure.size() != parser.GetStructure().size()) __builtin_trap();  // no NUL in an answer
  // BODY is BODYSTRUCTURE without its extension data, also when derived.
  std::string body = parser.Body();
  if (!Balanced(body) || ZRMailParser::WithoutExtensions(structure) != body) __builtin_trap();
  for (const char* top : {"", "HEADER", "TEXT", "1", "1.1", "2.MIME"}) CheckRange(parser, top, size);
  std::vector<const ZRMailItem*> nodes;
  for (const ZRMailItem* n = parser.GetRoot(); n;) {
    nodes.push_back(n);
    if (n->GetDepth() > ZRMailParser::kMaxDepth + 1) __builtin_trap();
    if (n->GetChild()) {
      n = n->GetChild();
      continue;
    }
    while (n && !n->GetNext()) n = n->GetFather();
    if (n) n = n->GetNext();
  }
  if (nodes.size() != parser.GetPartCount()) __builtin_trap();
  for (const ZRMailItem* n : nodes) {
    if (n->GetHeaderStart() > n->GetHeaderEnd() || n->GetBodyStart() > n->GetBodyEnd() ||
        size_t(n->GetBodyEnd()) > size)
      __builtin_trap();
    std::string section = n->GetHeadSection();
    if (section.empty() || section.find("HEADER") != std::string::npos) continue;
    CheckRange(parser, section, size);
    for (const char* suffix : {".MIME", ".HEADER", ".TEXT", ".1"}) CheckRange(parser, section + suffix, size);
  }
  return 0;
}
