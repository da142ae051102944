// IMAP FETCH and UID FETCH, and what the message commands share: message
// sets resolved against the snapshot, the message files found by stem,
// INTERNALDATE and the flag report (see ZRThreadImap.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include <memory>
#include <string_view>

#include "ZRAppendFile.h"
#include "ZRGlobalSmtp.h"
#include "ZRImapFetchItems.h"
#include "ZRImapMessageSet.h"
#include "ZRMailParser.h"
#include "ZRStoredMessage.h"
#include "ZRThreadImap.h"

namespace {

// The offset in seconds east of UTC that INTERNALDATE names for an instant:
// 0 for a "Time Zone" of UTC or GMT, the offset itself for a numeric one
// ("+0200"), else the machine's offset at that instant.
int64_t ZoneOffset(int64_t seconds) {
  std::string setting = ZRGlobalSmtp::GetInstance()->m_TimeZone;
  const char* zone = setting.c_str();
  while (*zone == ' ') ++zone;
  if (strncasecmp(zone, "UTC", 3) == 0 || strncasecmp(zone, "GMT", 3) == 0) return 0;
  if ((zone[0] == '+' || zone[0] == '-') && isdigit((unsigned char)zone[1]) && isdigit((unsigned char)zone[2]) &&
      isdigit((unsigned char)zone[3]) && isdigit((unsigned char)zone[4])) {
    int64_t minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[3] - '0') * 10 + (zone[4] - '0');
    return (zone[0] == '-' ? -60 : 60) * minutes;
  }
  time_t t = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

char* zrimap::WithoutNul(char* data, size_t size) {
  for (char* at = data; (at = static_cast<char*>(memchr(at, 0, size_t(data + size - at)))) != nullptr;) *at++ = '\x80';
  return data;
}

namespace zrimapfetch {

constexpr size_t kChunk = 64 * 1024;
// Messages whose kept facts are looked up (and, where none are kept,
// learnt over the cores) at once.
constexpr size_t kFactsBatch = 1024;
// The untagged lines of one answer the transcript shows whole; the rest
// stand as one line with their count and size, so a bulk FETCH leaves a
// record of the dialogue, not a copy of the mailbox's headers.
constexpr size_t kShownLines = 20;

// A response collected in memory and written in blocks of about kChunk
// bytes, so a large literal never sits whole in memory. The transcript
// gets the response with each literal's bytes replaced by one line with
// its size.
class Output {
 public:
  explicit Output(ZRThreadImap& session) : m_Session(session) {}
  std::string& Text() { return m_Text; }
  // "{n}" CR LF of a literal whose n bytes follow (LiteralBytes).
  void BeginLiteral(uint64_t n) {
    m_Text += "{" + std::to_string(n) + "}\r\n";
    m_Marker = n ? "[" + std::to_string(n) + " bytes of message text]\r\n" : "";
  }
  // A message that came by another road may hold a NUL: it is sent as
  // 0x80 too.
  void LiteralBytes(std::string_view bytes) {
    m_Cuts.push_back({m_Text.size(), m_Text.size() + bytes.size(), std::move(m_Marker)});
    m_Marker.clear();
    size_t at = m_Text.size();
    m_Text.append(bytes);
    zrimap::WithoutNul(m_Text.data() + at, bytes.size());
  }
  ~Output() { LogLeftOut(); }
  // The client has the bytes before the transcript gets its lines.
  bool Flush() {
    if (m_Text.empty()) return true;
    bool ok = m_Session.WriteBlock(m_Text.data(), int(m_Text.size())) == int(m_Text.size());
    Log();
    m_Text.clear();
    return ok;
  }
  bool Spill() { return m_Text.size() < kChunk || Flush(); }
  // The line that stands for the untagged lines the transcript left out.
  void LogLeftOut() {
    if (m_LeftOutLines == 0) return;
    char line[128];
    snprintf(line, sizeof line, "[%llu more FETCH lines, %llu bytes, left out of the transcript]\n",
             static_cast<unsigned long long>(m_LeftOutLines), static_cast<unsigned long long>(m_LeftOutBytes));
    m_Session.WriteBlockToLog(line, strlen(line));
    m_LeftOutLines = m_LeftOutBytes = 0;
  }

 private:
  struct Cut {
    size_t start, end;
    std::string marker;
  };
  void Log() {
    if (!m_Session.IsTranscriptOpen()) {
      m_Cuts.clear();
      return;
    }
    if (m_ShownLines >= kShownLines && !m_bInLine) {
      // Every line shown that may be: the rest only counted, each
      // literal as its size line.
      size_t at = 0;
      for (const Cut& cut : m_Cuts) {
        m_LeftOutLines += size_t(std::count(m_Text.begin() + long(at), m_Text.begin() + long(cut.start), '\n'));
        m_LeftOutBytes += cut.start - at + cut.marker.size();
        if (!cut.marker.empty()) ++m_LeftOutLines;
        at = cut.end;
      }
      m_LeftOutLines += size_t(std::count(m_Text.begin() + long(at), m_Text.end(), '\n'));
      m_LeftOutBytes += m_Text.size() - at;
      m_Cuts.clear();
      return;
    }
    size_t at = 0;
    std::string shown;
    for (const Cut& cut : m_Cuts) {
      shown.append(m_Text, at, cut.start - at);
      shown += cut.marker;
      at = cut.end;
    }
    shown.append(m_Text, at, std::string::npos);
    m_Cuts.clear();
    // The first kShownLines lines whole (a line cut by the chunk's end
    // goes on whole), the rest counted.
    size_t keep = 0;
    while (keep < shown.size() && (m_ShownLines < kShownLines || m_bInLine)) {
      size_t eol = shown.find('\n', keep);
      if (eol == std::string::npos) {
        keep = shown.size();
        m_bInLine = true;
        break;
      }
      keep = eol + 1;
      ++m_ShownLines;
      m_bInLine = false;
    }
    if (keep > 0) m_Session.WriteBlockToLog(shown.data(), keep);
    m_LeftOutLines += size_t(std::count(shown.begin() + long(keep), shown.end(), '\n'));
    m_LeftOutBytes += shown.size() - keep;
  }

  ZRThreadImap& m_Session;
  std::string m_Text;
  std::vector<Cut> m_Cuts;  // literal bytes in m_Text
  std::string m_Marker;     // the size line of the literal begun
  size_t m_ShownLines = 0;  // lines of this answer the transcript showed
  bool m_bInLine = false;   // the transcript showed part of a line
  uint64_t m_LeftOutLines = 0;
  uint64_t m_LeftOutBytes = 0;
};

// One message file opened for a FETCH (ZRStoredMessage: read once, in
// the form it is sent in), and its MIME tree when an item needs the parts.
class MessageFile {
 public:
  // known: the kept facts of the message, whose wire size spares a large
  // file its count of bare line ends.
  bool Open(const std::string& path, const ZRFolderState::FactsView* known) {
    if (!m_Stored.Open(path)) return false;
    if (known && (known->known & ZRFolderState::Facts::kWire) && (known->known & ZRFolderState::Facts::kSize) &&
        known->size == m_Stored.FileSize())
      m_Stored.KnowWireSize(known->wire);
    return true;
  }
  ZRStoredMessage& Stored() { return m_Stored; }
  // The octets of the whole message as sent.
  int64_t Size() { return m_Stored.WireSize(); }
  // The message's own header, through its blank line.
  std::string_view Header() { return m_Stored.Header(); }

  ZRMailParser& Parser() {
    if (!m_pParser) {
      std::string_view whole = m_Stored.Whole();
      m_pParser = std::make_unique<ZRMailParser>();
      m_pParser->Parse(whole.data(), whole.size());
    }
    return *m_pParser;
  }

  // Appends the octets [start, end) as a literal ("{n}" CR LF and the
  // octets), writing out as it goes; false when a write failed.
  bool AppendLiteral(Output& out, int64_t start, int64_t end) {
    if (end < start) end = start;
    out.BeginLiteral(uint64_t(end - start));
    return m_Stored.Pieces(start, end,
                           [&out](std::string_view piece) {
                             out.LiteralBytes(piece);
                             return out.Spill();
                           }) &&
           out.Spill();
  }

 private:
  ZRStoredMessage m_Stored;
  std::unique_ptr<ZRMailParser> m_pParser;
};

// The byte window of an item's partial "<origin.length>" over [start, end).
void PartialWindow(const ZRImapFetchItem& item, int64_t* start, int64_t* end) {
  if (!item.partial) return;
  int64_t from = std::min<int64_t>(*start + int64_t(item.origin), *end);
  *end = std::min<int64_t>(from + int64_t(item.length), *end);
  *start = from;
}

// The text of a FETCH's item argument: an atom, or a list of atoms in
// parentheses; "" when it is neither.
std::string ItemsText(const ZRImapArg& arg) {
  if (arg.kind == ZRImapArg::Kind::kAtom) return arg.text;
  if (arg.kind != ZRImapArg::Kind::kList) return {};
  std::string text = "(";
  for (const ZRImapArg& item : arg.list) {
    if (item.kind != ZRImapArg::Kind::kAtom) return {};
    if (text.size() > 1) text += ' ';
    text += item.text;
  }
  return text + ")";
}

// HEADER.FIELDS(.NOT) of a header (the message's own or a part's) as a
// literal, after the item's name (null: written already). False when a
// write failed.
bool FieldsLiteral(std::string_view header, const ZRImapFetchItem& item, Output& out, const std::string* name) {
  if (name) {
    out.Text() += *name;
    out.Text() += ' ';
  }
  std::string chosen = ZRImapFilterFields(header, item.fields, item.text == ZRImapFetchItem::Text::kHeaderFieldsNot);
  int64_t from = 0, to = int64_t(chosen.size());
  PartialWindow(item, &from, &to);
  out.BeginLiteral(uint64_t(to - from));
  out.LiteralBytes(std::string_view(chosen).substr(size_t(from), size_t(to - from)));
  return out.Spill();
}

// True for an item the kept header fields answer: HEADER.FIELDS of the
// message's own header naming only kept fields.
bool FromKeptFields(const ZRImapFetchItem& item) {
  return item.kind == ZRImapFetchItem::Kind::kSection && item.part.empty() &&
         item.text == ZRImapFetchItem::Text::kHeaderFields && ZRImapKeptFieldsCover(item.fields);
}

// A section (BODY[...], RFC822, RFC822.HEADER, RFC822.TEXT) as a literal
// of the file's bytes: the file, its header or text found without the MIME
// tree, parts from the parser's offsets, selected fields whole; a section
// that names no part is empty. False when a write failed.
bool BodySection(MessageFile& file, const ZRImapFetchItem& item, Output& out) {
  using T = ZRImapFetchItem::Text;
  std::string& text = out.Text();
  text += item.ResponseName() + " ";
  std::string section = item.RangeSection();
  int64_t start = 0, end = file.Size();
  bool found = true;
  if (item.NeedsParts() || item.text == T::kMime) {
    found = file.Parser().SectionRange(section.c_str(), &start, &end);
    if (!found) start = end = 0;
  } else if (section == "HEADER") {
    end = int64_t(file.Header().size());
  } else if (section == "TEXT") {
    start = int64_t(file.Header().size());
  }
  bool fields = item.kind == ZRImapFetchItem::Kind::kSection &&
                (item.text == T::kHeaderFields || item.text == T::kHeaderFieldsNot);
  // A header that is not there (a part that is no message, or none at
  // all) has no fields either: empty, as its HEADER is, not the blank
  // line that ends a header.
  if (!fields || !found) {
    PartialWindow(item, &start, &end);
    return file.AppendLiteral(out, start, end);
  }
  std::string_view header;
  if (end > start)
    header = item.part.empty() ? file.Header() : file.Parser().GetData().substr(size_t(start), size_t(end - start));
  return FieldsLiteral(header, item, out, nullptr);
}

}  // namespace zrimapfetch

using namespace zrimapfetch;

struct ZRThreadImap::FetchState {
  explicit FetchState(ZRThreadImap& session) : out(session) {}
  Output out;
  std::vector<ZRImapFetchItem> items;
  // Per item, worked out once for the whole command: its name in the
  // answer, and whether the kept header fields answer it.
  std::vector<std::string> names;
  std::vector<char> fromKept;
  bool uid = false;
  bool setSeen = false;   // an item sets \Seen and the mailbox may change
  bool needFile = false;  // an item reads the file's bytes
  unsigned facts = 0;     // the kept facts the items use (ZRFolderState::Facts)
  bool gone = false;      // a message asked for was removed meanwhile
};

bool ZRThreadImap::ResolveSet(const ZRImapArg* arg, bool uid, std::vector<size_t>* positions,
                              const char** error) const {
  ZRImapMessageSet set;
  if (!arg || arg->kind != ZRImapArg::Kind::kAtom || !set.Parse(arg->text)) {
    *error = "Invalid message set";
    return false;
  }
  if (!set.Resolve(m_Snapshot.All(), uid, positions)) {
    *error = "Message number out of range";
    return false;
  }
  return true;
}

std::string ZRThreadImap::MessagePath(size_t position) {
  if (position >= m_Snapshot.size()) return {};
  const ZRMailStore::Item& known = m_Snapshot[position];
  if (known.bits & ZRImapSnapshot::kGone) return {};
  std::string path = m_Selected + "/" + known.Name().str();
  if (zr::sys::FileExists(path)) return path;
  // Renamed meanwhile: the folder's present state names it (no look
  // through the whole folder), else the folder is asked.
  std::string name;
  if (ZRFolderState::ViewPtr view = ZRFolderState::Current(m_Selected)) {
    auto it = std::lower_bound(view->messages.begin(), view->messages.end(), known.uid,
                               [](const ZRMailStore::Item& m, int64_t uid) { return m.uid < uid; });
    if (it != view->messages.end() && it->SameStem(known) && zr::sys::FileExists(m_Selected + "/" + it->Name().str()))
      name = it->Name().str();
  }
  if (name.empty()) name = ZRMailStore::FindMessage(m_Selected, known.Stem());
  if (name.empty()) return {};
  ZRMailStore::Item::FromName(name, &m_Snapshot.Edit(position));
  return m_Selected + "/" + name;
}

uint64_t ZRThreadImap::MessageSize(size_t position) {
  if (position >= m_Snapshot.size()) return 0;
  using F = ZRFolderState::Facts;
  // Kept with the folder's state once asked: the octets the message is
  // sent as, as RFC822.SIZE tells them.
  ZRFolderState::Facts facts;
  if (ZRFolderState::GetFacts(m_Selected, m_Snapshot[position], &facts) && (facts.known & F::kWire))
    return uint64_t(facts.wire);
  std::string path = MessagePath(position);
  ZRStoredMessage file;
  if (path.empty() || !file.Open(path)) return 0;
  facts = ZRFolderState::Facts();
  ZRLearnFacts(file, F::kWire, &facts);
  ZRFolderState::PutFacts(m_Selected, m_Snapshot[position], facts);
  return uint64_t(facts.wire);
}

int64_t ZRThreadImap::InternalDateLocal(int64_t mtime) const { return mtime + ZoneOffset(mtime); }

std::string ZRThreadImap::InternalDateText(int64_t mtime) const {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t offset = ZoneOffset(mtime);
  time_t shifted = time_t(mtime + offset);
  struct tm t {};
  gmtime_r(&shifted, &t);
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", t.tm_mday, kMonths[t.tm_mon % 12],
           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', int(minutes / 60),
           int(minutes % 60));
  return text;
}

bool ZRThreadImap::UidFetchFlags(size_t number, const ZRMailStore::Item& message, bool uid) {
  if (uid)
    return WriteResponseLogLine("* %zu FETCH (FLAGS (%s) UID %lld)\r\n", number,
                                ZRMailStore::FlagText(SessionBits(message)).c_str(), static_cast<long long>(message.uid));
  return WriteResponseLogLine("* %zu FETCH (FLAGS (%s))\r\n", number,
                              ZRMailStore::FlagText(SessionBits(message)).c_str());
}

bool ZRThreadImap::UidFetchResponse(const ZRImapCommand& command, bool uid) {
  if (m_Selected.empty()) return Tagged("NO", "No mailbox selected");
  if (command.args.size() != 2) return Tagged("BAD", "FETCH needs a message set and items");
  std::vector<ZRImapFetchItem> items;
  std::string error;
  if (!ParseFetchItems(ItemsText(command.args[1]), &items, &error)) return Tagged("BAD", error.c_str());
  std::vector<size_t> positions;
  const char* setError = nullptr;
  if (!ResolveSet(&command.args[0], uid, &positions, &setError)) return Tagged("BAD", setError);
  FetchState state(*this);
  state.uid = uid;
  using K = ZRImapFetchItem::Kind;
  using F = ZRFolderState::Facts;
  for (const ZRImapFetchItem& item : items) {
    state.setSeen = state.setSeen || item.SetsSeen();
    switch (item.kind) {
      case K::kUid:
      case K::kFlags: break;
      case K::kSize: state.facts |= F::kWire; break;
      case K::kInternalDate: state.facts |= F::kTime; break;
      case K::kEnvelope: state.facts |= F::kEnvelope; break;
      case K::kBodyStructure:
      case K::kBody: state.facts |= F::kBodyStructure; break;
      default:
        if (FromKeptFields(item)) state.facts |= F::kFields;
        else state.needFile = true;
        break;
    }
    state.names.push_back(item.ResponseName());
    state.fromKept.push_back(FromKeptFields(item));
  }
  state.setSeen = state.setSeen && !m_bSelectedReadOnly;
  state.items = std::move(items);
  // The facts are gathered a batch at a time: one look at the folder's
  // state per batch rather than per message, and the messages whose facts
  // nobody learnt yet (the first read of a folder) read over the cores.
  std::vector<ZRMailStore::Item> batch;
  for (size_t at = 0; at < positions.size(); at += kFactsBatch) {
    size_t end = std::min(positions.size(), at + kFactsBatch);
    ZRFolderState::FactsList facts;
    if (state.facts) {
      batch.clear();
      for (size_t i = at; i < end; ++i) batch.push_back(m_Snapshot[positions[i]]);
      ZRGatherFacts(m_Selected, batch, state.facts, &facts);
    }
    for (size_t i = at; i < end; ++i) {
      const ZRFolderState::FactsView* known =
          state.facts && facts.items[i - at].known ? &facts.items[i - at] : nullptr;
      FetchResult result = FetchOne(state, positions[i], known, state.facts != 0);
      if (result == FetchResult::kWriteFailed) return false;
      state.gone = state.gone || result == FetchResult::kGone;
    }
  }
  // A message the client still knows but another session removed is left
  // out (RFC 2180 4.1.3), the command answered NO [EXPUNGEISSUED]; its
  // EXPUNGE follows where one may be sent.
  if (!state.out.Flush()) return false;
  state.out.LogLeftOut();
  if (!Update(uid ? Report::kAll : Report::kNoExpunge)) return false;
  // RFC 5530, as Dovecot answers: the client learns that what it asked for
  // is not all there.
  if (state.gone) return Tagged("NO", "[EXPUNGEISSUED] Some of the requested messages no longer exist");
  return Reply(327, "%s OK FETCH Completed\r\n", m_Tag.c_str());
}

ZRThreadImap::FetchResult ZRThreadImap::FetchOne(FetchState& state, size_t position,
                                                 const ZRFolderState::FactsView* known, bool looked) {
  using K = ZRImapFetchItem::Kind;
  // A message gone meanwhile still answers what needs no file (its UID,
  // its flags as last told, facts kept), until its EXPUNGE may be sent.
  // What headers alone answer is kept with the folder's state: a repeated
  // FETCH of them reads no message file.
  // The kept facts are used where they lie; a copy is made only to add
  // what the file tells.
  ZRFolderState::Facts learnt;
  ZRFolderState::FactsView looking;
  if (!known && state.facts && !looked && ZRFolderState::GetFacts(m_Selected, m_Snapshot[position], &learnt)) {
    looking = ZRFolderState::FactsView::Of(learnt);
    known = &looking;
  }
  static const ZRFolderState::FactsView kNone;
  const ZRFolderState::FactsView* facts = known ? known : &kNone;
  bool learn = (state.facts & ~facts->known) != 0;
  bool fieldsInFile = (state.facts & ZRFolderState::Facts::kFields) &&
                      (facts->known & ZRFolderState::Facts::kFieldsInFile);
  // Renamed by another session since the snapshot: found again by its stem
  // (a rename between the look-up and the open is tried once more).
  MessageFile file;
  std::string path;
  bool open = state.needFile || learn || fieldsInFile;
  for (int attempt = 0; open && attempt < 3 && path.empty(); ++attempt) {
    path = MessagePath(position);
    if (path.empty()) return FetchResult::kGone;
    if (!file.Open(path, known)) path.clear();
  }
  if (open && path.empty()) return FetchResult::kGone;
  if (learn) {
    // What the read tells comes along (ZRLearnFacts): the size and time
    // every read, which the facts file needs to check the facts against
    // the file after a restart, so a restart keeps what was learnt.
    if (facts != &looking) learnt = facts->Copy();
    ZRLearnFacts(file.Stored(), state.facts, &learnt);
    ZRFolderState::PutFacts(m_Selected, m_Snapshot[position], learnt);
    looking = ZRFolderState::FactsView::Of(learnt);
    facts = &looking;
    fieldsInFile = (state.facts & ZRFolderState::Facts::kFields) && (learnt.known & ZRFolderState::Facts::kFieldsInFile);
  }
  bool flagsChanged = false;
  if (state.setSeen && !(m_Snapshot[position].bits & ZRMailStore::kSeen)) {
    const ZRMailStore::Item& was = m_Snapshot[position];
    ZRMailStore::Item after;
    if (ZRFolderState::Batch(m_Selected).ChangeFlags(was, ZRMailStore::kSeen, 0, &after)) {
      m_Snapshot.Edit(position) = after;
      flagsChanged = true;
    }
  }
  const ZRMailStore::Item& m = m_Snapshot[position];

  Output& out = state.out;
  std::string& text = out.Text();
  text += "* " + std::to_string(position + 1) + " FETCH (";
  bool first = true;
  auto next = [&]() {
    if (!first) text += ' ';
    first = false;
  };
  bool hasUid = false, hasFlags = false;
  for (const ZRImapFetchItem& item : state.items) {
    hasUid = hasUid || item.kind == K::kUid;
    hasFlags = hasFlags || item.kind == K::kFlags;
  }
  // The UID form always names the UID.
  if (state.uid && !hasUid) {
    next();
    text += "UID " + std::to_string(m.uid);
  }
  for (size_t i = 0; i < state.items.size(); ++i) {
    const ZRImapFetchItem& item = state.items[i];
    next();
    switch (item.kind) {
      case K::kUid: text += "UID " + std::to_string(m.uid); break;
      case K::kFlags: text += "FLAGS (" + ZRMailStore::FlagText(SessionBits(m)) + ")"; break;
      case K::kInternalDate: text += "INTERNALDATE \"" + InternalDateText(facts->mtime) + "\""; break;
      case K::kSize: text += "RFC822.SIZE " + std::to_string(facts->wire); break;
      case K::kEnvelope:
        text += "ENVELOPE ";
        text += facts->envelope;
        break;
      case K::kBodyStructure:
        text += state.names[i];
        text += ' ';
        text += facts->bodyStructure;
        break;
      case K::kBody:
        text += state.names[i];
        text += ' ';
        text += ZRMailParser::WithoutExtensions(facts->bodyStructure);
        break;
      case K::kSection:
        if (!fieldsInFile && state.fromKept[i]) {
          if (!FieldsLiteral(facts->fields, item, out, &state.names[i])) return FetchResult::kWriteFailed;
          break;
        }
        [[fallthrough]];
      case K::kRfc822:
      case K::kRfc822Header:
      case K::kRfc822Text:
        if (!BodySection(file, item, out)) return FetchResult::kWriteFailed;
        break;
    }
    if (!out.Spill()) return FetchResult::kWriteFailed;
  }
  if (flagsChanged && !hasFlags) {
    next();
    text += "FLAGS (" + ZRMailStore::FlagText(SessionBits(m)) + ")";
  }
  text += ")\r\n";
  return out.Spill() ? FetchResult::kWritten : FetchResult::kWriteFailed;
}
