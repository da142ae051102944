// SEARCH criteria: parser and evaluator (see ZRImapSearch.h).
#include "ZRImapSearch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "ZRHtmlSanitiser.h"
#include "ZRImapEnvelope.h"
#include "ZRMailAttachments.h"
#include "ZRMailParser.h"
#include "ZRMailStore.h"
#include "ZRRtlCharset.h"

namespace {

enum class Kind {
  kAnd, kOr, kNot, kConst, kFlag, kNew, kLarger, kSmaller, kBefore, kOn, kSince,
  kSentBefore, kSentOn, kSentSince, kHeader, kBody, kText, kSequence, kUid,
};

// What a key reads after its name.
enum class Value { kNone, kText, kNumber, kDate, kTwoTexts, kSet, kOneKey, kTwoKeys };

struct KeyRow {
  const char* name;
  Kind kind;
  Value value;
  unsigned flag = 0;      // kFlag: the bit
  bool want = true;       // kFlag: set or not set; kConst: the constant
  const char* field = nullptr;  // kHeader: the fixed field name
  bool address = false;   // kHeader: matched against the parsed addresses
};

const KeyRow kKeys[] = {
    {"ALL", Kind::kConst, Value::kNone, 0, true},
    {"ANSWERED", Kind::kFlag, Value::kNone, ZRMailStore::kAnswered, true},
    {"UNANSWERED", Kind::kFlag, Value::kNone, ZRMailStore::kAnswered, false},
    {"DELETED", Kind::kFlag, Value::kNone, ZRMailStore::kDeleted, true},
    {"UNDELETED", Kind::kFlag, Value::kNone, ZRMailStore::kDeleted, false},
    {"DRAFT", Kind::kFlag, Value::kNone, ZRMailStore::kDraft, true},
    {"UNDRAFT", Kind::kFlag, Value::kNone, ZRMailStore::kDraft, false},
    {"FLAGGED", Kind::kFlag, Value::kNone, ZRMailStore::kFlagged, true},
    {"UNFLAGGED", Kind::kFlag, Value::kNone, ZRMailStore::kFlagged, false},
    {"SEEN", Kind::kFlag, Value::kNone, ZRMailStore::kSeen, true},
    {"UNSEEN", Kind::kFlag, Value::kNone, ZRMailStore::kSeen, false},
    {"RECENT", Kind::kFlag, Value::kNone, ZRMailStore::kRecent, true},
    {"OLD", Kind::kFlag, Value::kNone, ZRMailStore::kRecent, false},
    {"NEW", Kind::kNew, Value::kNone},
    // No keywords are ever stored.
    {"KEYWORD", Kind::kConst, Value::kText, 0, false},
    {"UNKEYWORD", Kind::kConst, Value::kText, 0, true},
    {"LARGER", Kind::kLarger, Value::kNumber},
    {"SMALLER", Kind::kSmaller, Value::kNumber},
    {"BEFORE", Kind::kBefore, Value::kDate},
    {"ON", Kind::kOn, Value::kDate},
    {"SINCE", Kind::kSince, Value::kDate},
    {"SENTBEFORE", Kind::kSentBefore, Value::kDate},
    {"SENTON", Kind::kSentOn, Value::kDate},
    {"SENTSINCE", Kind::kSentSince, Value::kDate},
    {"FROM", Kind::kHeader, Value::kText, 0, true, "From", true},
    {"TO", Kind::kHeader, Value::kText, 0, true, "To", true},
    {"CC", Kind::kHeader, Value::kText, 0, true, "Cc", true},
    {"BCC", Kind::kHeader, Value::kText, 0, true, "Bcc", true},
    {"SUBJECT", Kind::kHeader, Value::kText, 0, true, "Subject"},
    {"HEADER", Kind::kHeader, Value::kTwoTexts},
    {"BODY", Kind::kBody, Value::kText},
    {"TEXT", Kind::kText, Value::kText},
    {"UID", Kind::kUid, Value::kSet},
    {"NOT", Kind::kNot, Value::kOneKey},
    {"OR", Kind::kOr, Value::kTwoKeys},
};

const KeyRow* FindKey(const std::string& word) {
  for (const KeyRow& row : kKeys)
    if (strcasecmp(row.name, word.c_str()) == 0) return &row;
  return nullptr;
}

bool IsText(const ZRImapArg& arg) { return arg.kind != ZRImapArg::Kind::kList; }

bool LooksLikeSet(const std::string& text) {
  return !text.empty() && (isdigit(static_cast<unsigned char>(text[0])) || text[0] == '*');
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

int MonthOf(std::string_view text) {
  if (text.size() != 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (strncasecmp(kMonths[i], text.data(), 3) == 0) return i + 1;
  return 0;
}

bool Digits(std::string_view text, size_t minimum, size_t maximum, int* out) {
  if (text.size() < minimum || text.size() > maximum) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}


}  // namespace

struct ZRImapSearch::Node {
  Kind kind = Kind::kConst;
  bool want = true;
  bool address = false;
  unsigned flag = 0;
  uint64_t number = 0;
  int64_t day = 0;
  std::string field;
  std::string text;
  ZRImapSet set;
  std::vector<Node> children;
};

namespace {

// Recursive descent over the reader's arguments.
class Parser {
 public:
  Parser(const std::vector<ZRImapArg>& args, std::string* error) : m_Args(args), m_Error(error) {}

  ZRImapSearch::Result Run(ZRImapSearch::Node* root) {
    root->kind = Kind::kAnd;
    if (m_At + 1 < m_Args.size() && m_Args[m_At].kind == ZRImapArg::Kind::kAtom &&
        strcasecmp(m_Args[m_At].text.c_str(), "CHARSET") == 0) {
      const ZRImapArg& charset = m_Args[m_At + 1];
      if (!IsText(charset)) return Bad("CHARSET needs a name");
      if (strcasecmp(charset.text.c_str(), "US-ASCII") != 0 && strcasecmp(charset.text.c_str(), "UTF-8") != 0)
        return ZRImapSearch::Result::kBadCharset;
      m_At += 2;
    }
    while (m_At < m_Args.size()) {
      ZRImapSearch::Node node;
      if (!Key(m_Args, &m_At, &node, 0)) return ZRImapSearch::Result::kBad;
      root->children.push_back(std::move(node));
    }
    return ZRImapSearch::Result::kOk;
  }

 private:
  ZRImapSearch::Result Bad(const char* text) {
    if (m_Error && m_Error->empty()) *m_Error = text;
    return ZRImapSearch::Result::kBad;
  }
  bool Fail(const char* text) {
    Bad(text);
    return false;
  }

  const ZRImapArg* Next(const std::vector<ZRImapArg>& args, size_t* at) {
    if (*at >= args.size()) return nullptr;
    return &args[(*at)++];
  }

  bool Key(const std::vector<ZRImapArg>& args, size_t* at, ZRImapSearch::Node* node, int depth) {
    if (depth >= ZRImapSearch::kMaxDepth) return Fail("Search criteria nested too deep");
    const ZRImapArg* arg = Next(args, at);
    if (!arg) return Fail("Missing search key");
    if (arg->kind == ZRImapArg::Kind::kList) {
      // A parenthesised list: its keys ANDed.
      if (arg->list.empty()) return Fail("Empty search key list");
      node->kind = Kind::kAnd;
      size_t inner = 0;
      while (inner < arg->list.size()) {
        ZRImapSearch::Node child;
        if (!Key(arg->list, &inner, &child, depth + 1)) return false;
        node->children.push_back(std::move(child));
      }
      return true;
    }
    if (arg->kind != ZRImapArg::Kind::kAtom) return Fail("Search key expected");
    if (LooksLikeSet(arg->text)) {
      node->kind = Kind::kSequence;
      if (!ParseUID(arg->text, &node->set)) return Fail("Invalid sequence set");
      return true;
    }
    const KeyRow* row = FindKey(arg->text);
    if (!row) return Fail("Unknown search key");
    node->kind = row->kind;
    node->want = row->want;
    node->flag = row->flag;
    node->address = row->address;
    if (row->field) node->field = row->field;
    switch (row->value) {
      case Value::kNone:
        return true;
      case Value::kText:
        return Text(args, at, &node->text);
      case Value::kTwoTexts:
        return Text(args, at, &node->field) && Text(args, at, &node->text);
      case Value::kNumber: {
        std::string text;
        if (!Text(args, at, &text)) return false;
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
          return Fail("Invalid number");
        node->number = std::stoull(text);
        return true;
      }
      case Value::kDate: {
        std::string text;
        if (!Text(args, at, &text)) return false;
        if (!ZRImapSearch::ParseDate(text, &node->day)) return Fail("Invalid date");
        return true;
      }
      case Value::kSet: {
        const ZRImapArg* set = Next(args, at);
        if (!set || set->kind != ZRImapArg::Kind::kAtom || !ParseUID(set->text, &node->set))
          return Fail("Invalid UID set");
        return true;
      }
      case Value::kOneKey: {
        node->children.resize(1);
        return Key(args, at, &node->children[0], depth + 1);
      }
      case Value::kTwoKeys: {
        node->children.resize(2);
        return Key(args, at, &node->children[0], depth + 1) && Key(args, at, &node->children[1], depth + 1);
      }
    }
    return Fail("Unknown search key");
  }

  bool Text(const std::vector<ZRImapArg>& args, size_t* at, std::string* out) {
    const ZRImapArg* arg = Next(args, at);
    if (!arg || !IsText(*arg)) return Fail("Missing value of a search key");
    *out = arg->text;
    return true;
  }

  const std::vector<ZRImapArg>& m_Args;
  std::string* m_Error;
  size_t m_At = 0;
};

template <class F>
bool ForEachField(std::string_view content, std::string_view field, F f);

// The day of the first Date: field (unfolded); a message without one, or
// with one that names no date, was sent on its internal date (as RFC 5256
// takes it for sorting).
int64_t SentDay(const ZRSearchMessage& message) {
  int64_t day = 0;
  bool dated = false;
  ForEachField(message.Content(), "Date", [&](const std::string& value) {
    dated = ZRImapSearch::ParseSentDate(value, &day);
    return true;
  });
  return dated ? day : message.InternalDay();
}

// The decoded texts of one message, made once per evaluation when a key
// needs them.
struct Decoded {
  bool bodyMade = false;
  std::string body;  // the text parts, transfer encoding removed, in UTF-8
  bool headerMade = false;
  std::string header;  // the header with its encoded words decoded
};

bool Evaluate(const ZRImapSearch::Node& node, const ZRSearchMessage& m, uint32_t largestSequence,
              uint32_t largestUid, Decoded& decoded) {
  switch (node.kind) {
    case Kind::kAnd:
      for (const ZRImapSearch::Node& child : node.children)
        if (!Evaluate(child, m, largestSequence, largestUid, decoded)) return false;
      return true;
    case Kind::kOr:
      return Evaluate(node.children[0], m, largestSequence, largestUid, decoded) ||
             Evaluate(node.children[1], m, largestSequence, largestUid, decoded);
    case Kind::kNot:
      return !Evaluate(node.children[0], m, largestSequence, largestUid, decoded);
    case Kind::kConst:
      return node.want;
    case Kind::kFlag:
      return ((m.flags & node.flag) != 0) == node.want;
    case Kind::kNew:
      return (m.flags & ZRMailStore::kRecent) && !(m.flags & ZRMailStore::kSeen);
    case Kind::kLarger:
      return m.size > node.number;
    case Kind::kSmaller:
      return m.size < node.number;
    case Kind::kBefore:
      return m.InternalDay() < node.day;
    case Kind::kOn:
      return m.InternalDay() == node.day;
    case Kind::kSince:
      return m.InternalDay() >= node.day;
    case Kind::kSentBefore:
    case Kind::kSentOn:
    case Kind::kSentSince: {
      int64_t day = SentDay(m);
      if (node.kind == Kind::kSentBefore) return day < node.day;
      if (node.kind == Kind::kSentOn) return day == node.day;
      return day >= node.day;
    }
    case Kind::kHeader:
      return node.address ? ZRImapSearch::AddressHas(m.Content(), node.field, node.text)
                          : ZRImapSearch::HeaderHas(m.Content(), node.field, node.text);
    case Kind::kBody:
    case Kind::kText: {
      if (node.text.empty()) return true;
      if (!decoded.bodyMade) {
        decoded.bodyMade = true;
        decoded.body = ZRImapSearch::Fold(ZRImapSearch::DecodedBodyText(m.Content()));
      }
      std::string needle = ZRImapSearch::Fold(node.text);
      if (decoded.body.find(needle) != std::string::npos) return true;
      if (node.kind == Kind::kBody) return false;
      if (!decoded.headerMade) {
        decoded.headerMade = true;
        decoded.header = ZRImapSearch::Fold(ZRImapSearch::DecodedHeaderText(ZRImapSearch::HeaderOf(m.Content())));
      }
      return decoded.header.find(needle) != std::string::npos;
    }
    case Kind::kSequence:
      return CheckUID(node.set, m.sequence, largestSequence);
    case Kind::kUid:
      return CheckUID(node.set, m.uid, largestUid);
  }
  return false;
}

}  // namespace

ZRImapSearch::ZRImapSearch() : m_Root(std::make_unique<Node>()) { m_Root->kind = Kind::kAnd; }
ZRImapSearch::~ZRImapSearch() = default;

ZRImapSearch::Result ZRImapSearch::Parse(const std::vector<ZRImapArg>& args, std::string* error) {
  m_Root = std::make_unique<Node>();
  if (error) error->clear();
  Parser parser(args, error);
  return parser.Run(m_Root.get());
}

bool ZRImapSearch::Matches(const ZRSearchMessage& message, uint32_t largestSequence, uint32_t largestUid) const {
  Decoded decoded;
  return Evaluate(*m_Root, message, largestSequence, largestUid, decoded);
}

bool ZRImapSearch::UsesSize() const {
  std::vector<const Node*> pending = {m_Root.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->kind == Kind::kLarger || node->kind == Kind::kSmaller) return true;
    for (const Node& child : node->children) pending.push_back(&child);
  }
  return false;
}

int64_t ZRImapSearch::DayOf(int year, unsigned month, unsigned day) {
  // Days from the civil date (proleptic Gregorian calendar).
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ZRImapSearch::ParseDate(std::string_view text, int64_t* day) {
  size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int d = 0, y = 0;
  int month = MonthOf(text.substr(first + 1, second - first - 1));
  if (!Digits(text.substr(0, first), 1, 2, &d) || !Digits(text.substr(second + 1), 4, 4, &y) || month == 0 ||
      d < 1 || d > DaysInMonth(y, month))
    return false;
  *day = DayOf(y, unsigned(month), unsigned(d));
  return true;
}

bool ZRImapSearch::ParseSentDate(std::string_view text, int64_t* day) {
  // Words split at blanks, tabs, commas and line ends.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size() && words.size() < 4) {
    while (at < text.size() && strchr(" \t,\r\n", text[at])) ++at;
    size_t start = at;
    while (at < text.size() && !strchr(" \t,\r\n", text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  size_t i = 0;
  if (!words.empty() && !words[0].empty() && isalpha(static_cast<unsigned char>(words[0][0]))) i = 1;  // weekday
  if (words.size() < i + 3) return false;
  int d = 0, y = 0;
  int month = MonthOf(words[i + 1]);
  if (!Digits(words[i], 1, 2, &d) || !Digits(words[i + 2], 2, 4, &y) || month == 0 || d < 1 || d > 31) return false;
  if (words[i + 2].size() == 2) y += y < 50 ? 2000 : 1900;
  else if (words[i + 2].size() == 3) y += 1900;
  *day = DayOf(y, unsigned(month), unsigned(d));
  return true;
}

std::string_view ZRImapSearch::HeaderOf(std::string_view content) {
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string_view::npos) return content;
    std::string_view line = content.substr(at, end - at);
    if (line.empty() || line == "\r") return content.substr(0, end + 1);
    at = end + 1;
  }
  return content;
}

std::string_view ZRImapSearch::BodyOf(std::string_view content) {
  return content.substr(HeaderOf(content).size());
}

bool ZRImapSearch::ContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  std::string folded = Fold(needle);
  std::string text = Fold(haystack);
  return text.find(folded) != std::string::npos;
}

namespace {

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The lower-case form of a code point, for the scripts whose cases pair up
// simply: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
uint32_t FoldCodePoint(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenUpper && c % 2 == 0) return c + 1;
    if (oddUpper && c % 2 == 1) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

std::string ZRImapSearch::Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (!valid) {
      out += char(b);  // not UTF-8: the byte as it is
      ++i;
      continue;
    }
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3Fu);
    AppendUtf8(out, FoldCodePoint(c));
    i += len;
  }
  return out;
}

std::string ZRImapSearch::DecodedHeaderText(std::string_view value) {
  std::string text(value);
  if (text.find("=?") == std::string::npos) return text;
  std::vector<char> buffer(text.size() * 3 + 64, '\0');
  memcpy(buffer.data(), text.data(), text.size());
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return buffer.data();
}

namespace {

// Calls f(unfolded value) for every field of that name in the header of
// content, until f returns true; true then.
template <class F>
bool ForEachField(std::string_view content, std::string_view field, F f) {
  std::string_view header = ZRImapSearch::HeaderOf(content);
  size_t at = 0;
  while (at < header.size()) {
    // One field: its first line and the continuation lines after it.
    size_t end = at;
    while (true) {
      end = header.find('\n', end);
      if (end == std::string_view::npos) {
        end = header.size();
        break;
      }
      ++end;
      if (end >= header.size() || (header[end] != ' ' && header[end] != '\t')) break;
    }
    std::string_view whole = header.substr(at, end - at);
    at = end;
    size_t colon = whole.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = whole.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() != field.size() || strncasecmp(name.data(), field.data(), name.size()) != 0) continue;
    // Unfolded: the line ends go, the blanks after them stay.
    std::string value;
    for (char c : whole.substr(colon + 1))
      if (c != '\r' && c != '\n') value += c;
    if (f(value)) return true;
  }
  return false;
}

}  // namespace

bool ZRImapSearch::HeaderHas(std::string_view content, std::string_view field, std::string_view text) {
  // The text of the field as a reader sees it: encoded words decoded.
  return ForEachField(content, field, [&](const std::string& value) {
    return ContainsNoCase(DecodedHeaderText(value), text);
  });
}

bool ZRImapSearch::AddressHas(std::string_view content, std::string_view field, std::string_view text) {
  // Each address as a reader sees it, "Name <mailbox@host>" (a group by
  // its name): comments, routes and folding do not stand between the words.
  return ForEachField(content, field, [&](const std::string& value) {
    if (text.empty()) return true;
    std::vector<ZRImapEnvelope::Address> list = ZRImapEnvelope::ParseAddressList(value);
    if (list.empty()) return ContainsNoCase(DecodedHeaderText(value), text);
    for (const ZRImapEnvelope::Address& a : list) {
      if (a.groupEnd) continue;
      std::string shown = DecodedHeaderText(a.name);
      if (a.groupStart) {
        shown = DecodedHeaderText(a.mailbox);
      } else {
        if (!shown.empty()) shown += ' ';
        shown += "<" + a.mailbox + (a.host.empty() ? "" : "@" + a.host) + ">";
      }
      if (ContainsNoCase(shown, text)) return true;
    }
    return false;
  });
}

std::string ZRImapSearch::DecodedBodyText(std::string_view content) {
  // The text parts as a reader sees them: every text leaf of the part tree
  // (an absent type is text/plain), base64 and quoted-printable undone,
  // converted from its charset; other parts are no text to search.
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(content.data(), content.size());
  std::string text;
  for (const ZRMailItem* node = parser.GetRoot(); node;) {
    bool leaf = !node->GetChild();
    if (leaf && node->IsText() && !node->GetSpecial()) {
      std::string body = ZRMailAttachments::Body(content, node);
      const char* charset = node->GetCharSet();
      text += *charset ? ZRHtmlSanitiser::ToUtf8(body, charset) : body;
      text += '\n';
    }
    // Depth first: child, else next, else the next of an ancestor.
    if (node->GetChild()) {
      node = node->GetChild();
      continue;
    }
    while (node && !node->GetNext()) node = node->GetFather();
    if (node) node = node->GetNext();
  }
  return text;
}
