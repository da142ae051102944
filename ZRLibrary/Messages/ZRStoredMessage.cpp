// A stored message as the access protocols send it (see ZRStoredMessage.h).
#include "ZRStoredMessage.h"

#include <algorithm>
#include <memory>

#include "ZRImapEnvelope.h"
#include "ZRImapFetchItems.h"
#include "ZRMailParser.h"
#include "ZRReadOnlyFile.h"
#include "ZRWireText.h"
#include "ZRWorkPool.h"

namespace {

// Messages learnt per range of the work spread over the cores, and the
// fewest that are worth spreading.
constexpr size_t kLearnGrain = 16;
constexpr size_t kSpreadFrom = 32;
constexpr size_t kScanBlock = 1024 * 1024;

}  // namespace

bool ZRStoredMessage::Open(const std::string& path) {
  m_Path = path;
  m_Data.clear();
  m_bWhole = false;
  m_Header.clear();
  m_bHeader = false;
  m_Wire = -1;
  return m_File.Open(path);
}

void ZRStoredMessage::KnowWireSize(int64_t wire) {
  if (!m_bWhole) m_Wire = wire;
}

void ZRStoredMessage::ReadWhole() {
  if (m_bWhole) return;
  m_bWhole = true;
  std::string raw;
  m_File.AppendAt(0, size_t(std::max<int64_t>(m_File.Size(), 0)), raw);
  // A file that shrank since it was opened: the size given stands.
  if (int64_t(raw.size()) < m_File.Size()) raw.resize(size_t(m_File.Size()), ' ');
  if (ZRBareLineFeeds(raw) == 0) {
    m_Data = std::move(raw);
  } else {
    m_Data.clear();
    ZRAppendWireText(m_Data, raw);
  }
  m_Wire = int64_t(m_Data.size());
  m_bHeader = false;  // taken from the whole read from now on
}

bool ZRStoredMessage::Clean() {
  if (m_bWhole) return true;  // m_Data is the wire form itself
  if (m_Wire < 0) {
    if (m_File.Size() <= int64_t(kWholeRead)) {
      ReadWhole();
      return true;
    }
    // One pass in large blocks counting the bare LFs.
    uint64_t bare = 0;
    bool cr = false;
    std::string block;
    for (int64_t at = 0; at < m_File.Size();) {
      block.clear();
      size_t got = m_File.AppendAt(at, size_t(std::min<int64_t>(m_File.Size() - at, int64_t(kScanBlock))), block);
      if (got == 0) break;
      bare += ZRBareLineFeeds(block, cr);
      cr = block.back() == '\r';
      at += int64_t(got);
    }
    m_Wire = m_File.Size() + int64_t(bare);
  }
  return m_Wire == m_File.Size();
}

int64_t ZRStoredMessage::WireSize() {
  if (m_bWhole) return int64_t(m_Data.size());
  Clean();
  return m_bWhole ? int64_t(m_Data.size()) : m_Wire;
}

std::string_view ZRStoredMessage::Header() {
  if (m_bWhole || m_File.Size() <= int64_t(kWholeRead)) {
    ReadWhole();
    return std::string_view(m_Data).substr(0, ZRImapHeaderEnd(m_Data));
  }
  if (m_bHeader) return m_Header;
  m_bHeader = true;
  // The head of a large file, more of it while the header goes on.
  std::string raw;
  size_t want = kHeadRead;
  while (true) {
    raw.clear();
    m_File.AppendAt(0, std::min<size_t>(want, size_t(m_File.Size())), raw);
    size_t end = ZRImapHeaderEnd(raw);
    if (end < raw.size() || raw.size() < want) {
      raw.resize(end);
      break;
    }
    want *= 2;
  }
  m_Header = ZRWireText(raw);
  return m_Header;
}

std::string_view ZRStoredMessage::Whole() {
  ReadWhole();
  return m_Data;
}

bool ZRStoredMessage::Pieces(int64_t start, int64_t end, const std::function<bool(std::string_view)>& sink) {
  if (end <= start) return true;
  if (m_bWhole || !Clean()) {
    ReadWhole();
    for (int64_t at = start; at < end;) {
      int64_t n = std::min<int64_t>(end - at, int64_t(kPiece));
      std::string_view piece = at < int64_t(m_Data.size())
                                   ? std::string_view(m_Data).substr(size_t(at), size_t(n))
                                   : std::string_view();
      if (int64_t(piece.size()) < n) {
        // Past what was read: blanks keep the announced size.
        std::string filler(piece);
        filler.resize(size_t(n), ' ');
        if (!sink(filler)) return false;
      } else if (!sink(piece)) {
        return false;
      }
      at += n;
    }
    return true;
  }
  // Clean and large: the file's own bytes, read as they are sent.
  std::string block;
  for (int64_t at = start; at < end;) {
    size_t n = size_t(std::min<int64_t>(end - at, int64_t(kPiece)));
    block.clear();
    size_t got = m_File.AppendAt(at, n, block);
    if (got < n) block.resize(n, ' ');  // the file shrank under us
    if (!sink(block)) return false;
    at += int64_t(n);
  }
  return true;
}

void ZRLearnFacts(ZRStoredMessage& message, unsigned wanted, ZRFolderState::Facts* facts) {
  using F = ZRFolderState::Facts;
  unsigned missing = wanted & ~facts->known;
  // What every read tells.
  facts->size = message.FileSize();
  facts->mtime = message.WriteTime();
  unsigned learnt = F::kSize | F::kTime;
  // The header's facts come together: one read of the header for both.
  if (missing & (F::kEnvelope | F::kFields)) {
    std::string_view header = message.Header();
    facts->envelope.clear();
    ZRImapEnvelope::Append(facts->envelope, header);
    facts->fields = ZRImapKeptFields(header);
    learnt |= F::kEnvelope | F::kFields;
    // A header whose list-view fields are huge is not kept: they are read
    // from the file each time.
    facts->known &= ~unsigned(F::kFieldsInFile);
    if (facts->fields.size() > F::kMaxFields) {
      facts->fields.clear();
      learnt |= F::kFieldsInFile;
    }
  }
  if (missing & F::kBodyStructure) {
    std::string_view whole = message.Whole();
    ZRMailParser parser;
    parser.Parse(whole.data(), whole.size());
    facts->bodyStructure = parser.BodyStructure();
    learnt |= F::kBodyStructure;
  }
  // The wire size where it costs no further read (a file read whole), or
  // where it was asked for.
  if ((missing & F::kWire) || message.FileSize() <= int64_t(ZRStoredMessage::kWholeRead)) {
    facts->wire = message.WireSize();
    learnt |= F::kWire;
  }
  facts->known |= learnt;
}

void ZRGatherFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages, unsigned wanted,
                   ZRFolderState::FactsList* list) {
  using F = ZRFolderState::Facts;
  // Facts from the facts file that were not checked yet come unchecked:
  // they are checked here, over the cores with the rest (one look at each
  // file).
  ZRFolderState::GetFacts(folder, messages, list, /*check=*/false);
  std::vector<ZRFolderState::FactsView>& items = list->items;
  std::vector<size_t> todo;
  for (size_t i = 0; i < messages.size(); ++i) {
    const ZRFolderState::FactsView& have = items[i];
    if (!have.known || (have.known & F::kUnchecked) || (wanted & ~have.known)) todo.push_back(i);
  }
  if (todo.empty()) return;
  auto learnt = std::make_shared<std::vector<F>>(todo.size());
  std::vector<char> state(todo.size(), 0);  // 1: confirmed as it was, 2: learnt
  auto learn = [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      size_t i = todo[k];
      const ZRFolderState::FactsView& have = items[i];
      std::string path = folder + "/" + messages[i].Name().str();
      bool unchecked = (have.known & F::kUnchecked) != 0;
      if (unchecked && !(wanted & ~have.known)) {
        // All there: a look at the file's size and time suffices.
        int64_t size = 0, mtime = 0;
        if (zr::sys::SizeAndWriteTime(path, &size, &mtime) && size == have.size && mtime == have.mtime) {
          state[k] = 1;
          continue;
        }
      }
      ZRStoredMessage file;
      if (!file.Open(path)) continue;
      bool base = have.known && (!unchecked || (file.FileSize() == have.size && file.WriteTime() == have.mtime));
      F& facts = (*learnt)[k];
      if (base) facts = have.Copy();
      facts.known &= ~F::kUnchecked;
      ZRLearnFacts(file, wanted, &facts);
      state[k] = 2;
    }
  };
  if (todo.size() >= kSpreadFrom)
    ZRParallelFor(todo.size(), kLearnGrain, learn);
  else
    learn(0, todo.size());
  std::vector<ZRMailStore::Item> confirmed, put;
  std::vector<const F*> facts;
  for (size_t k = 0; k < todo.size(); ++k) {
    ZRFolderState::FactsView& slot = items[todo[k]];
    if (state[k] == 1) {
      slot.known &= ~F::kUnchecked;
      confirmed.push_back(messages[todo[k]]);
    } else if (state[k] == 2) {
      slot = ZRFolderState::FactsView::Of((*learnt)[k]);
      put.push_back(messages[todo[k]]);
      facts.push_back(&(*learnt)[k]);
    } else if (slot.known & F::kUnchecked) {
      slot = ZRFolderState::FactsView();  // not checked: its caller looks for the message itself
    }
  }
  ZRFolderState::Confirm(folder, confirmed);
  ZRFolderState::PutFacts(folder, put, facts);
  if (!put.empty()) list->keep.push_back(std::move(learnt));
}
