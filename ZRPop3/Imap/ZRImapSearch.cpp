// IMAP SEARCH and UID SEARCH (see ZRThreadImap.h).
//
// The criteria are parsed once into an expression tree (ZRImapSearch); the
// snapshot's messages are then tested in order. Numbers, flags and sizes
// come from the snapshot; a message's file is opened only when a key needs
// its date or its text, and then only its first "Analyzer Maximum Size"
// bytes are read.
#include <algorithm>
#include <functional>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRImapSearch.h"
#include "ZRMessagesTable.h"
#include "ZRTextFile.h"
#include "ZRThreadImap.h"
#include "ZRFileSys.h"

namespace {

// One snapshot message as the search sees it, its file read on demand.
class SnapshotMessage : public ZRSearchMessage {
 public:
  SnapshotMessage(std::function<std::string()> path, std::function<int64_t(int64_t)> localOf)
      : m_PathOf(std::move(path)), m_LocalOf(std::move(localOf)) {}

  int64_t InternalDay() const override {
    if (!m_bDated) {
      m_bDated = true;
      zr::sys::FileDates dates;
      const std::string& path = Path();
      if (!path.empty() && zr::sys::GetFileDates(path.c_str(), &dates)) {
        int64_t local = m_LocalOf(dates.written.seconds);
        m_Day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
      }
    }
    return m_Day;
  }
  std::string_view Content() const override {
    if (!m_bLoaded) {
      m_bLoaded = true;
      size_t limit = size_t(std::max<int64_t>(1024, ZRGlobalSmtp::GetInstance()->m_AnalyzerMaximumSize));
      const std::string& path = Path();
      if (!path.empty()) zr::sys::ReadSmallFile(path, m_Content, limit);
      if (m_Content.size() > limit) m_Content.resize(limit);
    }
    return m_Content;
  }

 private:
  // Found again by its stem when another session renamed it meanwhile.
  const std::string& Path() const {
    if (!m_bFound) {
      m_bFound = true;
      m_Path = m_PathOf();
    }
    return m_Path;
  }
  std::function<std::string()> m_PathOf;
  std::function<int64_t(int64_t)> m_LocalOf;
  mutable bool m_bFound = false;
  mutable std::string m_Path;
  mutable bool m_bDated = false;
  mutable int64_t m_Day = 0;
  mutable bool m_bLoaded = false;
  mutable std::string m_Content;
};

}  // namespace

bool ZRThreadImap::SearchResponse(const ZRImapCommand& command, bool uid) {
  if (m_Selected.empty()) return Tagged("NO", "No mailbox selected");
  ZRImapSearch search;
  std::string error;
  switch (search.Parse(command.args, &error)) {
    case ZRImapSearch::Result::kOk:
      break;
    case ZRImapSearch::Result::kBad:
      return Tagged("BAD", error.c_str());
    case ZRImapSearch::Result::kBadCharset:
      return Tagged("NO", "[BADCHARSET (US-ASCII UTF-8)] Charset not supported");
  }
  // A number above EXISTS names no message: nothing matches it (as other
  // servers answer; "6:*" of five messages still names the fifth).
  ZRMessagesTable* table = ZRMessagesTable::GetInstance();
  const char* number = table->GetMessage(292, " %d");
  if (!number) number = " %d";
  uint32_t largestUid = m_Snapshot.empty() ? 0 : uint32_t(m_Snapshot.back().uid);
  std::string line;
  auto localOf = [this](int64_t mtime) { return InternalDateLocal(mtime); };
  bool sizes = search.UsesSize();
  for (size_t i = 0; i < m_Snapshot.size(); ++i) {
    if (m_Snapshot[i].bits & ZRImapSnapshot::kGone) continue;  // removed by another session
    SnapshotMessage view([this, i] { return MessagePath(i); }, localOf);
    view.sequence = uint32_t(i + 1);
    view.uid = uint32_t(m_Snapshot[i].uid);
    if (sizes) view.size = MessageSize(i);  // a look at the file, only when a key compares sizes
    view.flags = SessionBits(m_Snapshot[i]);
    if (!search.Matches(view, uint32_t(m_Snapshot.size()), largestUid)) continue;
    char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, number, uid ? int(view.uid) : int(view.sequence));
#pragma GCC diagnostic pop
    line += text;
  }
  const char* head = table->GetMessage(330, "* SEARCH");
  const char* end = table->GetMessage(294, "\r\n");
  if (!WriteResponseLogLine("%s%s%s", head ? head : "* SEARCH", line.c_str(), end ? end : "\r\n") ||
      !Update(uid ? Report::kAll : Report::kNoExpunge))
    return false;
  return Reply(295, "%s OK SEARCH Completed\r\n", m_Tag.c_str());
}
