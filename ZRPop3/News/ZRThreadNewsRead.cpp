// The reading commands of the NNTP session: LIST, NEWGROUPS, GROUP, LAST,
// NEXT, ARTICLE, HEAD, BODY, STAT, XOVER and XHDR, and the article sender
// (see ZRThreadNews.h).
//
// Articles are stored without the transfer's dot-stuffing: the sender adds
// it to every line that begins with a dot, in text and binary mode alike.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "ZRGlobalPop3.h"
#include "ZRNewsRange.h"
#include "ZRTextFile.h"
#include "ZRThreadNews.h"

namespace {

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

constexpr const char* kOverviewFormat[] = {"Subject:", "From:", "Date:",  "Message-ID:",
                                           "References:", "Bytes:", "Lines:", "Xref:full"};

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

// --- groups ----------------------------------------------------------------------------------

bool ZRThreadNews::WriteGroupLine(ZRNewsStore& store, const std::string& name) {
  ZRNewsStore::Counts counts = store.Count(name);
  char line[400];
  snprintf(line, sizeof line, "%s %d %d %c\r\n", name.c_str(), counts.highest, counts.lowest, 'y');
  m_Out += line;
  if (m_Out.size() < kSendPiece) return true;
  bool ok = Send(m_Out);
  m_Out.clear();
  return ok;
}

bool ZRThreadNews::SendReadableGroups(const ZRNewsSince* since) {
  ZRNewsStore& store = Store();
  m_Out.clear();
  for (const ZRNewsStore::GroupFolderEntry& folder : store.GroupFolders()) {
    if (since && !ZRNewsIsAfter(folder.created, *since)) continue;
    // Only a folder that is a row's own spelling is a group: neither a
    // folder without a row nor a row without its folder is listed.
    ZRNewsGroupRow row = ZRNewsGroupRow::Lookup(folder.name);
    if (!row.exists || row.name != folder.name || !row.CanRead(m_bAuthenticated, m_bAllowedClient)) continue;
    if (!WriteGroupLine(store, row.name)) return false;
  }
  bool ok = m_Out.empty() || Send(m_Out);
  m_Out.clear();
  return ok;
}

bool ZRThreadNews::ListResponse(std::string_view argument) {
  if (strncasecmp(std::string(argument).c_str(), "OVERVIEW.FMT", 13) == 0) {
    if (!Reply(134)) return false;
    std::string text;
    for (const char* field : kOverviewFormat) text += std::string(field) + "\r\n";
    return Send(text) && Reply(126);
  }
  return Reply(125) && SendReadableGroups(nullptr) && Reply(126);
}

bool ZRThreadNews::NewGroupsResponse(std::string_view argument) {
  ZRNewsSince since = ZRParseNewsSince(argument, time(nullptr));
  return Reply(87) && SendReadableGroups(&since) && Reply(88);
}

bool ZRThreadNews::GroupResponse(std::string_view argument) {
  m_SelectedGroup.clear();
  if (argument.find("..") != std::string_view::npos) return Reply(101);
  std::string given(argument.substr(0, kMaxName));
  while (!given.empty() && (given.back() == ' ' || given.back() == '\t')) given.pop_back();
  m_SelectedGroup = given;
  ZRNewsGroupRow row = GetGroupProperty(given);
  if (given.empty() || !row.CanRead(m_bAuthenticated, m_bAllowedClient)) return Reply(101);
  ZRNewsStore::Counts counts = Store().Count(row.name);
  return Reply(102, counts.count, counts.lowest, counts.highest, given.c_str());
}

// --- moving the current article --------------------------------------------------------------

bool ZRThreadNews::LastResponse(std::string_view) {
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(83);
  if (m_iCurrentArticle == 0) return Reply(84);
  int32_t n = Store().Prev(GetGroupProperty(m_SelectedGroup).name, m_iCurrentArticle);
  if (n == 0) return Reply(85);
  m_iCurrentArticle = n;
  return Reply(86, n, "0");
}

bool ZRThreadNews::NextResponse(std::string_view) {
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(91);
  if (m_iCurrentArticle == 0) return Reply(92);
  int32_t n = Store().Next(GetGroupProperty(m_SelectedGroup).name, m_iCurrentArticle);
  if (n == 0) return Reply(93);
  m_iCurrentArticle = n;
  return Reply(94, n, "0");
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

bool ZRThreadNews::ArticleResponse(std::string_view argument) { return ArticleCommand(argument, Part::kArticle); }
bool ZRThreadNews::HeadResponse(std::string_view argument) { return ArticleCommand(argument, Part::kHead); }
bool ZRThreadNews::BodyResponse(std::string_view argument) { return ArticleCommand(argument, Part::kBody); }
bool ZRThreadNews::StatResponse(std::string_view argument) { return ArticleCommand(argument, Part::kStat); }

bool ZRThreadNews::ArticleCommand(std::string_view argument, Part part) {
  if (m_SelectedGroup.empty() || !GetReadAccess(m_SelectedGroup)) return Reply(96);
  std::string group = GetGroupProperty(m_SelectedGroup).name;
  int32_t n = m_iCurrentArticle;
  if (!argument.empty() && argument[0] == '<') {
    size_t close = argument.find('>');
    std::string_view id = argument.substr(0, close == std::string_view::npos ? argument.size() : close + 1);
    m_MessageIdArgument = std::string(id.substr(0, kMaxName));
    n = GetFileFromMessageId(group, m_MessageIdArgument);
    if (n == 0) return Reply(98);
  } else if (!argument.empty()) {
    n = ZRNewsNumber(argument);
    m_iCurrentArticle = n;
  }
  if (n == 0) return Reply(97);
  ZRNewsStore& store = Store();
  std::string path = store.Find(group, n);
  std::string header;
  if (path.empty() || !ZRNewsStore::ReadHeader(path, &header)) return Reply(98);
  std::string id = ZRNewsStore::MessageId(header);
  if (part == Part::kStat) return Reply(100, n, id.c_str());
  static constexpr const char* kFirstLine[] = {
      "220 %d %s Article retrieved - Head and Body Follow\r\n",
      "221 %d %s Article retrieved - Head Follows\r\n",
      "222 %d %s Article retrieved - Body Follows\r\n",
  };
  char line[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(line, sizeof line, kFirstLine[int(part)], n, id.c_str());
#pragma GCC diagnostic pop
  if (!Send(line)) return false;
  bool binary = part == Part::kArticle && Settings().m_Pop3BinaryMode != 0;
  m_Out.clear();
  if (!SendArticle(path, part, binary)) {
    // Gone between the reply line and the sending, or a failed write.
    m_Out.clear();
    return Reply(98);
  }
  if (part == Part::kArticle) {
    std::string number = std::to_string(n);
    W3C("ARTICLE", "220", group.c_str(), number.c_str());
  }
  return Reply(99);
}

bool ZRThreadNews::SendArticle(const std::string& path, Part part, bool binary) {
  Stream stream(path);
  if (!stream.file) return false;
  bool inHeader = true;
  char* buffer = nullptr;
  size_t capacity = 0;
  bool ok = true;
  bool endedWithLineFeed = true;
  ssize_t got;
  while ((got = getline(&buffer, &capacity, stream.file)) > 0) {
    std::string_view piece(buffer, size_t(got));
    endedWithLineFeed = piece.back() == '\n';
    std::string_view text = piece;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    bool separator = inHeader && text.empty();
    bool send = part == Part::kArticle || (part == Part::kHead && inHeader) || (part == Part::kBody && !inHeader);
    if (separator) {
      inHeader = false;
      if (part == Part::kBody) continue;
    }
    if (part == Part::kHead && !inHeader && !separator) break;
    if (!send) continue;
    if (!text.empty() && text[0] == '.') m_Out += '.';
    if (binary) m_Out.append(piece);
    else {
      m_Out.append(text);
      m_Out += "\r\n";
    }
    if (m_Out.size() >= kSendPiece) {
      ok = Send(m_Out);
      m_Out.clear();
      if (!ok) break;
    }
  }
  free(buffer);
  if (ok && binary && !endedWithLineFeed) m_Out += "\r\n";
  if (ok && !m_Out.empty()) ok = Send(m_Out);
  m_Out.clear();
  return ok;
}

// --- overview and header lines ---------------------------------------------------------------

bool ZRThreadNews::XoverResponse(std::string_view argument) {
  if (!GetReadAccess(m_SelectedGroup)) return Reply(111);
  if (m_SelectedGroup.empty()) return Reply(112);
  if (argument.empty()) return Reply(113);
  ZRNewsRange range = ZRParseNewsRange(argument, kOpenRangeEnd);
  std::string group = GetGroupProperty(m_SelectedGroup).name;
  if (!Reply(114)) return false;
  ZRNewsStore& store = Store();
  std::vector<ZRNewsStore::Article> articles;
  store.Articles(group, &articles);
  std::string folder = store.GroupFolder(group);
  std::string header;
  m_Out.clear();
  for (const ZRNewsStore::Article& a : articles) {
    if (!range.Contains(a.number)) continue;
    if (!ZRNewsStore::ReadHeader(folder + "/" + a.name, &header)) continue;  // expired meanwhile
    m_Out += ZRNewsStore::Overview(group, a.number, header, a.size);
    m_Out += "\r\n";
    if (m_Out.size() >= kSendPiece) {
      bool ok = Send(m_Out);
      m_Out.clear();
      if (!ok) return false;
    }
  }
  bool ok = m_Out.empty() || Send(m_Out);
  m_Out.clear();
  return ok && Reply(115);
}

bool ZRThreadNews::XhdrResponse(std::string_view argument) {
  if (!GetReadAccess(m_SelectedGroup)) return Reply(105);
  if (m_SelectedGroup.empty()) return Reply(106);
  if (argument.empty()) return Reply(107);
  std::string group = GetGroupProperty(m_SelectedGroup).name;
  size_t blank = argument.find_first_of(" \t");
  std::string field(argument.substr(0, blank));
  std::string_view rangeText;
  if (blank != std::string_view::npos) {
    rangeText = argument.substr(blank);
    while (!rangeText.empty() && (rangeText.front() == ' ' || rangeText.front() == '\t')) rangeText.remove_prefix(1);
  }
  ZRNewsRange range;
  if (rangeText.empty()) {
    // No range: the current article (RFC 2980 2.6).
    if (m_iCurrentArticle == 0) return Reply(107);
    range = ZRNewsRange{m_iCurrentArticle, m_iCurrentArticle};
  } else if (rangeText[0] == '<') {
    size_t close = rangeText.find('>');
    m_MessageIdArgument = std::string(rangeText.substr(0, close == std::string_view::npos ? kMaxName : close + 1));
    int32_t n = GetFileFromMessageId(group, m_MessageIdArgument);
    if (n == 0) return Reply(108);
    range = ZRNewsRange{n, n};
  } else {
    range = ZRParseNewsRange(rangeText, kOpenRangeEnd);
  }
  // The header named, with its colon (the value follows it).
  if (field.empty() || field.back() != ':') field += ':';
  if (!Reply(109)) return false;
  ZRNewsStore& store = Store();
  std::vector<ZRNewsStore::Article> articles;
  store.Articles(group, &articles);
  std::string folder = store.GroupFolder(group);
  std::string header;
  m_Out.clear();
  for (const ZRNewsStore::Article& a : articles) {
    if (!range.Contains(a.number)) continue;
    if (!ZRNewsStore::ReadHeader(folder + "/" + a.name, &header)) continue;
    std::string value;
    if (!ZRNewsStore::HeaderValue(header, field, ZRNewsStore::kMessageIdMax, &value)) value = "(no header)";
    m_Out += std::to_string(a.number);
    m_Out += ' ';
    m_Out += value;
    m_Out += "\r\n";
    if (m_Out.size() >= kSendPiece) {
      bool ok = Send(m_Out);
      m_Out.clear();
      if (!ok) return false;
    }
  }
  bool ok = m_Out.empty() || Send(m_Out);
  m_Out.clear();
  return ok && Reply(110);
}
