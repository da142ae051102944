// The MIME part tree of a message and its IMAP answers (see ZRMailParser.h).
#include "ZRMailParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ZRFile.h"
#include "ZRGlobalPop3.h"
#include "ZRImapEnvelope.h"
#include "ZRImapString.h"
#include "ZRMimeParameter.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Both buffers must hold n characters; nothing here stops at a NUL. Only A to Z are folded, so the
// result does not depend on the locale and other bytes must match exactly.
bool SameText(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool SameName(std::string_view a, const char* b) {
  size_t n = strlen(b);
  return a.size() == n && SameText(a.data(), b, n);
}

// The result is a view into the bytes of s, so it must not outlive them. A text of blanks alone
// gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (IsBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// A parameter value: a quoted string (quoted pairs undone) or the text as
// it stands.
std::string ParamValue(std::string_view v) {
  v = Trim(v);
  if (v.empty() || v[0] != '"') return std::string(v);
  std::string out;
  // Reading stops at the first quote that is not escaped, or at the end when the closing one is
  // absent. The value "a\"b" in quotes gives a"b, because the step below moves past the backslash
  // and then takes the next character whatever it is.
  for (size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// Calls f(name, value) for each "name=value" of a header value after its
// first ';' (quoted strings may hold ';').
template <class F>
void ForEachParam(std::string_view value, F f) {
  // The piece before the first ';' is the type or disposition and is skipped. For text/plain;
  // charset=x; name="a;b" f is called twice, the second time with "a;b" still in its quotes. The
  // value is passed untrimmed and quoted, so callers run ParamValue on it.
  size_t i = 0, n = value.size();
  bool first = true;
  while (i <= n) {
    size_t start = i;
    bool quoted = false;
    while (i < n && (quoted || value[i] != ';')) {
      // Inside quotes a backslash also steps over the character after it, so an escaped quote does
      // not end the string and a ';' behind it does not split the value.
      if (value[i] == '\\' && quoted && i + 1 < n)
        ++i;
      else if (value[i] == '"')
        quoted = !quoted;
      ++i;
    }
    std::string_view piece = value.substr(start, i - start);
    ++i;
    if (first) {
      first = false;
      continue;
    }
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    f(Trim(piece.substr(0, eq)), piece.substr(eq + 1));
  }
}

}  // namespace

// What Select finds and SectionRange turns into offsets: a node plus which of its ranges is meant.
// The node belongs to the tree and goes with the next parse.
struct ZRMailParser::Selection {
  const ZRMailItem* node = nullptr;  // the part named (or the root)
  bool asBody = false;               // "1" of a message that is not multipart
  enum { kWhole, kHeader, kText, kMime } suffix = kWhole;
};

// The global setting is read here once; a later change of it reaches this parser only through
// SetEmbeddedMessageSeen. Reset builds a root at once, so the tree is never without one, even
// before the first parse.
ZRMailParser::ZRMailParser() : m_bEmbeddedSeen(ZRGlobalPop3::GetInstance()->m_EmbeddedMessageSeen != 0) {
  Reset();
}

ZRMailParser::~ZRMailParser() = default;

// Every node pointer handed out before, by GetRoot or FetchSection, is dead after this. m_pData
// and m_Size are not touched; the two Parse methods set them before calling it.
void ZRMailParser::Reset() {
  m_Frames.clear();
  m_Nodes.clear();
  m_Structure.clear();
  m_pRoot = NewNode("Root", nullptr);
  m_Seen = 0;
  m_Field = kNone;
  m_Value.clear();
}

// Appends a node as the last child of father. Nodes link to each other by address, which holds
// because a deque does not move its elements when one is added at the end; a vector here would
// break the tree. GetLastChild saves a walk over the siblings, so a multipart with thousands of
// parts still grows in constant time for each.
ZRMailItem* ZRMailParser::NewNode(const char* itemType, ZRMailItem* father) {
  ZRMailItem* previous = father ? father->GetLastChild() : nullptr;
  ZRMailItem& node = m_Nodes.emplace_back(itemType, m_pRoot, father, previous);
  if (!m_pRoot) node.SetRoot(&node);
  if (father) {
    if (previous)
      previous->SetNext(&node);
    else
      father->SetChild(&node);
    father->SetLastChild(&node);
  }
  return &node;
}

bool ZRMailParser::Parse(ZRFile& file) {
  m_Buffer.clear();
  file.OpenIfDefered();
  int64_t size = file.GetSize();
  bool ok = size >= 0 && file.FileSeek(0, SEEK_SET) == 0;
  if (ok && size > 0) {
    m_Buffer.resize(size_t(size) + 2);
    size_t got = file.FileGet(reinterpret_cast<unsigned char*>(m_Buffer.data()), m_Buffer.size());
    m_Buffer.resize(got);
  }
  // The pointer is taken only after the last resize, since a resize may move the bytes. When the
  // size or the seek failed the buffer is still empty, so Run sees no line and leaves the bare
  // root.
  m_pData = m_Buffer.data();
  m_Size = m_Buffer.size();
  Reset();
  Run();
  return ok;
}

// Null data is read as an empty message, whatever size says. The bytes must not be those GetData
// gives after a file was parsed, because m_Buffer is cleared first.
bool ZRMailParser::Parse(const char* data, size_t size) {
  m_Buffer.clear();
  m_pData = data ? data : "";
  m_Size = data ? size : 0;
  Reset();
  Run();
  return true;
}

// --- the one pass over the lines -------------------------------------------------------

void ZRMailParser::Run() {
  // m_Frames is the path from the root to the node being read. The root starts in Header like any
  // part, so one loop serves the message header, part headers and enclosed headers.
  m_Frames.push_back({m_pRoot, State::Header, 0, {}});
  m_pRoot->SetHeaderStart(0);
  // While this is zero, lines starting with "--" skip the search through the frames.
  size_t active = 0;  // frames whose boundary is active
  uint64_t lineIndex = 0;
  size_t pos = 0;
  const char* data = m_pData;
  while (pos < m_Size) {
    size_t lineStart = pos;
    const char* nl = static_cast<const char*>(memchr(data + pos, '\n', m_Size - pos));
    // lineEnd is the start of the next line and contentEnd leaves out CR LF or a bare LF. A line
    // "a" CR LF at offset 10 has contentEnd 11 and lineEnd 13. A last line without a line end runs
    // to m_Size.
    size_t lineEnd = nl ? size_t(nl - data) + 1 : m_Size;
    size_t contentEnd = nl ? lineEnd - 1 : lineEnd;
    if (contentEnd > lineStart && data[contentEnd - 1] == '\r') --contentEnd;
    pos = lineEnd;

    if (active && contentEnd - lineStart >= 2 && data[lineStart] == '-' && data[lineStart + 1] == '-') {
      bool close = false;
      int frame = MatchBoundary(lineStart, contentEnd, &close);
      // Past the part limit a delimiter starts no part: the line stays text.
      if (frame >= 0 && (close || m_Nodes.size() < kMaxParts)) {
        // A boundary can cut a header short. The pending field must be applied before OnBoundary
        // pops the frame, because FlushField writes to the node of the top frame.
        if (m_Frames.back().state == State::Header) FlushField();
        OnBoundary(frame, close, lineStart, lineEnd, lineIndex);
        // One boundary line may close several frames and change the state of their owner, so the
        // count is taken afresh instead of being adjusted.
        active = 0;
        for (const Frame& f : m_Frames)
          if (f.state == State::Preamble || f.state == State::Parts) ++active;
        if (nl) ++lineIndex;
        continue;
      }
    }

    Frame& top = m_Frames.back();
    if (top.state == State::Header) {
      if (contentEnd == lineStart) {
        FlushField();
        // The body starts after the empty line, so the end of that line is counted before the body
        // and not in it.
        EndHeader(lineEnd, lineIndex + (nl ? 1 : 0));
        // The top frame is looked up again because EndHeader may push one for an enclosed message,
        // which can move the vector and leave the reference top dangling.
        if (m_Frames.back().state == State::Preamble) ++active;
      } else if (IsBlank(data[lineStart])) {
        // Unfolding: the line is appended with its leading blank but without the line end, so
        // "text/plain;" followed by a folded " charset=x" becomes one value. Folded lines of a
        // field that is not kept are dropped, as m_Field is then kNone.
        if (m_Field != kNone) m_Value.append(data + lineStart, contentEnd - lineStart);
      } else {
        FlushField();
        StartField(lineStart, contentEnd);
      }
    }
    if (nl) ++lineIndex;
  }
  // The input may end inside a header, with no empty line to flush the last field.
  if (!m_Frames.empty() && m_Frames.back().state == State::Header) FlushField();
  while (!m_Frames.empty()) CloseTop(m_Size, lineIndex);
  // Numbering looks at children and siblings, so it has to wait until the tree is complete.
  SetSections();
}

// Begins a field but does not apply it, since folded lines may still follow; FlushField does that
// when the next field, the empty line, a boundary or the end of the input comes. A line without a
// colon leaves m_Field at kNone, so its folded lines are ignored too.
void ZRMailParser::StartField(size_t start, size_t end) {
  m_Field = kNone;
  const char* line = m_pData + start;
  const char* colon = static_cast<const char*>(memchr(line, ':', end - start));
  if (!colon) return;
  std::string_view name(line, size_t(colon - line));
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  char c = Lower(name.empty() ? 0 : name[0]);
  Field field = kNone;
  if (c == 'c' && name.size() > 8 && SameText(name.data(), "content-", 8)) {
    std::string_view rest = name.substr(8);
    if (SameName(rest, "type"))
      field = kContentType;
    else if (SameName(rest, "transfer-encoding"))
      field = kEncoding;
    else if (SameName(rest, "id"))
      field = kContentId;
    else if (SameName(rest, "description"))
      field = kDescription;
    else if (SameName(rest, "disposition"))
      field = kDisposition;
    else if (SameName(rest, "language"))
      field = kLanguage;
    else if (SameName(rest, "location"))
      field = kLocation;
    else if (SameName(rest, "md5"))
      field = kMd5;
  } else if (c == 'f' && SameName(name, "from")) {
    field = kFrom;
  }
  // The first field of each name counts.
  if (field == kNone || (m_Seen & field)) return;
  // m_Seen holds one bit for each field name met in this header. A second Content-Type finds its
  // bit set and returns above with m_Field at kNone, which also discards its folded lines. The
  // bits are cleared when a header ends and when a part starts.
  m_Seen |= field;
  m_Field = field;
  m_Value.assign(colon + 1, size_t(m_pData + end - (colon + 1)));
}

// Does nothing when no field is pending, so it may be called at every point where a field could
// end.
void ZRMailParser::FlushField() {
  if (m_Field == kNone) return;
  ZRMailItem* node = m_Frames.back().node;
  std::string value(Trim(m_Value));
  switch (m_Field) {
    case kContentType:
      ApplyContentType(node, value);
      break;
    case kEncoding:
      node->SetContentTransferEncoding(value.c_str());
      break;
    case kContentId:
      node->SetContentId(value.c_str());
      break;
    case kDescription:
      node->SetContentDescription(value.c_str());
      break;
    case kDisposition:
      // A filename here and a name in Content-Type both set the attachment name, so when a header
      // has both, the field that stands later makes the last call.
      ForEachParam(value, [&](std::string_view name, std::string_view v) {
        if (SameName(name, "filename")) node->SetAttachmentName(ParamValue(v).c_str());
      });
      node->SetDisposition(value);
      break;
    case kLanguage:
      node->SetLanguage(value);
      break;
    case kLocation:
      node->SetLocation(value);
      break;
    case kMd5:
      node->SetMd5(value);
      break;
    case kFrom: {
      // The first real mailbox becomes the sender; the markers that open and close a group are
      // passed over. A list without a mailbox leaves both values unset. An address without a host
      // is kept as its mailbox alone, without an "@".
      auto list = ZRImapEnvelope::ParseAddressList(value);
      for (const auto& a : list) {
        if (a.groupStart || a.groupEnd) continue;
        std::string email = a.host.empty() ? a.mailbox : a.mailbox + "@" + a.host;
        node->SetEmail(email.c_str());
        node->SetEmailName(a.name.c_str());
        break;
      }
      break;
    }
    default:
      break;
  }
  m_Field = kNone;
  m_Value.clear();
}

void ZRMailParser::ApplyContentType(ZRMailItem* node, std::string_view written) {
  // Comments are no part of the type or a value (RFC 2045 5.1):
  // "text/plain (plain); charset=us-ascii (7 bit)" is text/plain in
  // US-ASCII. The boundary alone is read as written: a sender's unquoted
  // boundary with parentheses still splits its parts; an unquoted one
  // ends at a blank (a token holds none), so a comment after it is no
  // part of it either.
  std::string clean =
      written.find('(') == std::string_view::npos ? std::string(written) : ZRMimeParameter::WithoutComments(written);
  std::string_view value = clean;
  size_t semi = value.find(';');
  std::string_view type = Trim(value.substr(0, semi));
  node->SetContentType(std::string(type).c_str());
  // The whole field value is kept, not just the type, because WriteParams reads the parameters
  // from it again when the structure is written.
  node->SetTypeField(clean);
  ForEachParam(written, [&](std::string_view name, std::string_view v) {
    if (SameName(name, "boundary")) {
      std::string b = ParamValue(v);
      // The raw value tells whether it was quoted, since ParamValue has already taken the quotes
      // off. An unquoted abc (x) is cut to abc, while a quoted "a b" keeps its inner blank.
      if (!Trim(v).empty() && Trim(v)[0] != '"') b = b.substr(0, b.find_first_of(" \t\r\n"));
      while (!b.empty() && IsBlank(b.back())) b.pop_back();
      // Trailing blanks are gone by now because MatchBoundary cuts them from each line before
      // comparing; a boundary that kept them could never match.
      node->SetBoundary(b.c_str());
    }
  });
  ForEachParam(value, [&](std::string_view name, std::string_view v) {
    if (SameName(name, "charset")) {
      node->SetCharSet(ParamValue(v).c_str());
    } else if (SameName(name, "name")) {
      node->SetAttachmentName(ParamValue(v).c_str());
    }
  });
}

// Called at the empty line after a header; it decides how the following lines are read. The node
// becomes a plain body, a multipart waiting for its first delimiter, or a message whose enclosed
// header comes next. The type, boundary and depth must be settled by now, so the last field has to
// be flushed first.
void ZRMailParser::EndHeader(size_t bodyStart, uint64_t bodyStartLine) {
  Frame& frame = m_Frames.back();
  ZRMailItem* node = frame.node;
  node->SetHeaderEnd(int64_t(bodyStart));
  node->SetBodyStart(int64_t(bodyStart));
  // Only a starting value: CloseTop sets the real end once it is known.
  node->SetBodyEnd(int64_t(bodyStart));
  frame.bodyStartLine = bodyStartLine;
  frame.state = State::Body;
  m_Seen = 0;
  // A part of a digest without a type is a message (RFC 2046 5.1.5).
  ZRMailItem* father = node->GetFather();
  // This must come before the tests on the type below, so that an untyped part of a digest is
  // opened like a declared message.
  if (!*node->GetContentType() && father && father->GetSpecialMime() &&
      strcasecmp(father->GetMediaSubtype().c_str(), "digest") == 0)
    node->SetContentType("message/rfc822");
  bool deeper = node->GetDepth() < kMaxDepth;
  // Without a boundary, or at the depth limit, a multipart stays in Body: its text is passed over
  // as one block and no child is made.
  if (node->GetSpecialMime() && *node->GetBoundary() && deeper) {
    frame.state = State::Preamble;
    frame.delimiter = node->GetBoundaryBeg();
    return;
  }
  if (!node->GetSpecialRfc822() || !deeper) return;
  if (m_bEmbeddedSeen) {
    // Flattened: the enclosed header becomes this part's header.
    node->SetAttachmentName("");
    // These values described the wrapper. If they stayed, an enclosed header lacking one of the
    // fields would seem to have the wrapper's value, for example its base64 encoding.
    node->SetBoundary("");
    node->SetContentType("");
    node->SetContentTransferEncoding("");
    node->SetHeaderStart(int64_t(bodyStart));
    // The same frame goes back to reading a header, so no node is added and the next empty line
    // brings control here again with the enclosed type.
    frame.state = State::Header;
    return;
  }
  if (m_Nodes.size() >= kMaxParts) return;
  ZRMailItem* enclosed = NewNode("Rfc822", node);
  enclosed->SetHeaderStart(int64_t(bodyStart));
  // The outer frame stays below in Body. It owns no boundary, so whatever closes the enclosed
  // message closes it as well, and its body spans that whole message. The push can move the
  // frames, so the reference frame is not used after it.
  m_Frames.push_back({enclosed, State::Header, 0, {}});
}

// Searches from the innermost frame outwards, so when two nested multiparts share a boundary the
// inner one gets the line. Frames in Epilogue are passed over: once closed, a multipart no longer
// reacts to its boundary.
int ZRMailParser::MatchBoundary(size_t start, size_t end, bool* close) const {
  const char* line = m_pData + start;
  size_t length = end - start;
  while (length > 0 && IsBlank(line[length - 1])) --length;
  for (int i = int(m_Frames.size()) - 1; i >= 0; --i) {
    const Frame& f = m_Frames[size_t(i)];
    if (f.state != State::Preamble && f.state != State::Parts) continue;
    size_t d = f.delimiter.size();
    // The lengths must agree exactly, so a boundary that merely begins another one does not match
    // it. With the delimiter --ab, the line --ab opens a part, --ab-- closes, and --abc is text.
    if (length == d && SameText(line, f.delimiter.data(), d)) {
      *close = false;
      return i;
    }
    if (length == d + 2 && line[d] == '-' && line[d + 1] == '-' && SameText(line, f.delimiter.data(), d)) {
      *close = true;
      return i;
    }
  }
  return -1;
}

// Fixes the end offsets and the line count of the top node, then pops it. A multipart that never
// saw its closing boundary ends here like any other node.
void ZRMailParser::CloseTop(size_t end, uint64_t endLine) {
  Frame& frame = m_Frames.back();
  ZRMailItem* node = frame.node;
  if (frame.state == State::Header) {
    // A part with nothing in it gives an end before its own start: after "--b" CR LF at offset 0
    // its header starts at 5, and a boundary line there gives end 3. The larger value, 5, keeps
    // the range empty instead of negative.
    int64_t at = std::max<int64_t>(int64_t(end), node->GetHeaderStart());
    node->SetHeaderEnd(at);
    node->SetBodyStart(at);
    node->SetBodyEnd(at);
    node->SetLines(0);
    m_Seen = 0;
  } else if (int64_t(end) <= node->GetBodyStart()) {
    // When a boundary follows the empty line directly, the line end taken away from the body is
    // really the header's, and end lies before the body start. The body is then empty with no
    // lines.
    node->SetBodyEnd(node->GetBodyStart());
    node->SetLines(0);
  } else {
    node->SetBodyEnd(int64_t(end));
    // Line ends are counted, not lines. A last line without a line end therefore adds nothing.
    node->SetLines(uint32_t(endLine - frame.bodyStartLine));
  }
  m_Frames.pop_back();
}

void ZRMailParser::OnBoundary(int frame, bool close, size_t lineStart, size_t lineEnd, uint64_t lineIndex) {
  // The line end before the boundary line belongs to it.
  size_t end = lineStart;
  // A bare LF is accepted as well as CR LF. At offset 0 there is nothing to take away.
  if (end > 0 && m_pData[end - 1] == '\n') {
    --end;
    if (end > 0 && m_pData[end - 1] == '\r') --end;
  }
  uint64_t endLine = lineIndex > 0 ? lineIndex - 1 : 0;
  while (int(m_Frames.size()) - 1 > frame) CloseTop(end, endLine);
  Frame& owner = m_Frames.back();
  if (close) {
    // The multipart stays open after its closing boundary, so the text that follows is still
    // inside its body range until an outer boundary or the end of the input closes it.
    owner.state = State::Epilogue;
    return;
  }
  owner.state = State::Parts;
  ZRMailItem* multipart = owner.node;
  // The item type only tells the first part from later ones; the links in the tree are the same
  // for both.
  ZRMailItem* part = NewNode(multipart->GetChild() ? "Next" : "Child", multipart);
  part->SetHeaderStart(int64_t(lineEnd));
  m_Frames.push_back({part, State::Header, 0, {}});
  m_Seen = 0;
}

// --- sections ---------------------------------------------------------------------------

namespace {

// These two tests ask for a child as well as the type, so a container that was left unsplit counts
// as a leaf in numbering, lookup and output alike.
bool Expanded(const ZRMailItem* n) { return n->GetChild() && n->GetSpecialMime(); }
bool Enclosing(const ZRMailItem* n) { return n->GetChild() && n->GetSpecialRfc822(); }
// A multipart that was split and held no part at all (its boundary never
// came): one empty text/plain part stands for it, as other servers write
// it (RFC 2046 5.1.1 wants one at least), and every numbered section of
// it is empty, so its structure and its sections tell the same. One that
// was not split (no boundary, nested too deep) stays a leaf of plain text.
bool EmptyMultipart(const ZRMailItem* n) {
  return !n->GetChild() && n->GetSpecialMime() && *n->GetBoundary() && n->GetDepth() < ZRMailParser::kMaxDepth;
}

}  // namespace

void ZRMailParser::SetSections() {
  // Containers to number: a message or multipart and the prefix of its parts.
  std::vector<std::pair<ZRMailItem*, std::string>> work;
  // A multipart root has no number of its own and its parts are 1, 2 and so on. Any other root is
  // section 1 itself, and a message enclosed in it is numbered below "1.".
  if (Expanded(m_pRoot)) {
    work.emplace_back(m_pRoot, "");
  } else {
    m_pRoot->SetHeadSection("1");
    m_pRoot->SetTextSection("1");
    if (Enclosing(m_pRoot)) work.emplace_back(m_pRoot, "1.");
  }
  while (!work.empty()) {
    auto [container, prefix] = std::move(work.back());
    work.pop_back();
    if (Enclosing(container)) {
      ZRMailItem* enclosed = container->GetChild();
      // The prefix ends in a dot, which is cut off here: "3." gives 3.HEADER and 3.TEXT. It cannot
      // be empty, as the empty prefix is given only to a multipart root.
      std::string base = prefix.substr(0, prefix.size() - 1);
      enclosed->SetHeadSection((base + ".HEADER").c_str());
      enclosed->SetTextSection((base + ".TEXT").c_str());
      // An enclosed multipart adds no level: its parts continue with the same prefix, so they are
      // 3.1 and 3.2.
      if (Expanded(enclosed)) work.emplace_back(enclosed, prefix);
      continue;
    }
    int n = 0;
    for (ZRMailItem* part = container->GetChild(); part; part = part->GetNext()) {
      std::string name = prefix + std::to_string(++n);
      part->SetHeadSection(name.c_str());
      part->SetTextSection(name.c_str());
      if (Expanded(part) || Enclosing(part)) work.emplace_back(part, name + ".");
    }
  }
}

// Walks the numbers from left to right. container is where the next number is looked up and chosen
// is the node the last one named. For 3.1, with a third part enclosing a multipart, 3 chooses that
// part, then container becomes the enclosed message and 1 its first part. Names are ignored here;
// the tree alone decides.
bool ZRMailParser::Select(const char* section, Selection* sel) const {
  const char* s = section ? section : "";
  const ZRMailItem* container = m_pRoot;
  const ZRMailItem* chosen = nullptr;
  bool asBody = false;
  while (*s >= '0' && *s <= '9') {
    uint64_t n = 0;
    while (*s >= '0' && *s <= '9') {
      n = n * 10 + uint64_t(*s++ - '0');
      // Checked after each digit, so a long run of digits ends here well before n could overflow.
      if (n > kMaxParts) return false;
    }
    if (n == 0) return false;
    if (chosen) {
      if (Expanded(chosen) && !asBody) {
        // Going down depends on what the previous number named: into the parts of a multipart, or
        // below into the enclosed message.
        container = chosen;
      } else if (Enclosing(chosen)) {
        container = chosen->GetChild();
      } else if (!asBody && n == 1 && !EmptyMultipart(chosen)) {
        // A part that is no multipart answers the number 1 below it
        // with itself (RFC 3501 6.4.5), once.
        asBody = true;
        if (*s != '.') break;
        if (*++s == 0) return false;  // a trailing dot
        continue;
      } else {
        return false;
      }
    }
    // Its structure shows one empty part, but no node stands for that part, so every number below
    // it fails.
    if (EmptyMultipart(container)) return false;
    if (Expanded(container)) {
      chosen = container->GetChild();
      for (uint64_t i = 1; chosen && i < n; ++i) chosen = chosen->GetNext();
      if (!chosen) return false;
      asBody = false;
    } else {
      // A container that is not multipart has only the number 1, its own body. This covers both a
      // simple root and an enclosed simple message, as in 3.1.
      if (n != 1) return false;
      chosen = container;
      asBody = true;
    }
    if (*s != '.') break;
    if (*++s == 0) return false;  // a trailing dot
  }
  sel->node = chosen ? chosen : m_pRoot;
  sel->asBody = asBody;
  if (!*s) {
    sel->suffix = Selection::kWhole;
  } else if (strcasecmp(s, "HEADER") == 0) {
    sel->suffix = Selection::kHeader;
  } else if (strcasecmp(s, "TEXT") == 0) {
    sel->suffix = Selection::kText;
  } else if (strcasecmp(s, "MIME") == 0 && chosen) {
    // MIME needs a part path before it, while HEADER and TEXT may stand alone and then mean the
    // root.
    sel->suffix = Selection::kMime;
  } else {
    return false;
  }
  // HEADER and TEXT after a part path need an enclosed message.
  if (chosen && (sel->suffix == Selection::kHeader || sel->suffix == Selection::kText)) {
    if (!Enclosing(chosen)) return false;
    sel->node = chosen->GetChild();
  }
  return true;
}

// Gives offsets into the bytes GetData returns, end exclusive. On failure neither output is
// written.
bool ZRMailParser::SectionRange(const char* section, int64_t* start, int64_t* end) const {
  Selection sel;
  if (!Select(section, &sel)) return false;
  const ZRMailItem* n = sel.node;
  int64_t s = 0, e = int64_t(m_Size);
  switch (sel.suffix) {
    case Selection::kWhole:
      // The empty section is the whole message with its header, but a named part means its body
      // alone. asBody separates "1" of a message that is not multipart from "", since both choose
      // the root.
      if (n != m_pRoot || sel.asBody) {
        s = n->GetBodyStart();
        e = n->GetBodyEnd();
      }
      break;
    case Selection::kHeader:
      s = n->GetHeaderStart();
      e = n->GetHeaderEnd();
      break;
    case Selection::kText:
      s = n->GetBodyStart();
      e = n->GetBodyEnd();
      break;
    case Selection::kMime:
      s = n->GetHeaderStart();
      e = n->GetHeaderEnd();
      break;
  }
  // Either pointer may be null when the caller needs only the other offset.
  if (start) *start = s;
  if (end) *end = e;
  return true;
}

ZRMailItem* ZRMailParser::FetchSection(const char* section) {
  Selection sel;
  if (!Select(section, &sel)) return nullptr;
  // The node is an element of this parser's own m_Nodes, which is not const here, so taking the
  // const away is allowed.
  return const_cast<ZRMailItem*>(sel.node);
}

ZRMailItem* ZRMailParser::FetchSection(ZRFile& file, const char* section) {
  // The result of the parse is not looked at: a file that could not be read leaves a bare root, so
  // the empty section still finds a node.
  Parse(file);
  return FetchSection(section);
}

// --- BODYSTRUCTURE --------------------------------------------------------------------------

void ZRMailParser::WriteParams(std::string_view fieldValue, bool text) {
  // As the message has them: a client decodes RFC 2231 and RFC 2047 values
  // itself and needs their charset and language.
  std::vector<ZRMimeParameter::Raw> params = ZRMimeParameter::AsWritten(fieldValue);
  // A text part without a charset is US-ASCII (RFC 2045 5.2).
  bool charset = std::any_of(params.begin(), params.end(),
                             [](const auto& p) { return strcasecmp(p.name.c_str(), "charset") == 0; });
  // A text part never gets NIL here, since the default charset below gives it at least one
  // parameter.
  if (params.empty() && !text) {
    m_Structure += "NIL";
    return;
  }
  m_Structure += '(';
  bool first = true;
  for (const ZRMimeParameter::Raw& p : params) {
    if (!first) m_Structure += ' ';
    first = false;
    ZRImapString::Append(m_Structure, p.name);
    m_Structure += ' ';
    ZRImapString::Append(m_Structure, p.value);
  }
  // After the written ones, as other servers put it.
  if (text && !charset) m_Structure += first ? "\"charset\" \"us-ascii\"" : " \"charset\" \"us-ascii\"";
  m_Structure += ')';
}

void ZRMailParser::WriteDisposition(const ZRMailItem* node) {
  // body-fld-dsp: the disposition type and its own parameters.
  const std::string& disposition = node->GetDisposition();
  // Without a ';' find gives npos and the whole value is the type. The value attachment;
  // filename=a.txt becomes ("attachment" ("filename" "a.txt")), the inner list coming from
  // WriteParams over the same value.
  std::string_view type = Trim(std::string_view(disposition).substr(0, disposition.find(';')));
  if (type.empty()) {
    m_Structure += "NIL";
  } else {
    m_Structure += '(';
    ZRImapString::Append(m_Structure, type);
    m_Structure += ' ';
    WriteParams(disposition, false);
    m_Structure += ')';
  }
  // body-fld-lang: one tag as a string, several as a list.
  m_Structure += ' ';
  std::vector<std::string> tags;
  for (std::string_view rest = node->GetLanguage(); !rest.empty();) {
    size_t comma = rest.find(',');
    std::string_view tag = Trim(rest.substr(0, comma));
    // Empty entries are skipped, so "en, , fr" gives a list of two and a value of commas alone
    // gives NIL.
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (tags.empty()) {
    m_Structure += "NIL";
  } else if (tags.size() == 1) {
    ZRImapString::Append(m_Structure, tags[0]);
  } else {
    m_Structure += '(';
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i) m_Structure += ' ';
      ZRImapString::Append(m_Structure, tags[i]);
    }
    m_Structure += ')';
  }
  // body-fld-loc.
  m_Structure += ' ';
  ZRImapString::AppendNonEmpty(m_Structure, node->GetLocation());
}

// Writes the run of fields that leaves and enclosed messages share, from parameters to size,
// without a blank before or after. Callers add what comes next: the line count for text, the
// envelope for a message.
void ZRMailParser::WriteFields(const ZRMailItem* node, bool text, bool asText) {
  // A part written as text/plain in place of what it is keeps no
  // parameters of its own type.
  WriteParams(asText ? std::string_view() : std::string_view(node->GetTypeField()), text);
  m_Structure += ' ';
  // The Has test keeps a field that was absent apart from one that was present but empty.
  ZRImapString::AppendN(m_Structure, node->HasContentId() ? node->GetContentId() : nullptr);
  m_Structure += ' ';
  ZRImapString::AppendN(m_Structure, node->HasContentDescription() ? node->GetContentDescription() : nullptr);
  m_Structure += ' ';
  ZRImapString::Append(m_Structure,
                       *node->GetContentTransferEncoding() ? node->GetContentTransferEncoding() : "7bit");
  m_Structure += ' ';
  // Octets as they stand in the message, still encoded: for base64 it is the encoded length, not
  // that of the attachment.
  m_Structure += std::to_string(node->GetBodyEnd() - node->GetBodyStart());
}

void ZRMailParser::WriteLeaf(const ZRMailItem* node, bool asText, bool extensions) {
  std::string type = asText ? std::string() : node->GetMediaType();
  std::string subtype = asText ? std::string() : node->GetMediaSubtype();
  // Type and subtype are replaced together, so a subtype without a type is not carried over.
  // asText comes here as well, because it left both empty.
  if (type.empty()) {
    type = "text";
    subtype = "plain";
  }
  bool text = strcasecmp(type.c_str(), "text") == 0;
  m_Structure += '(';
  ZRImapString::Append(m_Structure, type);
  m_Structure += ' ';
  ZRImapString::Append(m_Structure, subtype);
  m_Structure += ' ';
  WriteFields(node, text, asText);
  if (text) {
    m_Structure += ' ';
    m_Structure += std::to_string(node->GetLines());
  }
  if (extensions) {
    // body-ext-1part: md5, disposition, language, location.
    m_Structure += ' ';
    ZRImapString::AppendNonEmpty(m_Structure, node->GetMd5());
    m_Structure += ' ';
    WriteDisposition(node);
  }
  m_Structure += ')';
}

// Walks the tree with its own stack. A container stays on it while its children are written and is
// met again after each one; started keeps its opening text from being written twice. A multipart
// of two texts comes out as (("text" ...)("text" ...) "mixed"), with no blank between the parts.
void ZRMailParser::WriteStructure(bool extensions) {
  struct Step {
    const ZRMailItem* node;
    const ZRMailItem* next;  // the next child to write (multipart)
    bool started;
  };
  std::vector<Step> stack{{m_pRoot, nullptr, false}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const ZRMailItem* node = step.node;
    if (Expanded(node)) {
      if (!step.started) {
        step.started = true;
        step.next = node->GetChild();
        m_Structure += '(';
      }
      if (step.next) {
        const ZRMailItem* child = step.next;
        // The next child is stored before the push, because the push can move the stack and leave
        // step dangling.
        step.next = child->GetNext();
        stack.push_back({child, nullptr, false});
        continue;
      }
      m_Structure += ' ';
      ZRImapString::Append(m_Structure, node->GetMediaSubtype());
      if (extensions) {
        // body-ext-mpart: parameters, disposition, language, location.
        m_Structure += ' ';
        WriteParams(node->GetTypeField(), false);
        m_Structure += ' ';
        WriteDisposition(node);
      }
      m_Structure += ')';
      stack.pop_back();
    } else if (Enclosing(node)) {
      if (!step.started) {
        // The first visit writes everything up to the envelope and pushes the enclosed message;
        // the second, after its structure is written, adds the line count and the closing
        // parenthesis.
        step.started = true;
        const ZRMailItem* enclosed = node->GetChild();
        m_Structure += '(';
        ZRImapString::Append(m_Structure, node->GetMediaType());
        m_Structure += ' ';
        ZRImapString::Append(m_Structure, node->GetMediaSubtype());
        m_Structure += ' ';
        WriteFields(node, false, false);
        m_Structure += ' ';
        int64_t hs = enclosed->GetHeaderStart(), he = enclosed->GetHeaderEnd();
        // The envelope is made from the raw header bytes of the enclosed message, so the parsed
        // bytes must still be there when the structure is asked for, not only during Parse.
        ZRImapEnvelope::Append(m_Structure, std::string_view(m_pData + hs, size_t(he - hs)));
        m_Structure += ' ';
        stack.push_back({enclosed, nullptr, false});
        continue;
      }
      m_Structure += ' ';
      m_Structure += std::to_string(node->GetLines());
      if (extensions) {
        m_Structure += ' ';
        ZRImapString::AppendNonEmpty(m_Structure, node->GetMd5());
        m_Structure += ' ';
        WriteDisposition(node);
      }
      m_Structure += ')';
      stack.pop_back();
    } else if (EmptyMultipart(node)) {
      m_Structure += extensions ? "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL NIL NIL NIL) "
                                : "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0) ";
      ZRImapString::Append(m_Structure, node->GetMediaSubtype());
      if (extensions) {
        m_Structure += ' ';
        WriteParams(node->GetTypeField(), false);
        m_Structure += ' ';
        WriteDisposition(node);
      }
      m_Structure += ')';
      stack.pop_back();
    } else {
      // A multipart not split, or a message not opened: plain text.
      WriteLeaf(node, node->GetSpecial(), extensions);
      stack.pop_back();
    }
  }
}

// Body and BodyStructure write into the same string, so a pointer from one is no longer valid
// after a call of the other. The text is built anew on each call.
const char* ZRMailParser::BodyStructure() {
  m_Structure.clear();
  WriteStructure(true);
  return m_Structure.c_str();
}

const char* ZRMailParser::Body() {
  m_Structure.clear();
  WriteStructure(false);
  return m_Structure.c_str();
}

const char* ZRMailParser::BodyStructure(ZRFile& file) {
  Parse(file);
  return BodyStructure();
}

namespace {

// One item of a BODYSTRUCTURE text from at: its end (after the item).
size_t ItemEnd(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  char c = s[at];
  if (c == '"') {
    for (size_t i = at + 1; i < s.size(); ++i) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // item.
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    return s.size();
  }
  if (c == '{') {
    size_t close = s.find('}', at);
    if (close == std::string_view::npos) return s.size();
    size_t n = size_t(strtoull(std::string(s.substr(at + 1, close - at - 1)).c_str(), nullptr, 10));
    // For {3} CR LF abc at offset 0 the closing brace is at 2, and 2 + 3 + 3 gives 8, the offset
    // just after abc. A count beyond the text is cut to its end.
    return std::min(s.size(), close + 3 + n);  // "}" CR LF and the bytes
  }
  if (c == '(') {
    int depth = 0;
    for (size_t i = at; i < s.size();) {
      // Strings and literals are jumped over whole, so a parenthesis inside one does not disturb
      // the depth. Such an item holds no others, so this call goes no deeper.
      if (s[i] == '"' || s[i] == '{') {
        i = ItemEnd(s, i);
        continue;
      }
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) return i + 1;
      ++i;
    }
    return s.size();
  }
  size_t end = at;
  while (end < s.size() && s[end] != ' ' && s[end] != ')' && s[end] != '(') ++end;
  return end;
}

// The items of a list text "( ... )": their [begin, end) spans.
std::vector<std::pair<size_t, size_t>> Items(std::string_view list) {
  std::vector<std::pair<size_t, size_t>> items;
  // Starts after the opening parenthesis. Blanks and ')' never reach ItemEnd from here, so each
  // call moves forward and the loop ends.
  for (size_t at = 1; at < list.size() && list[at] != ')';) {
    if (list[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = ItemEnd(list, at);
    items.emplace_back(at, end);
    at = end;
  }
  return items;
}

std::string Strip(std::string_view body) {
  std::vector<std::pair<size_t, size_t>> items = Items(body);
  auto text = [&](size_t i) { return body.substr(items[i].first, items[i].second - items[i].first); };
  std::string out = "(";
  // Only a multipart begins with a list, its first part; a single part begins with its type as a
  // string.
  if (!items.empty() && body[items[0].first] == '(') {
    // Multipart: the parts (no blank between them), then the subtype.
    size_t i = 0;
    for (; i < items.size() && body[items[i].first] == '('; ++i) out += Strip(text(i));
    if (i < items.size()) out += " " + std::string(text(i));
    return out + ")";
  }
  // One part: type to size, then lines for text, envelope, body and lines
  // for message/rfc822.
  size_t keep = 7;
  if (items.size() >= 2) {
    std::string type(text(0)), subtype(text(1));
    if (strcasecmp(type.c_str(), "\"text\"") == 0) keep = 8;
    if (strcasecmp(type.c_str(), "\"message\"") == 0 && strcasecmp(subtype.c_str(), "\"rfc822\"") == 0) keep = 10;
  }
  for (size_t i = 0; i < items.size() && i < keep; ++i) {
    if (i) out += ' ';
    // Item 8 of a message, counted from 0, is the enclosed structure, which carries extension data
    // of its own and is stripped in turn. The envelope at 7 is copied as it is.
    out += keep == 10 && i == 8 ? Strip(text(i)) : std::string(text(i));
  }
  return out + ")";
}

}  // namespace

std::string ZRMailParser::WithoutExtensions(std::string_view structure) {
  // A text that is not a list, such as an empty one, comes back unchanged.
  if (structure.empty() || structure[0] != '(') return std::string(structure);
  return Strip(structure);
}

// --- diagnostics ---------------------------------------------------------------------------

void ZRMailParser::Dump(FILE* out) const {
  if (!out) return;
  for (const ZRMailItem* n = m_pRoot; n;) {
    // Used as the width of an empty string in each line below, which prints that many blanks.
    int indent = n->GetDepth() * 4;
    fprintf(out, "%*sItem Type      : %s\n", indent, "", n->GetItemType());
    fprintf(out, "%*sSections       : %s / %s\n", indent, "", n->GetHeadSection(), n->GetTextSection());
    fprintf(out, "%*sContent Type   : %s\n", indent, "", n->GetContentType());
    fprintf(out, "%*sCharset        : %s\n", indent, "", n->GetCharSet());
    fprintf(out, "%*sEncoding       : %s\n", indent, "", n->GetContentTransferEncoding());
    fprintf(out, "%*sName           : %s\n", indent, "", n->GetAttachmentName());
    fprintf(out, "%*sBoundary       : %s\n", indent, "", n->GetBoundary());
    fprintf(out, "%*sHeader         : %lld - %lld\n", indent, "", static_cast<long long>(n->GetHeaderStart()),
            static_cast<long long>(n->GetHeaderEnd()));
    fprintf(out, "%*sBody           : %lld - %lld, %u lines\n", indent, "",
            static_cast<long long>(n->GetBodyStart()), static_cast<long long>(n->GetBodyEnd()), n->GetLines());
    // Pre-order walk without recursion.
    if (n->GetChild()) {
      n = n->GetChild();
      continue;
    }
    while (n && !n->GetNext()) n = n->GetFather();
    // The climb above stopped at the nearest node with a later sibling, or ran out past the root,
    // and then n is null and the walk ends.
    if (n) n = n->GetNext();
  }
}
