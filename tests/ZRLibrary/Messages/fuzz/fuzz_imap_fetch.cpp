// libFuzzer target for the FETCH side of IMAP: the data items
// (ParseFetchItems), message sets resolved against a snapshot
// (ZRImapMessageSet) and the header pieces (ZRImapHeaderEnd,
// ZRImapFilterFields) with the envelope FETCH writes of that header
// (ZRImapEnvelope). The first line of the input is the item text, the
// second a message set, the rest a message header. Checked: parsed items
// have names without CR, LF or NUL; resolved positions ascend, are unique
// and lie in the snapshot; the header end lies in the header; a field
// selection holds no more than the header and its blank line; the envelope
// is one parenthesised list whose parentheses balance. A crash, a
// hang or a broken property is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ZRImapEnvelope.h"
#include "ZRImapFetchItems.h"
#include "ZRImapMessageSet.h"

namespace {

std::string_view Line(std::string_view& text) {
  size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string_view itemsText = Line(text);
  std::string_view setText = Line(text);
  std::string_view header = text;

  std::vector<ZRImapFetchItem> items;
  std::string error;
  std::vector<std::string> names;
  if (ParseFetchItems(itemsText, &items, &error)) {
    for (const ZRImapFetchItem& item : items) {
      std::string name = item.ResponseName();
      if (name.empty() || name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) abort();
      item.RangeSection();
      for (const std::string& f : item.fields) names.push_back(f);
    }
  } else if (error.empty()) {
    abort();
  }

  std::vector<ZRMailStore::Item> snapshot;
  for (int64_t uid : {2, 3, 7, 40, 41, 1000}) {
    ZRMailStore::Item m;
    m.uid = uid;
    snapshot.push_back(m);
  }
  ZRImapMessageSet set;
  if (set.Parse(setText)) {
    for (bool byUid : {false, true}) {
      std::vector<size_t> positions;
      if (!set.Resolve(snapshot, byUid, &positions)) continue;
      for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] >= snapshot.size() || (i && positions[i] <= positions[i - 1])) abort();
        uint64_t number = byUid ? uint64_t(snapshot[positions[i]].uid) : positions[i] + 1;
        uint64_t largest = byUid ? uint64_t(snapshot.back().uid) : snapshot.size();
        if (!set.Contains(number, largest)) abort();
      }
    }
  }

  size_t end = ZRImapHeaderEnd(header);
  if (end > header.size()) abort();
  if (names.empty()) names.push_back("Subject");
  for (bool notIn : {false, true}) {
    std::string fields = ZRImapFilterFields(header.substr(0, end), names, notIn);
    if (fields.size() > end + 4 || (!notIn && fields.size() < 2)) abort();
  }
  std::string envelope;
  ZRImapEnvelope::Append(envelope, header.substr(0, end));
  if (envelope.empty() || envelope.front() != '(' || envelope.back() != ')') abort();
  // Parentheses outside quoted strings and literals balance.
  int depth = 0;
  for (size_t i = 0; i < envelope.size(); ++i) {
    char c = envelope[i];
    if (c == '"') {
      for (++i; i < envelope.size() && envelope[i] != '"'; ++i)
        if (envelope[i] == '\\') ++i;
    } else if (c == '{') {
      size_t close = envelope.find("}\r\n", i);
      if (close == std::string::npos) abort();
      i = close + 2 + size_t(strtoull(envelope.c_str() + i + 1, nullptr, 10));
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      abort();
    }
  }
  if (depth != 0) abort();
  return 0;
}
