// The reading commands of the NNTP session: LIST and its keywords,
// NEWGROUPS, NEWNEWS, GROUP, LISTGROUP, LAST, NEXT, ARTICLE, HEAD, BODY,
// STAT, XOVER, OVER, XHDR, HDR and DATE, and the article sender (see
// ZRThreadNews.h).
//
// Articles are stored without the transfer's dot-stuffing: the sender adds
// it to every line that begins with a dot, in text and binary mode alike.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <unordered_set>

#include "ZRGlobalPop3.h"
#include "ZRNewsRange.h"
#include "ZRSys.h"
#include "ZRTextFile.h"
#include "ZRThreadNews.h"

namespace {

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

constexpr const char* kOverviewFormat[] = {"Subject:", "From:", "Date:",  "Message-ID:",
                                           "References:", "Bytes:", "Lines:", "Xref:full"};
// The overview fields HDR and XHDR answer from the overview line (index in
// the line), the rest from the article's header.
struct OverviewColumn {
  const char* name;
  int index;
};
constexpr OverviewColumn kOverviewColumns[] = {
    {"subject", 1}, {"from", 2}, {"date", 3}, {"message-id", 4}, {"references", 5},
    {":bytes", 6},  {":lines", 7}, {"xref", 8},
};
// The overview's Xref field carries its name (OVERVIEW.FMT "Xref:full").
constexpr int kXrefColumn = 8;
constexpr std::string_view kXrefName = "Xref: ";
// LIST keywords of RFC 3977 and 6048 whose lists hold nothing here (215 and
// an empty list) and those not kept at all (503); any other unknown
// keyword is 501.
struct EmptyList {
  const char* keyword;
  int reply;
};
constexpr EmptyList kEmptyLists[] = {{"DISTRIB.PATS", 151}, {"MODERATORS", 152}, {"SUBSCRIPTIONS", 153}};
constexpr const char* kListsNotKept[] = {"DISTRIBUTIONS", "MOTD"};

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first word of text and what follows it (blanks skipped).
std::string_view FirstWord(std::string_view text, std::string_view* rest) {
  text = SkipBlanks(text);
  size_t end = text.find_first_of(" \t");
  std::string_view word = text.substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view() : TrimEnd(SkipBlanks(text.substr(end)));
  return word;
}

// The Message-ID an overview line made up for an article without one.
bool IsMadeUpId(std::string_view id, int32_t number) {
  return id == "<" + std::to_string(number) + "@" + ZRNewsStore::kMadeUpDomain + ">";
}

// A stdio stream closed at scope end.
struct Stream {
  FILE* file = nullptr;
  explicit Stream(const std::string& path) {
    bool text = false;
    file = zr::sys::OpenStream(path.c_str(), "rb", &text);
  }
  ~Stream() {
    if (file) fclose(file);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

}  // namespace

// --- output in pieces -------------------------------------------------------------------------

bool ZRThreadNews::Gather(std::string_view text) {
  m_Out.append(text);
  if (m_Out.size() < kSendPiece) return true;
  return Flush();
}

bool ZRThreadNews::Flush() {
  bool ok = m_Out.empty() || Send(m_Out);
  m_Out.clear();
  return ok;
}

// --- groups ----------------------------------------------------------------------------------

bool ZRThreadNews::ReadableGroups(std::vector<ZRNewsStore::GroupFolderEntry>* out) {
  out->clear();
  for (ZRNewsStore::GroupFolderEntry& folder : Store().GroupFolders()) {
    // Only a folder that is a row's own spelling is a group: neither a
    // folder without a row nor a row without its folder is listed.
    ZRNewsGroupRow row = ZRNewsGroupRow::Lookup(folder.name);
    if (DataServerFailed()) break;
    if (!row.exists || row.name != folder.name || !row.CanRead(m_bAuthenticated, m_bAllowedClient)) continue;
    out->push_back(std::move(folder));
  }
  if (!DataServerFailed()) return true;
  out->clear();
  return false;
}

bool ZRThreadNews::DataServerSilent() { return WriteResponse("%s", TemporaryFailure({}).c_str()); }

bool ZRThreadNews::SendGroups(const std::vector<ZRNewsStore::GroupFolderEntry>& groups, const ZRNewsSince* since,
                              std::string_view wildmat) {
  ZRNewsStore& store = Store();
  m_Out.clear();
  for (const ZRNewsStore::GroupFolderEntry& folder : groups) {
    if (since && !ZRNewsIsAfter(folder.created, *since)) continue;
    if (!wildmat.empty() && !ZRNewsWildmat(wildmat, folder.name)) continue;
    ZRNewsStore::Counts counts = store.Count(folder.name);
    int64_t highest = counts.highest;
    int64_t lowest = counts.lowest;
    if (counts.count == 0) {
      // An empty group: its high mark one below its low mark (RFC 3977 6.1.1.2).
      highest = std::min<int64_t>(store.Highest(folder.name), INT32_MAX - 1);
      lowest = highest + 1;
    }
    // The flag says whether the group takes posts at all.
    char flag = GetGroupProperty(folder.name).readOnly ? 'n' : 'y';
    char line[400];
    snprintf(line, sizeof line, "%s %" PRId64 " %" PRId64 " %c\r\n", folder.name.c_str(), highest, lowest, flag);
    if (!Gather(line)) return false;
  }
  return Flush();
}

bool ZRThreadNews::ListResponse(std::string_view argument) {
  std::string_view rest;
  std::string_view keyword = FirstWord(argument, &rest);
  // The lists of groups come from the group table: when the data server
  // does not answer, the temporary failure, never an empty list.
  std::vector<ZRNewsStore::GroupFolderEntry> groups;
  bool ofGroups = keyword.empty() || SameWord(keyword, "ACTIVE") || SameWord(keyword, "NEWSGROUPS") ||
                  SameWord(keyword, "ACTIVE.TIMES");
  if (ofGroups && !ReadableGroups(&groups)) return DataServerSilent();
  if (keyword.empty() || SameWord(keyword, "ACTIVE")) return Reply(149) && SendGroups(groups, nullptr, rest) && Reply(126);
  if (SameWord(keyword, "OVERVIEW.FMT")) {
    if (!Reply(134)) return false;
    std::string text;
    for (const char* field : kOverviewFormat) text += std::string(field) + "\r\n";
    return Send(text) && Reply(126);
  }
  if (SameWord(keyword, "HEADERS")) return Reply(140) && Send(":\r\n:bytes\r\n:lines\r\n") && Reply(126);
  // No descriptions are kept: the list is empty.
  if (SameWord(keyword, "NEWSGROUPS")) return Reply(139) && Reply(126);
  if (SameWord(keyword, "ACTIVE.TIMES")) {
    if (!Reply(141)) return false;
    m_Out.clear();
    for (const ZRNewsStore::GroupFolderEntry& folder : groups) {
      if (!rest.empty() && !ZRNewsWildmat(rest, folder.name)) continue;
      char line[400];
      snprintf(line, sizeof line, "%s %" PRId64 " news\r\n", folder.name.c_str(), folder.created);
      if (!Gather(line)) return false;
    }
    return Flush() && Reply(126);
  }
  for (const EmptyList& list : kEmptyLists)
    if (SameWord(keyword, list.keyword)) return Reply(list.reply) && Reply(126);
  for (const char* kept : kListsNotKept)
    if (SameWord(keyword, kept)) return Reply(138, kept);
  return Reply(137);
}

bool ZRThreadNews::NewGroupsResponse(std::string_view argument) {
  ZRNewsSince since;
  if (!ZRParseNewsDate(argument, zr::sys::Now(), &since)) return Reply(136);
  std::vector<ZRNewsStore::GroupFolderEntry> groups;
  if (!ReadableGroups(&groups)) return DataServerSilent();
  return Reply(87) && SendGroups(groups, &since) && Reply(88);
}

bool ZRThreadNews::NewNewsResponse(std::string_view argument) {
  std::string_view dates;
  std::string wildmat(FirstWord(argument, &dates));
  ZRNewsSince since;
  if (wildmat.empty() || !ZRParseNewsDate(dates, zr::sys::Now(), &since)) return Reply(136);
  std::vector<ZRNewsStore::GroupFolderEntry> groups;
  if (!ReadableGroups(&groups)) return DataServerSilent();
  if (!Reply(89)) return false;
  ZRNewsStore& store = Store();
  std::unordered_set<std::string> sent;
  m_Out.clear();
  bool ok = true;
  for (const ZRNewsStore::GroupFolderEntry& folder : groups) {
    if (!ZRNewsWildmat(wildmat, folder.name)) continue;
    std::string path = store.GroupFolder(folder.name) + "/";
    store.OverviewLines(folder.name, 1, INT32_MAX, [&](const ZRNewsStore::Article& a, std::string_view line) {
      // An article arrived when its file was written (a rename keeps that).
      zr::sys::FileDates dates;
      if (!zr::sys::GetFileDates((path + a.name).c_str(), &dates) || !ZRNewsIsAfter(dates.written.seconds, since))
        return true;
      std::string id(ZRNewsStore::OverviewField(line, 4));
      if (!ZRNewsStore::IsMessageId(id) || IsMadeUpId(id, a.number) || !sent.insert(id).second) return true;
      ok = Gather(id + "\r\n");
      return ok;
    });
    if (!ok) return false;
  }
  return Flush() && Reply(90);
}

bool ZRThreadNews::SelectGroup(const std::string& name) {
  ZRNewsGroupRow row = GetGroupProperty(name);
  if (name.empty() || name.find("..") != std::string::npos || !row.CanRead(m_bAuthenticated, m_bAllowedClient))
    return false;
  m_SelectedGroup = row.name;
  m_iCurrentArticle = Store().Count(row.name).lowest;
  return true;
}

bool ZRThreadNews::GroupResponse(std::string_view argument) {
  std::string given(TrimEnd(argument.substr(0, kMaxName)));
  // GROUP names one group (RFC 3977 6.1.1): none, or more than one word, is
  // a syntax error, and the selection stays.
  if (given.empty() || given.find_first_of(" \t") != std::string::npos) return Reply(136);
  // A group that cannot be selected leaves the selection as it was.
  if (!SelectGroup(given)) return Reply(101);
  ZRNewsStore::Counts counts = Store().Count(m_SelectedGroup);
  return Reply(102, counts.count, counts.lowest, counts.highest, given.c_str());
}

bool ZRThreadNews::ListGroupResponse(std::string_view argument) {
  std::string_view rangeText;
  std::string given(FirstWord(argument, &rangeText).substr(0, kMaxName));
  ZRNewsRange range{1, kOpenRangeEnd};
  if (!rangeText.empty() && !ZRParseNewsRangeStrict(rangeText, kOpenRangeEnd, &range)) return Reply(136);
  if (given.empty()) {
    if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(96);
    given = m_SelectedGroup;
  }
  if (!SelectGroup(given)) return Reply(101);
  std::vector<ZRNewsStore::Article> articles;
  Store().Articles(m_SelectedGroup, &articles);
  int32_t lowest = articles.empty() ? 0 : articles.front().number;
  int32_t highest = articles.empty() ? 0 : articles.back().number;
  if (!Reply(142, int(articles.size()), lowest, highest, given.c_str())) return false;
  m_Out.clear();
  for (const ZRNewsStore::Article& a : articles) {
    if (!range.Contains(a.number)) continue;
    if (!Gather(std::to_string(a.number) + "\r\n")) return false;
  }
  return Flush() && Reply(126);
}

bool ZRThreadNews::DateResponse(std::string_view) {
  time_t now = time_t(zr::sys::Now());
  struct tm utc {};
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
  return Reply(135, text);
}

// --- moving the current article --------------------------------------------------------------

bool ZRThreadNews::LastResponse(std::string_view) {
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(83);
  if (m_iCurrentArticle == 0) return Reply(84);
  int32_t n = Store().Prev(m_SelectedGroup, m_iCurrentArticle);
  if (n == 0) return Reply(85);
  std::string header;
  ZRNewsStore::ReadHeader(Store().Find(m_SelectedGroup, n), &header);
  m_iCurrentArticle = n;
  return Reply(86, n, ZRNewsStore::MessageId(header).c_str());
}

bool ZRThreadNews::NextResponse(std::string_view) {
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(91);
  if (m_iCurrentArticle == 0) return Reply(92);
  int32_t n = Store().Next(m_SelectedGroup, m_iCurrentArticle);
  if (n == 0) return Reply(93);
  std::string header;
  ZRNewsStore::ReadHeader(Store().Find(m_SelectedGroup, n), &header);
  m_iCurrentArticle = n;
  return Reply(94, n, ZRNewsStore::MessageId(header).c_str());
}

// --- articles --------------------------------------------------------------------------------

ZRNewsStore& ZRThreadNews::Store() {
  if (!m_pStore) {
    m_pStore = std::make_unique<ZRNewsStore>(ZRNewsStoreOfSettings());
    m_pStore->SetCaching(Settings().m_Pop3CacheDirectories != 0);
  }
  return *m_pStore;
}

int32_t ZRThreadNews::GetFileFromMessageId(const std::string& group, const std::string& id) {
  return Store().FindMessageId(group, id);
}

bool ZRThreadNews::LocateReadable(const std::string& id, Target* target) {
  if (!ZRNewsStore::IsMessageId(id)) return false;
  ZRNewsStore& store = Store();
  std::vector<ZRNewsStore::Location> places = store.Locate(id);
  if (places.empty() && !m_SelectedGroup.empty() && GetReadAccess(m_SelectedGroup)) {
    // An article put into the folder by other means joins the index.
    if (store.FindMessageId(m_SelectedGroup, id) != 0) places = store.Locate(id);
  }
  for (const ZRNewsStore::Location& at : places) {
    ZRNewsGroupRow row = GetGroupProperty(at.group);
    if (!row.exists || row.name != at.group || !row.CanRead(m_bAuthenticated, m_bAllowedClient)) continue;
    std::string path = store.Find(at.group, at.number);
    if (path.empty()) continue;
    target->group = at.group;
    target->number = at.number;
    target->path = path;
    target->byId = true;
    return true;
  }
  return false;
}

int ZRThreadNews::ChooseArticle(std::string_view argument, Target* target) {
  argument = TrimEnd(argument);
  // A Message-ID must have its form (RFC 3977 3.6, 5536 3.1.3), else the
  // command is a syntax error, not an unknown article.
  bool idLike = !argument.empty() && (argument.front() == '<' || argument.back() == '>');
  if (idLike && !ZRNewsStore::IsMessageId(argument)) return 136;
  if (idLike) {
    m_MessageIdArgument = std::string(argument.substr(0, kMaxName));
    return LocateReadable(m_MessageIdArgument, target) ? 0 : 143;
  }
  int32_t n = 0;
  if (!argument.empty() && !ZRNewsArticleNumber(argument, &n)) return 136;
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return 96;
  if (argument.empty()) {
    if (m_iCurrentArticle == 0) return 97;
    n = m_iCurrentArticle;
  }
  std::string path = n > 0 ? Store().Find(m_SelectedGroup, n) : std::string();
  if (path.empty()) return 98;
  // A number names the current article only when it exists (RFC 3977 6.2.1.2).
  m_iCurrentArticle = n;
  target->group = m_SelectedGroup;
  target->number = n;
  target->path = path;
  target->byId = false;
  return 0;
}

bool ZRThreadNews::ArticleResponse(std::string_view argument) { return ArticleCommand(argument, Part::kArticle); }
bool ZRThreadNews::HeadResponse(std::string_view argument) { return ArticleCommand(argument, Part::kHead); }
bool ZRThreadNews::BodyResponse(std::string_view argument) { return ArticleCommand(argument, Part::kBody); }
bool ZRThreadNews::StatResponse(std::string_view argument) { return ArticleCommand(argument, Part::kStat); }

bool ZRThreadNews::ArticleCommand(std::string_view argument, Part part) {
  Target target;
  int refusal = ChooseArticle(argument, &target);
  if (refusal != 0) return Reply(refusal);
  std::string header;
  if (!ZRNewsStore::ReadHeader(target.path, &header)) return Reply(target.byId ? 143 : 98);
  std::string id = ZRNewsStore::MessageId(header);
  // By Message-ID the reply's number is 0 (RFC 3977 6.2.1.2).
  int32_t shown = target.byId ? 0 : target.number;
  if (part == Part::kStat) return Reply(100, shown, id.c_str());
  static constexpr const char* kFirstLine[] = {
      "220 %d %s Article retrieved - Head and Body Follow\r\n",
      "221 %d %s Article retrieved - Head Follows\r\n",
      "222 %d %s Article retrieved - Body Follows\r\n",
  };
  char line[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(line, sizeof line, kFirstLine[int(part)], shown, id.c_str());
#pragma GCC diagnostic pop
  if (!Send(line)) return false;
  bool binary = part == Part::kArticle && Settings().m_Pop3BinaryMode != 0;
  // The Xref header says this server's numbering (RFC 5536 3.2.14), the
  // value OVER and HDR give, never one the article brought from upstream.
  std::string xref = part == Part::kBody ? std::string() : Store().CrossPostXref(target.group, target.number, id);
  m_Out.clear();
  if (!SendArticle(target.path, part, binary, xref)) {
    // Gone between the reply line and the sending, or a failed write.
    m_Out.clear();
    return Reply(98);
  }
  if (part == Part::kArticle) {
    std::string number = std::to_string(target.number);
    W3C("ARTICLE", "220", target.group.c_str(), number.c_str());
  }
  return Reply(99);
}

bool ZRThreadNews::SendArticle(const std::string& path, Part part, bool binary, const std::string& xref) {
  Stream stream(path);
  if (!stream.file) return false;
  bool inHeader = true;
  bool inXref = false;  // a stored Xref line and its folded lines are left out
  auto addXref = [&]() {
    if (!xref.empty()) m_Out.append(kXrefName).append(xref).append("\r\n");
  };
  char* buffer = nullptr;
  size_t capacity = 0;
  bool ok = true;
  bool endedWithLineFeed = true;
  uint64_t sent = 0;
  ssize_t got;
  while ((got = getline(&buffer, &capacity, stream.file)) > 0) {
    std::string_view piece(buffer, size_t(got));
    endedWithLineFeed = piece.back() == '\n';
    std::string_view text = piece;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    bool separator = inHeader && text.empty();
    bool send = part == Part::kArticle || (part == Part::kHead && inHeader) || (part == Part::kBody && !inHeader);
    if (inHeader && !separator) {
      bool folded = text.front() == ' ' || text.front() == '\t';
      if (!folded) inXref = text.size() >= 5 && strncasecmp(text.data(), "xref:", 5) == 0;
      if (inXref) continue;
    }
    if (separator) {
      inHeader = false;
      if (part != Part::kBody) addXref();
      // HEAD is the header alone: its empty line belongs to ARTICLE (RFC
      // 3977 6.2.2).
      if (part != Part::kArticle) {
        if (part == Part::kHead) break;
        continue;
      }
    }
    if (!send) continue;
    if (!text.empty() && text[0] == '.') m_Out += '.';
    if (binary) m_Out.append(piece);
    else {
      m_Out.append(text);
      m_Out += "\r\n";
    }
    if (m_Out.size() >= kSendPiece) {
      sent += m_Out.size();
      ok = Send(m_Out, false);
      m_Out.clear();
      if (!ok) break;
    }
  }
  free(buffer);
  if (ok && binary && !endedWithLineFeed) m_Out += "\r\n";
  // An article that is all header: its Xref closes it.
  if (ok && inHeader && part != Part::kBody) addXref();
  sent += m_Out.size();
  if (ok && !m_Out.empty()) ok = Send(m_Out, false);
  m_Out.clear();
  // The article stands in the transcript as its size.
  WriteTextSizeToLog(sent);
  return ok;
}

// --- overview and header lines ---------------------------------------------------------------

bool ZRThreadNews::XoverResponse(std::string_view argument) { return OverviewCommand(argument, false); }
bool ZRThreadNews::OverResponse(std::string_view argument) { return OverviewCommand(argument, true); }
bool ZRThreadNews::XhdrResponse(std::string_view argument) { return HeaderCommand(argument, false); }
bool ZRThreadNews::HdrResponse(std::string_view argument) { return HeaderCommand(argument, true); }

bool ZRThreadNews::OverviewCommand(std::string_view argument, bool over) {
  argument = TrimEnd(argument);
  ZRNewsStore& store = Store();
  if (over && !argument.empty() && argument[0] == '<') {
    // By Message-ID: the line of that article with 0 for its number.
    if (!ZRNewsStore::IsMessageId(argument)) return Reply(136);
    Target target;
    if (!LocateReadable(std::string(argument.substr(0, kMaxName)), &target)) return Reply(143);
    std::string found;
    store.OverviewLines(target.group, target.number, target.number,
                        [&](const ZRNewsStore::Article&, std::string_view line) {
                          found = "0" + std::string(line.substr(line.find('\t'))) + "\r\n";
                          return false;
                        });
    if (found.empty()) return Reply(143);
    return Reply(114) && Send(found) && Reply(115);
  }
  if (m_SelectedGroup.empty()) return Reply(112);
  if (!GetReadAccess(m_SelectedGroup)) return Reply(111);
  ZRNewsRange range;
  if (argument.empty()) {
    // The current article (RFC 3977 8.3.2).
    if (m_iCurrentArticle == 0) return Reply(113);
    range = ZRNewsRange{m_iCurrentArticle, m_iCurrentArticle};
  } else if (!ZRParseNewsRangeStrict(argument, kOpenRangeEnd, &range)) {
    return Reply(136);
  }
  if (over) {
    // OVER of a range without articles is 423 (RFC 3977 8.3.2); XOVER
    // keeps its empty list.
    bool any = false;
    store.OverviewLines(m_SelectedGroup, range.lowest, range.highest, [&](const ZRNewsStore::Article&, std::string_view) {
      any = true;
      return false;
    });
    if (!any) return Reply(150);
  }
  if (!Reply(114)) return false;
  m_Out.clear();
  bool ok = true;
  store.OverviewLines(m_SelectedGroup, range.lowest, range.highest,
                      [&](const ZRNewsStore::Article&, std::string_view line) {
                        ok = Gather(line) && Gather("\r\n");
                        return ok;
                      });
  return ok && Flush() && Reply(115);
}

bool ZRThreadNews::HeaderCommand(std::string_view argument, bool hdr) {
  std::string_view rangeText;
  std::string field(FirstWord(argument, &rangeText));
  if (field.empty()) return Reply(136);
  ZRNewsStore& store = Store();
  int column = -1;
  for (const OverviewColumn& c : kOverviewColumns)
    if (SameWord(field, c.name)) column = c.index;
  if (field[0] == ':' && column < 0) return Reply(136);  // metadata not kept
  std::string name = field + ":";
  const int okReply = hdr ? 144 : 109;
  const int endReply = hdr ? 126 : 110;
  auto valueOf = [&](const ZRNewsStore::Article& a, std::string_view line, const std::string& folder) {
    if (column >= 0) {
      std::string value(ZRNewsStore::OverviewField(line, column));
      // This server's numbering, never the article's own Xref line.
      if (column == kXrefColumn) return value.starts_with(kXrefName) ? value.substr(kXrefName.size()) : value;
      // A value the overview makes up for a missing field is no header.
      bool madeUp = value == "(no subject)" || value == "(no from)" || value == "(no date)" ||
                    (column == 4 && IsMadeUpId(value, a.number));
      if (!madeUp) return value;
    }
    std::string header;
    std::string value;
    if (!ZRNewsStore::ReadHeader(folder + "/" + a.name, &header) ||
        !ZRNewsStore::UnfoldedValue(header, name, ZRNewsStore::kOverviewValueMax, &value))
      value = hdr ? "" : "(no header)";
    return value;
  };
  if (!rangeText.empty() && rangeText[0] == '<') {
    if (!ZRNewsStore::IsMessageId(rangeText)) return Reply(136);
    Target target;
    std::string id(rangeText.substr(0, kMaxName));
    if (!LocateReadable(id, &target)) return hdr ? Reply(143) : Reply(108);
    std::string folder = store.GroupFolder(target.group);
    std::string out;
    store.OverviewLines(target.group, target.number, target.number,
                        [&](const ZRNewsStore::Article& a, std::string_view line) {
                          // HDR names the article 0, XHDR by its Message-ID.
                          out = (hdr ? std::string("0") : id) + " " + valueOf(a, line, folder) + "\r\n";
                          return false;
                        });
    if (out.empty()) return Reply(hdr ? 143 : 108);
    return Reply(okReply) && Send(out) && Reply(endReply);
  }
  if (m_SelectedGroup.empty()) return Reply(106);
  if (!GetReadAccess(m_SelectedGroup)) return Reply(105);
  ZRNewsRange range;
  if (rangeText.empty()) {
    if (m_iCurrentArticle == 0) return Reply(107);
    range = ZRNewsRange{m_iCurrentArticle, m_iCurrentArticle};
  } else if (!ZRParseNewsRangeStrict(rangeText, kOpenRangeEnd, &range)) {
    return Reply(136);
  }
  if (!Reply(okReply)) return false;
  std::string folder = store.GroupFolder(m_SelectedGroup);
  m_Out.clear();
  bool ok = true;
  store.OverviewLines(m_SelectedGroup, range.lowest, range.highest,
                      [&](const ZRNewsStore::Article& a, std::string_view line) {
                        ok = Gather(std::to_string(a.number) + " " + valueOf(a, line, folder) + "\r\n");
                        return ok;
                      });
  return ok && Flush() && Reply(endReply);
}
