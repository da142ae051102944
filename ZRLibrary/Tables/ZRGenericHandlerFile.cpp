// The table file format: Load, Save and LoadFromFile of the engine (see
// ZRGenericHandler.h for the format).
#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>
#include <list>
#include <shared_mutex>
#include <utility>

#include "ZRCOMClient.h"
#include "ZRComTypes.h"
#include "ZRCrypt.h"
#include "ZRDataClient.h"
#include "ZRFileSys.h"
#include "ZRGenericHandler.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"
#include "ZRTableCell.h"
#include "ZRTableMatch.h"
#include "ZRTableRemote.h"
#include "ZRWholeFile.h"

namespace {

constexpr int32_t kMaxCells = 1024;
constexpr size_t kScrambledHeader = 10;
constexpr mode_t kTableMode = 0660;
constexpr mode_t kSecretTableMode = 0640;

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllHex(std::string_view text) {
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The next line of the text (without its LF), advancing pos past it.
std::string_view NextLine(std::string_view text, size_t& pos, bool nuls) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  if (!nuls) return line;
  // A cell is a C text: what follows a NUL byte was never part of it.
  size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// Leading blanks and tabs go, then the trailing CR and LF; trailing
// blanks stay.
std::string_view TrimLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  line.remove_prefix(start);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// A line of a table whose first column keeps its blanks (the keyword
// tables): the one blank the writer puts before a row that begins with a
// blank, a tab, ';' or '!' goes, then the trailing CR and LF.
std::string_view TrimGuard(std::string_view line) {
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

void AppendInt(std::string& out, int32_t value) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, size_t(result.ptr - buffer));
}

// A text cell as the file holds it, or false when the file cannot keep
// it as it stands (ZRTableCell): the separator or a line break would split
// the row. Every writer refuses such a cell before it reaches a row, so
// this only catches a cell set around the table's rules; the save fails
// rather than write another text than the table holds.
bool AppendText(std::string& out, std::string_view text) {
  if (ZRTableCell::Check(text, false) != ZRTableCell::Fault::kNone) return false;
  out += text;
  return true;
}

}  // namespace

// A generation of rows read outside the table's lock, complete with its
// keys and index, ready to be swapped in.
struct ZRGenericHandler::Parsed {
  std::vector<Row> rows;
  std::unique_ptr<ZRRowPool> pool;  // made the rows; becomes the table's
  ZRRowKeys keys;
  ZRRowTexts index;
  std::vector<uint64_t> ids;  // the index keys of the rows, in row order
  int32_t indexColumn = -1;   // the column the index is of
  int32_t capacity = 0;       // the capacity once they are in
};

bool ZRGenericHandler::HasEncipheredColumn() const {
  for (int32_t c = 0; c < Columns(); ++c)
    if (GetColumnType(c) & kTypeCrypted) return true;
  return false;
}

// --- reading -------------------------------------------------------------------------

std::string_view ZRGenericHandler::Decipher(ZRCrypt& crypt, std::string_view cell, int32_t column,
                                            const Parsed& parsed, std::string& plain) {
  std::string scrambled(cell);
  plain = crypt.DeCryptText(scrambled.c_str());
  // A cell typed in clear (not hexadecimal), or one that cannot be
  // unscrambled (no key), keeps its text: the next Save scrambles a clear
  // one. Only its place is logged, never the text.
  bool clear = cell.size() < kScrambledHeader || !AllHex(cell);
  if (clear || (plain.empty() && cell.size() > kScrambledHeader)) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Load",
                  "GHD: Enciphered cell %d of row %d of %s does not unscramble, kept as typed", int(column),
                  int(parsed.rows.size()), GetName());
    return cell;
  }
  return plain;
}

ZRGenericHandler::Parsed ZRGenericHandler::Parse(std::string_view text, uint32_t lastKey, int32_t capacity,
                                                  int32_t limit) {
  Parsed parsed;
  parsed.pool = FreshPool();
  parsed.indexColumn = m_iSort.load();
  {
    // The arrays of the generation the previous load dropped, kept for
    // this one: their memory is already there.
    std::lock_guard<std::mutex> guard(m_SpareLock);
    parsed.rows.swap(m_SpareRows);
    parsed.ids.swap(m_SpareIds);
    parsed.keys.Swap(m_SpareKeys);
    parsed.index.Swap(m_SpareIndex);
  }
  parsed.rows.clear();
  parsed.ids.clear();
  parsed.keys.Clear();
  parsed.index.Clear();
  int32_t columns = Columns();
  std::vector<uint32_t> types(static_cast<size_t>(columns));
  for (int32_t c = 0; c < columns; ++c) types[size_t(c)] = GetColumnType(c);
  bool enciphered = false;
  for (uint32_t type : types) enciphered = enciphered || (type & kTypeCrypted);
  bool keepsBlanks = columns > 0 && (types[0] & kTypeKeepBlanks);
  ZRCrypt crypt;
  std::vector<std::string_view> cells(static_cast<size_t>(columns));
  std::vector<std::string> plain(enciphered ? static_cast<size_t>(columns) : 0);
  size_t expected = text.size() / 32;
  parsed.rows.reserve(expected);
  parsed.ids.reserve(expected);
  parsed.keys.Reserve(expected);
  parsed.index.Reserve(expected);
  bool nuls = text.find('\0') != std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string_view line = NextLine(text, pos, nuls);
    if (line.empty() || line[0] == ';' || line[0] == '!') continue;
    line = keepsBlanks ? TrimGuard(line) : TrimLine(line);
    size_t next = line.find('|');
    char separator = next != std::string_view::npos ? '|' : ';';
    if (separator == ';') next = line.find(';');
    size_t start = 0;
    bool empty = true;
    for (int32_t c = 0; c < columns; ++c) {
      std::string_view cell;
      if (c < kMaxCells && start <= line.size()) {
        size_t end = next == std::string_view::npos ? line.size() : next;
        cell = line.substr(start, end - start);
        start = end + 1;
        next = start < line.size() ? line.find(separator, start) : std::string_view::npos;
      }
      if ((types[size_t(c)] & kTypeCrypted) && !cell.empty()) cell = Decipher(crypt, cell, c, parsed, plain[size_t(c)]);
      cells[size_t(c)] = cell;
      empty = empty && cell.empty();
    }
    // A blank line gives no row: an empty keyword would match every text.
    if (empty) continue;
    // Past the row limit or the largest capacity a line is dropped, the
    // capacity doubling on the way as Add would double it.
    int32_t count = int32_t(parsed.rows.size());
    if (count >= capacity) capacity = int32_t(std::min<int64_t>(int64_t(capacity) * 2, kMaxRows));
    if (count >= capacity || count >= limit) continue;
    // The table will hold only these rows: their keys are simply the next
    // ones in turn, from a range taken for them.
    lastKey = ((lastKey & 0xFFFFF) + 1) | kKeyBit;
    Row row = parsed.pool->Make(this, columns, 0, cells.data(), cells.size());
    row->SetKey(lastKey);
    row->SetIndex(count);
    parsed.keys.Insert(lastKey, row);
    parsed.rows.push_back(row);
    std::string_view key = parsed.indexColumn < columns ? cells[size_t(parsed.indexColumn)] : std::string_view();
    parsed.ids.push_back(ZRRowTexts::Id(ZRHashIgnoringCase(key)));
  }
  parsed.capacity = capacity;
  // The index entries are fetched ahead of their insertion: many rows are
  // indexed at the speed of memory, not of one cache miss per row.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < parsed.ids.size(); ++i) {
    if (i + kAhead < parsed.ids.size()) parsed.index.Prefetch(parsed.ids[i + kAhead]);
    parsed.index.Insert(parsed.ids[i], parsed.rows[i]);
  }
  return parsed;
}

ZRGenericHandler::Retired ZRGenericHandler::SwapInExclusive(Parsed& parsed) {
  Retired retired = RetireExclusive(std::move(parsed.pool));
  m_Rows.swap(parsed.rows);
  m_Keys.Swap(parsed.keys);
  m_Index.Swap(parsed.index);
  m_iCapacity.store(parsed.capacity);
  m_iCount.store(int32_t(m_Rows.size()));
  // A sort column set while the rows were read: the index follows it.
  if (parsed.indexColumn != m_iSort.load())
    RebuildIndexExclusive();
  else
    m_iIndexColumn = parsed.indexColumn;
  SetModified(false);
  return retired;
}

int32_t ZRGenericHandler::LoadRows(std::string_view text) {
  // A range of keys for every line the text may hold, taken now, so the
  // rows get their keys while they are read, outside the lock.
  size_t lines = 1;
  for (const char* p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
    ++lines;
  uint32_t lastKey;
  int32_t capacity, limit;
  {
    std::unique_lock<ZRTableLock> guard(m_Lock);
    lastKey = m_uLastKey;
    uint32_t reserved = uint32_t(std::min<size_t>(lines, kMaxRows));
    m_uLastKey = (((m_uLastKey & 0xFFFFF) + reserved) & 0xFFFFF) | kKeyBit;
    capacity = m_iCapacity.load();
    limit = m_iLimit.load();
  }
  Parsed parsed = Parse(text, lastKey, capacity, limit);
  Retired retired;
  int32_t count;
  {
    std::unique_lock<ZRTableLock> guard(m_Lock);
    retired = SwapInExclusive(parsed);
    count = int32_t(m_Rows.size());
  }
  Dispose(retired);
  std::lock_guard<std::mutex> guard(m_SpareLock);
  m_SpareIds.swap(parsed.ids);
  return count;
}

int32_t ZRGenericHandler::LoadText(ZRGenericHandlerContext* context, std::string_view text) {
  CrossLock cross(*this, context, "Load", true);
  if (!cross) return 0;
  return LoadRows(text);
}

bool ZRGenericHandler::Load(ZRGenericHandlerContext* context) {
  if (RunsRemotely()) {
    bool loaded = RemoteChange()->Load(*this, context);
    // The server's copy is its file again: nothing of this program's is in it.
    if (loaded) m_uChangeMark.store(kNoChangeMark);
    return loaded;
  }
  CrossLock cross(*this, context, "Load", true);
  if (!cross) return false;
  std::lock_guard<std::mutex> file(m_FileMutex);
  std::string path = GetFilePath();
  std::string name = FileNamePart(path);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Load", "GHD: Loading from File %s", name.c_str());
  // The buffer of the previous load is reused, its memory already there.
  std::string& data = m_SpareText;
  m_FileVersionPath = path;
  bool read = zr::sys::ReadWholeFile(path, data, &m_FileVersion);
  if (!read && errno == ENOENT) {
    // Created exclusively: a file that appeared meanwhile is read, never
    // emptied; one that cannot be made is said by the read that follows.
    (void)zr::sys::CreateFileExclusive(path, HasEncipheredColumn() ? kSecretTableMode : kTableMode,
                                       zr::sys::SuiteGroup());
    read = zr::sys::ReadWholeFile(path, data, &m_FileVersion);
  }
  if (!read) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Load", "GHD: Error Opening Input File %s", path.c_str());
    data.clear();
  }
  // The data server serves many programs from this one copy: the changes
  // the others made and did not save yet outlive a load that one of them
  // asked for (its own are dropped, as it asked), and go into the next
  // save, so no program's pending row is lost without a word.
  std::vector<KeptChange> kept = KeepOthersChanges();
  int32_t count = LoadRows(data);
  ApplyKeptChanges(kept);
  m_bLoadedOnce.store(true);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Load", "GHD: %4d Record(s) Loaded from File %s", int(count),
                name.c_str());
  return read;
}

bool ZRGenericHandler::LoadFromFile(ZRGenericHandlerContext* context, const char* fileName,
                                    const char* application) {
  if (RunsRemotely()) return RemoteChange()->LoadFromFile(*this, context, fileName, application);
  if (fileName) SetFilePath(fileName);
  OpenOwnChangeEvent();
  return Load(context);
}

// --- writing -------------------------------------------------------------------------

bool ZRGenericHandler::FormatExclusive(std::string& out, bool* enciphered) {
  int32_t columns = Columns();
  std::vector<uint32_t> types(static_cast<size_t>(columns));
  for (int32_t c = 0; c < columns; ++c) types[size_t(c)] = GetColumnType(c);
  bool keepsBlanks = columns > 0 && (types[0] & kTypeKeepBlanks);
  int32_t sort = m_iSort.load();
  bool unique = m_bUnique.load(), uniqueI = m_bUniqI.load();
  *enciphered = true;
  ZRCrypt crypt;

  out.clear();
  out.reserve(64 + m_Rows.size() * size_t(16 * columns));
  out += "! ";
  for (int32_t c = 0; c < columns; ++c) {
    out += GetColumnName(c);
    out += '|';
  }
  out += "\r\n";
  for (size_t i = 0; i < m_Rows.size(); ++i) {
    const ZRGenericItem& row = *m_Rows[i];
    if (i > 0) {
      // Rows are sorted: of a run of equal keys only the first is written.
      std::string_view key = row.View(sort), previous = m_Rows[i - 1]->View(sort);
      if (unique && key == previous) continue;
      if (uniqueI && ZREqualIgnoringCase(key, previous)) continue;
    }
    if (row.IsEmpty()) continue;
    size_t lineStart = out.size();
    for (int32_t c = 0; c < columns; ++c) {
      uint32_t type = types[size_t(c)];
      if (type & kTypeCrypted) {
        std::string plain = row.Get(c);
        const char* scrambled = crypt.CryptText(plain.c_str());
        // Without the key nothing can be scrambled: the file would hold
        // nothing or the password in clear, so the save fails instead.
        if (*scrambled == '\0') *enciphered = false;
        out += scrambled;
      } else if (type & kTypeUInt) {
        AppendInt(out, int32_t(row.GetUInt(c)));
      } else if (type & kTypeInt) {
        AppendInt(out, row.GetInt(c));
      } else if (type & kTypeLong) {
        AppendInt(out, row.GetLong(c));
      } else if (type & kTypeULong) {
        AppendInt(out, int32_t(row.GetULong(c)));
      } else if (!AppendText(out, row.View(c))) {
        ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save",
                      "GHD: Cell %d of Row %d of %s Holds '|' or a Line Break: Not Saved", int(c), int(i), GetName());
        return false;
      }
      out += '|';
    }
    // A row whose line would start like a comment is read back as one:
    // a leading blank, which reading drops, keeps it a row. In a table
    // whose first column keeps its blanks, a row beginning with a blank or
    // a tab gets the same one blank, the only one its reading drops.
    char first = out[lineStart];
    if (first == ';' || first == '!' || (keepsBlanks && (first == ' ' || first == '\t')))
      out.insert(lineStart, 1, ' ');
    out += "\r\n";
  }
  return *enciphered;
}

bool ZRGenericHandler::FormatText(ZRGenericHandlerContext* context, std::string& out) {
  CrossLock cross(*this, context, "Save", true);
  if (!cross) return false;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  SortExclusive(m_iSort.load(), 1);
  bool enciphered = true;
  return FormatExclusive(out, &enciphered);
}

bool ZRGenericHandler::SaveTableIfModified(ZRGenericHandlerContext* context, bool force, const char* file,
                                           int line) {
  if (!RunsRemotely()) return ZRFileBase::SaveTableIfModified(context, force, file, line);
  if (!force && !UnforcedSaveDue()) return false;
  bool saved = RemoteChange()->Save(*this, context, nullptr);
  SetModified(!saved);
  return saved;
}

bool ZRGenericHandler::SaveTable(ZRGenericHandlerContext* context, const char* fileName) {
  if (RunsRemotely()) return RemoteChange()->Save(*this, context, fileName);
  return SaveLocal(context, fileName, nullptr);
}

bool ZRGenericHandler::SaveUnlessChanged(ZRGenericHandlerContext* context, bool* changedOnDisk, bool* takenBack) {
  bool changed = false;
  if (takenBack) *takenBack = false;
  if (RunsRemotely()) {
    // The data server's copy is the only one: nothing can be stale here.
    // Its answer to a save it could not write (a write fault) means it
    // took back this program's changes.
    uint64_t before = ZRCOMClient::LastFailure().count;
    uint64_t mark = m_uChangeMark.load();
    bool saved = RemoteChange()->Save(*this, context, nullptr);
    ZRCOMClient::Failure failure = ZRCOMClient::LastFailure();
    if (changedOnDisk) *changedOnDisk = false;
    bool broke = !saved && SaveCallBroke(failure.count != before, failure.status, context);
    // Another server answered than the one that took this program's first
    // change (that one died; a change before any server was seen went to
    // the first): the new one has only its files, and its save is no proof
    // the changes are stored. They are gone: the editor shows the table as
    // the server holds it.
    if ((saved || broke) && mark != kNoChangeMark &&
        ZRDataClient::Instance().Servers() > std::max<uint64_t>(mark, 1)) {
      m_uChangeMark.store(kNoChangeMark);
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save",
                    "GHD: The Data Server Holding the Changes of %s Ended Before They Were Saved", GetName());
      if (takenBack) *takenBack = true;
      return false;
    }
    if (saved) m_uChangeMark.store(kNoChangeMark);
    if (!saved && takenBack) *takenBack = failure.count != before && failure.status == STG_E_WRITEFAULT;
    return saved;
  }
  bool saved = SaveLocal(context, nullptr, &changed);
  if (changedOnDisk) *changedOnDisk = changed;
  return saved;
}

bool ZRGenericHandler::SaveCallBroke(bool failed, int32_t status, ZRGenericHandlerContext* context) const {
  // The server ended during the save (its connection broke, or none
  // answered after it): one call reaches the server that answers now,
  // starting one when none does, so Servers() tells whether the one that
  // held this program's changes is gone.
  if (!failed || (status != RPC_S_CALL_FAILED_HR && status != RPC_S_SERVER_UNAVAILABLE_HR)) return false;
  GetCount(context);
  return true;
}

bool ZRGenericHandler::TakeBackSave() {
  if (RunsRemotely()) return false;
  std::lock_guard<std::mutex> file(m_FileMutex);
  SavedOver over = m_SavedOver;
  m_SavedOver = SavedOver();
  // Only the file this table wrote last, untouched since.
  if (!over.valid || over.path != GetFilePath() || ChangedOnDiskLocked(over.path)) return false;
  if (!zr::sys::RestoreKept(over.path, ".old", over.existed, over.before)) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::TakeBackSave", "GHD: File %s Could Not Be Put Back (%s)",
                  over.path.c_str(), strerror(errno));
    return false;
  }
  // The file is again the one this table knew before; its rows are the
  // changes still to write.
  m_FileVersion = over.existed ? over.before : zr::sys::FileVersion{};
  SetModified(true);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::TakeBackSave", "GHD: File %s Put Back as It Was",
                over.path.c_str());
  return true;
}

bool ZRGenericHandler::SaveTogether(const std::vector<ZRGenericHandler*>& tables, ZRGenericHandlerContext* context,
                                    std::string* failed, std::vector<std::string>* notPutBack, bool* takenBack) {
  failed->clear();
  notPutBack->clear();
  if (takenBack) *takenBack = false;
  if (tables.empty()) return true;
  if (tables.front()->RunsRemotely()) {
    std::vector<uint64_t> marks;
    for (ZRGenericHandler* table : tables) marks.push_back(table->m_uChangeMark.load());
    uint64_t before = ZRCOMClient::LastFailure().count;
    bool saved = tables.front()->RemoteChange()->SaveTogether(tables, context, failed, notPutBack);
    ZRCOMClient::Failure failure = ZRCOMClient::LastFailure();
    bool broke = !saved && tables.front()->SaveCallBroke(failure.count != before, failure.status, context);
    uint64_t servers = ZRDataClient::Instance().Servers();
    bool stale = false;
    for (size_t i = 0; i < tables.size(); ++i) {
      // As in SaveUnlessChanged: a server other than the one that took
      // this program's first change has only its files.
      if ((saved || broke) && marks[i] != kNoChangeMark && servers > std::max<uint64_t>(marks[i], 1)) stale = true;
    }
    if (saved || stale)
      for (ZRGenericHandler* table : tables) table->m_uChangeMark.store(kNoChangeMark);
    if (stale) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::SaveTogether",
                    "GHD: The Data Server Holding the Changes of %s Ended Before They Were Saved",
                    tables.front()->GetName());
      if (takenBack) *takenBack = true;
      return false;
    }
    if (!saved && takenBack) *takenBack = failure.count != before && failure.status == STG_E_WRITEFAULT;
    return saved;
  }

  // Each table's cross-process lock and file mutex are held for the
  // whole: one order for every such save, so two of them never wait on
  // each other; a table's own save takes them in the same order (the
  // cross lock first).
  std::vector<ZRGenericHandler*> order(tables);
  std::sort(order.begin(), order.end(),
            [](const ZRGenericHandler* a, const ZRGenericHandler* b) { return a->m_uSerial < b->m_uSerial; });
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::list<CrossLock> crossLocks;
  for (ZRGenericHandler* table : order) {
    crossLocks.emplace_back(*table, nullptr, "Save", true);
    if (!crossLocks.back()) {
      *failed = table->GetFilePath();
      return false;
    }
  }
  std::vector<std::unique_lock<std::mutex>> fileLocks;
  for (ZRGenericHandler* table : order) fileLocks.emplace_back(table->m_FileMutex);

  struct Step {
    Step(ZRGenericHandler* t, std::string p) : table(t), path(std::move(p)) {}
    ZRGenericHandler* table;
    std::string path;
    uint64_t changes = 0;
    int32_t count = 0;
    zr::sys::PendingReplace pending;
    zr::sys::FileVersion stamp;
    SavedOver over;
  };
  // The files in the caller's order.
  std::vector<Step> steps;
  steps.reserve(tables.size());
  for (ZRGenericHandler* table : tables) {
    if (!table->IsModified()) continue;
    if (std::any_of(steps.begin(), steps.end(), [&](const Step& step) { return step.table == table; })) continue;
    steps.emplace_back(table, table->GetFilePath());
  }
  // Every temporary file first: a table that cannot be written leaves
  // every file as it was.
  for (Step& step : steps) {
    ZRGenericHandler& table = *step.table;
    std::string text;
    bool enciphered = true, formatted = false;
    {
      std::unique_lock<ZRTableLock> guard(table.m_Lock);
      table.SortExclusive(table.m_iSort.load(), 1);
      formatted = table.FormatExclusive(text, &enciphered);
      step.changes = table.m_uChanges;
      step.count = int32_t(table.m_Rows.size());
    }
    zr::sys::ReplaceOptions options;
    options.tempSuffix = ".new";
    options.keepSuffix = ".old";
    options.newMode = table.HasEncipheredColumn() ? kSecretTableMode : kTableMode;
    options.newGroup = zr::sys::SuiteGroup();
    step.over.path = step.path;
    step.over.existed = zr::sys::GetFileVersion(step.path, &step.over.before);
    bool written = formatted && enciphered && step.pending.Prepare(step.path, options, [&](int fd) {
      return zr::sys::WriteAll(fd, text.data(), text.size()) && zr::sys::VersionOfFd(fd, step.stamp);
    });
    if (!written) {
      int error = errno;
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::SaveTogether",
                    "GHD: Error Writing Output File %s (%s): No File of the Save Written", step.path.c_str(),
                    enciphered && formatted ? strerror(error) : "a cell cannot be written");
      *failed = step.path;
      return false;  // the temporary files written go with steps
    }
  }
  // Then the replacements; one that fails takes back those before it.
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].pending.Commit()) continue;
    int error = errno;
    *failed = steps[i].path;
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::SaveTogether", "GHD: Error Replacing File %s (%s)",
                  failed->c_str(), strerror(error));
    for (size_t j = i; j-- > 0;) {
      Step& done = steps[j];
      if (zr::sys::RestoreKept(done.path, ".old", done.over.existed, done.over.before)) {
        ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::SaveTogether", "GHD: File %s Put Back as It Was",
                      done.path.c_str());
        continue;
      }
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::SaveTogether", "GHD: File %s Could Not Be Put Back (%s)",
                    done.path.c_str(), strerror(errno));
      notPutBack->push_back(done.path);
      // The file holds this table's rows as written: it counts as saved.
      done.table->Written(done.path, done.stamp, done.over, done.changes, done.count);
    }
    return false;
  }
  for (Step& step : steps) {
    step.table->Written(step.path, step.stamp, step.over, step.changes, step.count);
    for (const char* owner : ZRGetProgramIdentity().signalledOwners) {
      if (!owner) break;
      step.table->SignalProgramChange(owner, __FILE__, __LINE__);
    }
  }
  return true;
}

void ZRGenericHandler::Written(const std::string& path, const zr::sys::FileVersion& stamp, const SavedOver& over,
                               uint64_t changes, int32_t count) {
  m_FileVersion = stamp;
  m_FileVersionPath = path;
  m_SavedOver = over;
  m_SavedOver.valid = true;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save", "GHD: %4d Record(s) Written to File %s", int(count),
                FileNamePart(path).c_str());
  // A change made after the text was made is not in the file: the table
  // stays modified, and its unsaved changes are kept, for the next save.
  std::unique_lock<ZRTableLock> guard(m_Lock);
  if (m_uChanges != changes) return;
  m_Journal.Clear();
  SetModified(false);
}

bool ZRGenericHandler::FileChangedSinceLoad() {
  if (RunsRemotely()) return false;
  std::lock_guard<std::mutex> file(m_FileMutex);
  return ChangedOnDiskLocked(GetFilePath());
}

bool ZRGenericHandler::ChangedOnDiskLocked(const std::string& path) const {
  // A table moved to another file since writes there as a first save.
  if (path != m_FileVersionPath) return false;
  zr::sys::FileVersion now;
  if (!zr::sys::GetFileVersion(path, &now)) now = zr::sys::FileVersion{};
  return !(now == m_FileVersion);
}

bool ZRGenericHandler::SaveLocal(ZRGenericHandlerContext* context, const char* fileName, bool* changedOnDisk) {
  CrossLock cross(*this, context, "Save", true);
  if (!cross) return false;
  std::lock_guard<std::mutex> file(m_FileMutex);
  if (fileName) SetFilePath(fileName);
  std::string path = GetFilePath();
  std::string name = FileNamePart(path);
  if (changedOnDisk && ChangedOnDiskLocked(path)) {
    // Rows another program saved since our load would be lost.
    *changedOnDisk = true;
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save",
                  "GHD: File %s Changed Since It Was Loaded, Not Written", path.c_str());
    return false;
  }

  std::string text;
  bool enciphered = true, formatted = false;
  uint64_t changes;
  int32_t count;
  // While changes are kept by maker, none may come between the text and
  // the end of its write: the journal is forgotten only for a file that
  // holds every change in it. Lookups still go on (the lock is shared).
  std::shared_lock<ZRTableLock> held;
  {
    // Sorting and formatting hold the rows; the disk work does not, so
    // lookups go on while the file is written and synced.
    std::unique_lock<ZRTableLock> guard(m_Lock);
    SortExclusive(m_iSort.load(), 1);
    formatted = FormatExclusive(text, &enciphered);
    changes = m_uChanges;
    count = int32_t(m_Rows.size());
    if (Journaling()) {
      guard.release();
      m_Lock.unlock_and_lock_shared();
      held = std::shared_lock<ZRTableLock>(m_Lock, std::adopt_lock);
    }
  }
  // A cell the file cannot keep was logged by the formatting.
  if (enciphered && !formatted) return false;
  if (!enciphered) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save",
                  "GHD: Unable to Encipher the Passwords of %s, File %s not Written", GetName(), path.c_str());
    return false;
  }

  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  options.keepSuffix = ".old";
  options.newMode = HasEncipheredColumn() ? kSecretTableMode : kTableMode;
  options.newGroup = zr::sys::SuiteGroup();
  bool opened = false;
  zr::sys::FileVersion stamp;
  // What the file was, so that this save can be taken back (TakeBackSave).
  SavedOver over;
  over.path = path;
  over.existed = zr::sys::GetFileVersion(path, &over.before);
  bool written = zr::sys::ReplaceFile(path, options, [&](int fd) {
    opened = true;
    return zr::sys::WriteAll(fd, text.data(), text.size()) && zr::sys::VersionOfFd(fd, stamp);
  });
  if (!written) {
    int error = errno;
    if (!opened)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save", "GHD: Error Opening Output File %s (%s)",
                    path.c_str(), strerror(error));
    else
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save", "GHD: Error Writing Output File %s (%s)",
                    path.c_str(), strerror(error));
    errno = error;  // the caller may tell its user why
    return false;
  }
  m_FileVersion = stamp;  // the file is now the one this table wrote
  m_FileVersionPath = path;
  over.valid = true;
  m_SavedOver = over;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Save", "GHD: %4d Record(s) Written to File %s", int(count),
                name.c_str());
  if (held.owns_lock()) {
    // Nothing changed since the text was made: the file holds it all.
    m_Journal.Clear();
    SetModified(false);
    return true;
  }
  {
    // A change made while the file was written is not in it: the table
    // stays modified for the next save.
    std::unique_lock<ZRTableLock> guard(m_Lock);
    if (m_uChanges == changes) SetModified(false);
  }
  return true;
}
