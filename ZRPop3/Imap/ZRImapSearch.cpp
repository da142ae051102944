// IMAP SEARCH and UID SEARCH (see ZRThreadImap.h).
//
// The criteria are parsed once into an expression tree (ZRImapSearch); the
// snapshot's messages are then tested, spread over the cores, and the
// numbers answered in order. Numbers and flags come from the snapshot,
// sizes from the folder's kept facts; a message's file is opened only when
// a key needs its date or its text, and then only its first "Analyzer
// Maximum Size" bytes are read, in one read.
#include <algorithm>
#include <functional>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRImapSearch.h"
#include "ZRMessagesTable.h"
#include "ZRReadOnlyFile.h"
#include "ZRStoredMessage.h"
#include "ZRThreadImap.h"
#include "ZRWorkPool.h"

namespace {

// Messages tested per range of the work spread over the cores.
constexpr size_t kSearchGrain = 64;

// One snapshot message as the search sees it, its file opened on demand
// (once: its date and its bytes come from the one open).
class SnapshotMessage : public ZRSearchMessage {
 public:
  SnapshotMessage(std::string path, std::function<int64_t(int64_t)> localOf)
      : m_Path(std::move(path)), m_LocalOf(std::move(localOf)) {}

  int64_t InternalDay() const override {
    if (!m_bDated) {
      m_bDated = true;
      if (Opened()) {
        int64_t local = m_LocalOf(m_File.WriteTime());
        m_Day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
      }
    }
    return m_Day;
  }
  std::string_view Content() const override {
    if (!m_bLoaded) {
      m_bLoaded = true;
      size_t limit = size_t(std::max<int64_t>(1024, ZRGlobalSmtp::GetInstance()->m_AnalyzerMaximumSize));
      if (Opened()) m_File.AppendAt(0, size_t(std::min<int64_t>(m_File.Size(), int64_t(limit))), m_Content);
    }
    return m_Content;
  }
  // The file was needed and could not be opened by its name (renamed or
  // removed since the snapshot): the answer for it does not count.
  bool Missing() const { return m_bTried && !m_File.IsOpen(); }

 private:
  bool Opened() const {
    if (!m_bTried) {
      m_bTried = true;
      m_File.Open(m_Path);
    }
    return m_File.IsOpen();
  }
  std::string m_Path;
  std::function<int64_t(int64_t)> m_LocalOf;
  mutable bool m_bTried = false;
  mutable zr::sys::ReadOnlyFile m_File;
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
  size_t count = m_Snapshot.size();
  // Sizes are asked only when a key compares them: the octets each
  // message is sent as, kept with the folder's facts.
  std::vector<uint64_t> sizes;
  if (search.UsesSize()) {
    ZRFolderState::FactsList facts;
    ZRGatherFacts(m_Selected, m_Snapshot.All(), ZRFolderState::Facts::kWire, &facts);
    sizes.resize(count);
    for (size_t i = 0; i < count; ++i)
      sizes[i] = facts.items[i].known ? uint64_t(facts.items[i].wire) : MessageSize(i);
  }
  // The messages are tested over the cores, each file found by the name
  // the snapshot knows; one renamed or removed meanwhile is tested again
  // afterwards, found by its stem (MessagePath changes the snapshot, so
  // only here).
  enum : char { kNo, kYes, kAgain };
  std::vector<char> result(count, kNo);
  auto test = [&](size_t i, std::string path) {
    SnapshotMessage view(std::move(path), localOf);
    view.sequence = uint32_t(i + 1);
    view.uid = uint32_t(m_Snapshot[i].uid);
    if (!sizes.empty()) view.size = sizes[i];
    view.flags = SessionBits(m_Snapshot[i]);
    bool matches = search.Matches(view, uint32_t(count), largestUid);
    return view.Missing() ? kAgain : matches ? kYes : kNo;
  };
  ZRParallelFor(count, kSearchGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (!(m_Snapshot[i].bits & ZRImapSnapshot::kGone))  // removed by another session
        result[i] = test(i, m_Selected + "/" + m_Snapshot[i].Name().str());
  });
  for (size_t i = 0; i < count; ++i) {
    if (result[i] == kAgain) {
      std::string path = MessagePath(i);
      result[i] = path.empty() ? kNo : test(i, path) == kYes ? kYes : kNo;
    }
    if (result[i] != kYes) continue;
    uint32_t sequence = uint32_t(i + 1), uidOf = uint32_t(m_Snapshot[i].uid);
    char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, number, uid ? int(uidOf) : int(sequence));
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
