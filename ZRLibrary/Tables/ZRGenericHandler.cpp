// The configuration-table engine: rows, keys, finds, changes and sorting
// (see ZRGenericHandler.h). The file format is in ZRGenericHandlerFile.cpp.
#include "ZRGenericHandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <shared_mutex>
#include <utility>

#include "ZRAutomaticLock.h"
#include "ZRDataClient.h"
#include "ZRChangeMaker.h"
#include "ZRLibOutput.h"
#include "ZRLibrarySettings.h"
#include "ZRLocalUsersPop3.h"
#include "ZRProgramIdentity.h"
#include "ZRRtlDate.h"
#include "ZRRtlNet.h"
#include "ZRSettingsValueCheck.h"
#include "ZRTableCatalogue.h"
#include "ZRTableCell.h"
#include "ZRTableKey.h"
#include "ZRTableMatch.h"
#include "ZRTableRemote.h"

namespace {

// In milliseconds: one minute for CrossLock to wait for a table's semaphore before the operation
// gives up and logs the failure. SetLockTimeOut replaces it for every table of the program at
// once.
constexpr int32_t kDefaultLockTimeOut = 60000;
// The counter part of a row key is its low 20 bits. NextKeyExclusive masks with this before
// counting on, so the kKeyBit set in the last key never runs into the count.
constexpr uint32_t kKeyMask = 0xFFFFF;
// Columns of these three kinds hold 64-bit times. SortExclusive compares them by GetTime, and
// CellFault names the same kinds when it leaves them out of the number check.
constexpr uint32_t kTypeTimes = ZRGenericHandler::kTypeDate | ZRGenericHandler::kTypeDelta |
                                ZRGenericHandler::kTypeDayTime;

// These four are shared by every table of the program. They are atomic because sessions read them
// in the middle of operations, without any table's lock, while another thread may set them.
std::atomic<int32_t> g_lockTimeOut{kDefaultLockTimeOut};
std::atomic<ZRTableRemote*> g_remote{&ZRTableRemote::Default()};
std::atomic<uint64_t> g_tables{0};
std::atomic<bool> g_journaling{false};

// A value out of range on either side becomes the maximum, not the nearest bound: 0, -5 and
// maximum + 1 all give maximum. So a caller that passes 0 asks for the largest table, not for an
// empty one.
int32_t Bounded(int32_t value, int32_t maximum) { return (value < 1 || value > maximum) ? maximum : value; }

// The cell's text as a 32-bit integer (the table getters read text).
int32_t TextInt(std::string_view text) { return int32_t(uint32_t(ZRGenericItem::ParseInteger(text))); }

// ZRStrcmpI's order on views: ASCII letters folded, bytes compared signed,
// the end of a text ranking as a zero byte.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  // Only the common length is compared here. The loop leaves at the first differing byte, so the
  // lines after it deal with texts of which one begins the other.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    signed char ca = static_cast<signed char>(ZRFoldCase(a[i]));
    signed char cb = static_cast<signed char>(ZRFoldCase(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // The first surplus byte is compared with a zero byte. For "ab" and "abc" it is 'c', positive,
  // so the longer text ranks higher and the answer is -1. For "ab" and "ab" followed by byte 0xE9
  // it is negative as a signed char, so the longer text ranks lower and the answer is 1.
  signed char next = static_cast<signed char>(ZRFoldCase(a.size() > n ? a[n] : b[n]));
  int sign = next < 0 ? -1 : 1;
  return a.size() > n ? sign : -sign;
}

// Dotted IPv4 text as a host-order number; an invalid address ranks last.
uint32_t AddressValue(const ZRGenericItem& item, int32_t column) {
  return ZRNtoHL(ZRInetAddr(item.Get(column).c_str()));
}

// A total order on doubles (NaN after every number), so a sort never sees
// an inconsistent comparison.
bool RealLess(double a, double b) {
  // Two NaNs are equal in this order, since neither is less than the other. std::stable_sort needs
  // a strict weak order, which a plain < does not give once a NaN is among the keys.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

// --- the cross-process lock of one operation ----------------------------------------

ZRGenericHandler::CrossLock::CrossLock(ZRGenericHandler& table, ZRGenericHandlerContext* context,
                                       const char* word, bool lock)
    : m_Lock(&table) {
  // An operation that asked for no lock, or a program with automatic locking off, counts as having
  // the lock, so callers test the object the same way in every case. Nothing is taken then but the
  // table's in-process lock, which the caller takes afterwards.
  if (!lock || !ZRLibrarySettings::UseAutomaticLock()) {
    m_bOk = true;
    return;
  }
  // A caller without a context is given the guard's own one. The callers build this guard before
  // they take m_Lock, so a wait of up to the time-out for another program does not keep this
  // program's readers off the rows. In the opposite order one slow program would stall every
  // session here.
  m_bOk = m_Lock.LockOrReturn(context ? context : &m_Own, table.GetName(), __LINE__, LockTimeOut(), true);
  if (!m_bOk) table.LogLockFailure(word);
}

// --- construction ----------------------------------------------------------------------

ZRGenericHandler::ZRGenericHandler(int32_t handlerModel, int32_t maxRows, int32_t columns, int32_t rowLimit)
    : m_uSerial(g_tables.fetch_add(1, std::memory_order_relaxed) + 1) {
  // The serial is the counter's old value plus 1, so the first table gets 1. Sizes out of range
  // become the largest allowed (see Bounded), which makes a row limit of 0 mean no limit below
  // kMaxRows.
  m_iModel.store(handlerModel);
  m_iCapacity.store(Bounded(maxRows, kMaxRows));
  m_iColumns.store(Bounded(columns, kMaxColumns));
  m_iLimit.store(Bounded(rowLimit, kMaxRows));
  m_iIndexColumn = 0;
  m_pPool = std::make_unique<ZRRowPool>();
}

ZRGenericHandler::~ZRGenericHandler() {
  // The rows were made by the pool and must go back through it before the pool itself is
  // destroyed. No lock is taken, so no thread may be using the table any more.
  for (Row row : m_Rows) m_pPool->Destroy(row);
}

int32_t ZRGenericHandler::LockTimeOut() { return g_lockTimeOut.load(); }
void ZRGenericHandler::SetLockTimeOut(int32_t milliseconds) { g_lockTimeOut.store(milliseconds); }

// The pointer is kept as given and is not owned, so the object must outlive its use here. Null is
// allowed and makes RunsRemotely answer false, which puts every table back on its own rows.
void ZRGenericHandler::SetRemote(ZRTableRemote* remote) { g_remote.store(remote); }
void ZRGenericHandler::SetJournaling(bool on) { g_journaling.store(on); }
// While an undo is replayed, its own removals and restored cells must not enter the journal. They
// would be recorded as new changes, and the table could not then be found free of unsaved changes.
bool ZRGenericHandler::Journaling() const { return g_journaling.load() && !m_bReplaying; }
ZRTableRemote* ZRGenericHandler::Remote() { return g_remote.load(); }
ZRGenericHandler::RemoteChangeCall ZRGenericHandler::RemoteChange() {
  // The answer is a temporary that lives until the end of the caller's full expression. In
  // RemoteChange()->DelByKey(...) the counter thus moves before the call leaves, and the
  // temporary's destructor runs after the server has answered.
  m_uRemoteChanges.fetch_add(1, std::memory_order_release);
  return RemoteChangeCall(*this);
}

ZRGenericHandler::RemoteChangeCall::~RemoteChangeCall() {
  // The mark is stored only while none is set, so the first remote change fixes it and later ones
  // leave it alone. Compare and exchange keeps that true when two sessions finish a change at the
  // same moment.
  uint64_t none = kNoChangeMark;
  m_Table.m_uChangeMark.compare_exchange_strong(none, ZRDataClient::Instance().Servers());
}

void ZRGenericHandler::NoRemoteForm(const char* routine) const {
  // This only writes a log line. The method that called it goes on and does its local work.
  if (RunsRemotely())
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler", "Routine %s could not be called with COM", routine);
}

// Each public operation asks this first and then either hands the whole call to the server or
// works on the rows here. The methods ending in Local do not ask, so they act on this program's
// table in both cases.
bool ZRGenericHandler::RunsRemotely() const {
  // The data server always works on its own rows; tables of a non-zero
  // handler model stay in their program.
  return g_remote.load() != nullptr && GetHandlerModel() == 0 && ZRLibrarySettings::UseActiveTemplate() &&
         ZRGetProgramIdentity().kind != ZRProgramKind::DataServer;
}

std::string ZRGenericHandler::LogName() const { return GetName(); }

void ZRGenericHandler::LogLockFailure(const char* word) {
  // The word is the operation's name and reads as a verb in the line, for example "Unable to
  // DeleteRows", followed by the table's name.
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler", "GHD: Unable to %s %s due to Locking problem", word,
                GetName());
}

// --- the cross-process lock -----------------------------------------------------------

ZRSemaphore* ZRGenericHandler::Semaphore() {
  // The guard makes two sessions that lock for the first time together share one semaphore object,
  // instead of each building its own.
  std::lock_guard<std::mutex> guard(m_SemaphoreLock);
  if (!m_pSemaphore) {
    // The name is built from the table's name alone, so the programs that use a table of that name
    // meet at the same semaphore. A change of this text would let programs with the old and the
    // new text write at the same time.
    std::string name = std::string("ZRMail File ") + GetName() + " Semaphore";
    // The fixed parts take 22 characters, so table names of up to 105 characters fit whole. Longer
    // ones lose the end of the name, and with it what tells two such tables apart.
    if (name.size() > 127) name.resize(127);
    m_pSemaphore = std::make_unique<ZRSemaphore>();
    m_pSemaphore->InitSemaphore(name.c_str(), 1, 1);
  }
  return m_pSemaphore.get();
}

bool ZRGenericHandler::InitializeSemaphoreLock() {
  NoRemoteForm("InitializeSemaphoreLock");
  return ResetSemaphore();
}

bool ZRGenericHandler::ResetSemaphore() {
  // Opened at its first use, under the name in force then.
  std::lock_guard<std::mutex> guard(m_SemaphoreLock);
  // Only the object is dropped. Semaphore() builds the next one from GetName() as it is at that
  // moment, which is how a changed table name reaches the lock.
  m_pSemaphore.reset();
  return true;
}

bool ZRGenericHandler::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}

bool ZRGenericHandler::LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  NoRemoteForm("Lock");
  // A call that asks for no lock succeeds without taking one. It must be paired with an UnLock
  // whose doUnlock is false too, or more would be given back than was taken.
  if (!doLock) return true;
  if (RunsRemotely()) {
    // The server waits for this very semaphore before it writes the file:
    // held here, every save asked of it would wait out its time-out and fail.
    m_iRemoteLocks.fetch_add(1);
    // The caller is told it holds the lock, and the count remembers that no semaphore stands
    // behind it. UnLock uses up these counted grants first.
    return true;
  }
  return Semaphore()->LockOrReturn(owner, line, timeoutMs, true);
}

bool ZRGenericHandler::UnLock(int32_t count, bool doUnlock) {
  NoRemoteForm("UnLock");
  if (!doUnlock) return true;
  // A lock granted without the semaphore gives nothing back, even when the
  // switch changed in between.
  for (int32_t granted = m_iRemoteLocks.load(); granted > 0 && count > 0;) {
    // A failed exchange loads the present value into granted, and the loop tests it again. With
    // one counted grant and a count of 2, the first pass lowers the counter to 0 and count to 1;
    // the second fails, reads 0 and ends the loop, so one unlock is left for the semaphore.
    if (m_iRemoteLocks.compare_exchange_weak(granted, granted - 1)) --count;
  }
  if (count <= 0) return true;
  return Semaphore()->UnLock(count, true);
}

// --- rows under the lock ---------------------------------------------------------------

void ZRGenericHandler::MarkChangedExclusive() {
  // Methods ending in Exclusive expect the caller to hold m_Lock for writing, those ending in
  // Shared at least for reading; none of them takes it itself. Changes to rows and cells pass
  // through here, so that the table is written at the next save.
  ++m_uChanges;
  SetModified(true);
}

void ZRGenericHandler::RenumberExclusive(size_t from) {
  // Finds by key and by text answer with the index stored in the row, not with a search of m_Rows.
  // After rows are inserted, removed or moved, each one from the first shifted place on must be
  // numbered again, or a key would lead to a neighbour's cells.
  m_uLayoutStamp.fetch_add(1, std::memory_order_release);
  for (size_t i = from; i < m_Rows.size(); ++i) m_Rows[i]->SetIndex(int32_t(i));
}

void ZRGenericHandler::IndexInsert(ZRGenericItem* item) {
  // Rows of model 1, made from typed values, are kept out of the text index. m_iTypedRows counts
  // them, and while there is one the text finds scan all rows instead.
  if (m_iIndexColumn < 0 || item->GetModel() == 1) return;
  // The index knows only the hash of the text with its case folded. Different texts may share a
  // hash, so whoever reads the index compares the text again.
  m_Index.Insert(ZRRowTexts::Id(ZRHashIgnoringCase(item->View(m_iIndexColumn))), item);
}

void ZRGenericHandler::IndexErase(ZRGenericItem* item) {
  // The entry is found by the hash of the text the cell holds now. This must therefore run before
  // the cell is changed or the row destroyed; afterwards the old entry would stay behind and point
  // to the wrong row.
  if (m_iIndexColumn < 0 || item->GetModel() == 1) return;
  m_Index.Erase(ZRRowTexts::Id(ZRHashIgnoringCase(item->View(m_iIndexColumn))), item);
}

void ZRGenericHandler::RebuildIndexExclusive() {
  // The index follows the sort column, the one that holds the key of a table with unique rows. The
  // new column is set before the rows go in, because IndexInsert reads it to choose the cell.
  m_Index.Clear();
  m_iIndexColumn = m_iSort.load();
  m_Index.Reserve(m_Rows.size());
  for (Row row : m_Rows) IndexInsert(row);
}

ZRGenericHandler::Retired ZRGenericHandler::RetireExclusive(std::unique_ptr<ZRRowPool> next) {
  // The old rows, their pool and both lookups are moved out together by swaps, whose cost does not
  // grow with the number of rows. The caller frees them with Dispose after it has let go of the
  // lock. Rows and pool must stay together, since only the pool that made a row can destroy it.
  Retired retired;
  retired.rows.swap(m_Rows);
  retired.pool = std::move(m_pPool);
  retired.keys.Swap(m_Keys);
  retired.index.Swap(m_Index);
  // A caller that has already filled a pool passes it in; otherwise an empty one is made from the
  // memory kept in m_Spare.
  m_pPool = next ? std::move(next) : FreshPool();
  // The rows are replaced: no change of the old ones is left to take back.
  m_Journal.Clear();
  // The stamp moves before the lock is released, so whoever compares it can tell that row
  // positions from before no longer hold. The count of typed rows and the row count go to zero
  // along with the rows.
  m_uLayoutStamp.fetch_add(1, std::memory_order_release);
  m_iTypedRows = 0;
  m_iCount.store(0);
  return retired;
}

std::unique_ptr<ZRRowPool> ZRGenericHandler::FreshPool() {
  auto pool = std::make_unique<ZRRowPool>();
  // m_SpareLock may be taken while m_Lock is held, as it is when this is called for a table being
  // emptied. Code that holds m_SpareLock must not take m_Lock, or two threads could wait for each
  // other.
  std::lock_guard<std::mutex> guard(m_SpareLock);
  pool->Recycle(m_Spare);
  return pool;
}

void ZRGenericHandler::Dispose(Retired& retired) {
  // Without a pool nothing was retired, or it was already disposed of. The pool is reset at the
  // end, so a second call does nothing.
  if (!retired.pool) return;
  retired.pool->DestroyAll(retired.rows);
  retired.rows.clear();
  std::lock_guard<std::mutex> guard(m_SpareLock);
  m_Spare.Recycle(*retired.pool);
  // Of the old and the spare buffer the larger is kept for later, and the smaller goes with
  // retired. clear() above left the vector's capacity as it was, so there is still memory worth
  // keeping. The two lookups are treated the same way by their number of slots.
  if (retired.rows.capacity() > m_SpareRows.capacity()) m_SpareRows.swap(retired.rows);
  if (retired.keys.Slots() > m_SpareKeys.Slots()) m_SpareKeys.Swap(retired.keys);
  if (retired.index.Slots() > m_SpareIndex.Slots()) m_SpareIndex.Swap(retired.index);
  retired.pool.reset();
}

int32_t ZRGenericHandler::FindKeyShared(uint32_t key) const {
  // The lookup holds pointers to rows, so moving a row in the table needs no change here; only the
  // row's own index must be right. -1 stands for an unknown key, and ValidRow refuses it in the
  // methods the answer is passed on to.
  ZRGenericItem* row = m_Keys.Find(key);
  return row ? row->GetIndex() : -1;
}

int32_t ZRGenericHandler::FindTextShared(int32_t column, std::string_view text, int32_t after) const {
  if (column < 0 || column >= Columns()) return -1;
  // The search starts behind after, and -1 starts it at the first row. Lower values also start at
  // row 0.
  int32_t first = std::max(after + 1, 0);
  // The index helps only for its own column and only while every row is in it. One typed row is
  // enough to make the scan below necessary, as the index would not show it.
  if (column == m_iIndexColumn && m_iTypedRows == 0) {
    int32_t best = -1;
    // The index has no row order, so each row with this hash is looked at and the lowest index
    // from first on wins. If rows 2, 5 and 9 hold the text and after is 2, first is 3 and the
    // answer is 5, the same as the scan would give.
    m_Index.ForEach(ZRRowTexts::Id(ZRHashIgnoringCase(text)), [&](ZRGenericItem* row) {
      int32_t index = row->GetIndex();
      if (index >= first && (best < 0 || index < best) && ZREqualIgnoringCase(row->View(column), text))
        best = index;
      return true;
    });
    return best;
  }
  for (size_t i = size_t(first); i < m_Rows.size(); ++i)
    if (ZREqualIgnoringCase(m_Rows[i]->View(column), text)) return int32_t(i);
  return -1;
}

int32_t ZRGenericHandler::CountTextShared(int32_t column, std::string_view text) const {
  if (column < 0 || column >= Columns()) return 0;
  int32_t count = 0;
  // The same condition as in FindTextShared. Both must change together, or a count would disagree
  // with a walk through the finds.
  if (column == m_iIndexColumn && m_iTypedRows == 0) {
    m_Index.ForEach(ZRRowTexts::Id(ZRHashIgnoringCase(text)), [&](ZRGenericItem* row) {
      if (ZREqualIgnoringCase(row->View(column), text)) ++count;
      return true;
    });
    return count;
  }
  for (Row row : m_Rows)
    if (ZREqualIgnoringCase(row->View(column), text)) ++count;
  return count;
}

int32_t ZRGenericHandler::FindPatternShared(int32_t column, std::string_view text, int32_t after) const {
  if (column < 0 || column >= Columns()) return -1;
  // The index on whole texts cannot answer a pattern, so each row from after + 1 on is matched in
  // turn. The cost grows with the table even when a single row matches.
  for (size_t i = size_t(std::max(after + 1, 0)); i < m_Rows.size(); ++i)
    if (ZRMatchWhole(text, m_Rows[i]->View(column))) return int32_t(i);
  return -1;
}

uint32_t ZRGenericHandler::NextKeyExclusive() {
  // Once the 20-bit counter has gone round, keys of rows still present are
  // passed over: one key never names two rows. A table holds fewer rows
  // than there are keys, so a free one is always found.
  uint32_t key = m_uLastKey;
  do {
    // Adding 1 after the mask means a key is never 0, the value Add returns for a refusal. After
    // the count 0xFFFFF the sum is 0x100000, whose low 20 bits are 0, so the counting starts over
    // from there.
    key = ((key & kKeyMask) + 1) | kKeyBit;
  } while (m_Keys.Contains(key));
  m_uLastKey = key;
  return key;
}

uint32_t ZRGenericHandler::AddExclusive(Row row, uint32_t wantedKey, int32_t at) {
  // A return of 0 means the row did not join the table and still belongs to the caller, who has to
  // destroy it in the pool. Every check comes before the first change to the table, so a refused
  // row leaves keys, index and journal untouched.
  int32_t count = int32_t(m_Rows.size());
  int32_t capacity = m_iCapacity.load();
  if (count >= capacity) {
    // The capacity doubles when it is full, for example from 100 to 200, up to kMaxRows. The
    // product is formed in 64 bits so that it cannot overflow before the bound is applied. The row
    // limit is separate and does not grow.
    capacity = int32_t(std::min<int64_t>(int64_t(capacity) * 2, kMaxRows));
    m_iCapacity.store(capacity);
  }
  if (count >= capacity || count >= m_iLimit.load()) return 0;
  // A new row's key has the one form of a key (ZRTableKey), and never is
  // the key of a row that is there: Save would keep only one of the two.
  if (row->GetModel() == 0 && KeyColumnExclusive(m_iSort.load()) && !TakeKeyExclusive(row, nullptr)) return 0;
  // Every cell is one the file keeps as it stands and its column takes
  // (CellRefusal); a row put back by an undo held its cells before.
  if (row->GetModel() == 0 && !m_bReplaying && !m_bKeeping) {
    // The check runs with numbers off, so a text that is no number in a number column passes here.
    // It is refused by CellRefusal and RowRefusal, which a caller can ask before storing.
    for (int32_t c = 0; c < Columns(); ++c)
      if (!CellFault(c, row->View(c), false).empty()) return 0;
    if (!RowFault([&row](int32_t c) { return row->View(c); }).empty()) return 0;
  }
  MarkChangedExclusive();
  // An undo or a load asks for the key the row had before, so that whoever remembers that key
  // still finds the row. If another row has it now, a new key is given, and the caller must use
  // the one returned.
  uint32_t key = wantedKey != 0 && !m_Keys.Contains(wantedKey) ? wantedKey : NextKeyExclusive();
  ZRGenericItem* item = row;
  item->SetKey(key);
  item->SetHandler(this);
  m_Keys.Insert(key, item);
  // Indexed only now, because TakeKeyExclusive may have shortened the key text above. The entry
  // has to match the text that stays in the cell.
  IndexInsert(item);
  if (item->GetModel() == 1) ++m_iTypedRows;
  // A place inside the table shifts the rows behind it, and these are numbered again. Any other
  // value, such as a negative one or the row count itself, appends the row.
  if (at >= 0 && at < count) {
    m_Rows.insert(m_Rows.begin() + at, row);
    RenumberExclusive(size_t(at));
  } else {
    // Appending moves no other row, so only this one needs its index. The layout stamp is still
    // advanced by hand, because RenumberExclusive is not called on this path.
    item->SetIndex(count);
    m_Rows.push_back(row);
    m_uLayoutStamp.fetch_add(1, std::memory_order_release);
  }
  m_iCount.store(int32_t(m_Rows.size()));
  // The journal entry is made last, when the key is final, since an undo finds the added row by
  // that key.
  if (Journaling()) m_Journal.Added(key, ZRChangeMaker::Current());
  return key;
}

bool ZRGenericHandler::KeyColumnExclusive(int32_t column) const {
  // Either flag makes the sort column the key. This reads the members directly and fits under the
  // lock, while KeyColumn asks through the getters, which may call the server.
  return (m_bUnique.load() || m_bUniqI.load()) && column == m_iSort.load();
}

bool ZRGenericHandler::KeyTakenExclusive(std::string_view text, const ZRGenericItem* self) const {
  if (!m_bUnique.load() && !m_bUniqI.load()) return false;
  // An empty key names no row (a row the file held without one).
  if (text.empty()) return false;
  // Every row with the text is looked at, not just the first, because the first may be the row
  // itself or a typed row. Neither of these counts as another holder of the key.
  int32_t column = m_iSort.load();
  for (int32_t row = FindTextShared(column, text, -1); row >= 0; row = FindTextShared(column, text, row)) {
    const ZRGenericItem* other = m_Rows[size_t(row)];
    if (other != self && other->GetModel() == 0) return true;
  }
  return false;
}

bool ZRGenericHandler::TakeKeyExclusive(ZRGenericItem* item, const std::string* before) {
  int32_t column = m_iSort.load();
  ZRTableKeyRule rule = KeyRule();
  std::string_view text = item->View(column);
  // Called after the new text is already in the cell. On false the caller has to undo:
  // AddExclusive's callers drop the row, and ChangeCellExclusive puts the old text back.
  if (ZRTableKey::Check(text, rule) != ZRTableKey::Fault::kNone) return false;
  std::string_view form = ZRTableKey::Form(text, rule);
  // The form is a view into the cell's own text, so it is copied before Set overwrites what it
  // points to. Only the length is compared: a form as long as the text counts as the text itself.
  if (form.size() != text.size()) item->Set(column, std::string(form).c_str());
  // A new spelling of the row's own key (its case, blanks around it) is no rename.
  if (before && ZRTableKey::Same(*before, item->View(column), rule)) return true;
  return !KeyTakenExclusive(item->View(column), item);
}

bool ZRGenericHandler::DelExclusive(int32_t row) {
  if (!ValidRow(row)) return false;
  ZRGenericItem* item = m_Rows[size_t(row)];
  if (Journaling()) {
    // The texts and the place are copied while the row still exists. An undo builds the row again
    // from them, under its old key and at its old index.
    std::vector<std::string> texts;
    for (int32_t c = 0; c < Columns(); ++c) texts.push_back(item->Get(c));
    m_Journal.Removed(item->GetKey(), row, std::move(texts), ZRChangeMaker::Current());
  }
  // Both lookups are cleared before the pool destroys the row, because they need its cell text and
  // its key. Left behind, they would hold a pointer to a row that is gone.
  IndexErase(item);
  m_Keys.Erase(item->GetKey(), item);
  if (item->GetModel() == 1) --m_iTypedRows;
  m_Rows.erase(m_Rows.begin() + row);
  m_pPool->Destroy(item);
  // The rows behind the gap have moved down by one, so numbering starts at the place of the
  // deleted row. A caller that deletes in a loop must look at this same index again.
  RenumberExclusive(size_t(row));
  m_iCount.store(int32_t(m_Rows.size()));
  MarkChangedExclusive();
  return true;
}

// All single-cell changes on local rows end here: the change is applied first, then judged, and
// taken back if it fails. Judging afterwards lets one check serve texts, numbers and times alike,
// since each is looked at as the text it became.
template <typename Apply>
bool ZRGenericHandler::ChangeCellExclusive(int32_t row, int32_t column, Apply apply) {
  // Callers pass the answer of FindKeyShared straight in. An unknown key arrives as -1 and is
  // refused here, so they need no test of their own.
  if (!ValidRow(row)) return false;
  ZRGenericItem* item = m_Rows[size_t(row)];
  bool indexed = column == m_iIndexColumn;
  // A row's key may change only to a key of the one form (ZRTableKey) that
  // no other row holds; a cell set to the text it holds changes nothing.
  bool key = item->GetModel() == 0 && KeyColumnExclusive(column);
  // What a live client of a program holds (a session) is no change to take back.
  bool journal = Journaling() && !IsSessionColumn(column);
  // A changed cell must be one the file keeps and its column takes; an
  // undo puts back what the cell held.
  bool cell = item->GetModel() == 0 && !m_bReplaying && !m_bKeeping;
  std::string before;
  if (key || journal || cell) before = item->Get(column);
  // Taken out under the old text, and put back below on both paths, refused or not. Leaving out
  // either insert would hide the row from finds on this column.
  if (indexed) IndexErase(item);
  apply(*item);
  bool changed = item->View(column) != before;
  if (changed && ((key && !TakeKeyExclusive(item, &before)) ||
                  (cell && item->View(column) != before && !CellFault(column, item->View(column), false).empty()) ||
                  (cell && BreaksRow(*item, column, before)))) {
    // The refused text is replaced by the one held before and the row returns to the index.
    // Stamps, modified flag and journal have not been touched yet, so the refusal leaves no trace.
    item->Set(column, before.c_str());
    if (indexed) IndexInsert(item);
    return false;
  }
  if (indexed) IndexInsert(item);
  // Columns share kStampSlots stamps by remainder, so a change in one column can also advance the
  // stamp of another. A reader may then look again without need, but it does not miss a change
  // made here.
  m_ColumnStamps[size_t(column) % kStampSlots].fetch_add(1, std::memory_order_release);
  MarkChangedExclusive();
  if (journal) m_Journal.Changed(item->GetKey(), column, before, item->View(column), ZRChangeMaker::Current());
  return true;
}

bool ZRGenericHandler::BreaksRow(const ZRGenericItem& item, int32_t column, const std::string& before) const {
  // The row is judged twice, with the new cell and with the old one. Only a change from a row that
  // kept the rule to one that breaks it gives true. If both break it, the fault was there before
  // and the change is let through.
  if (RowFault([&item](int32_t c) { return item.View(c); }).empty()) return false;
  // A row the file held against the rule may still change elsewhere.
  return RowFault([&](int32_t c) { return c == column ? std::string_view(before) : item.View(c); }).empty();
}

// The by-index getters share this path. When there is no such row, the answer is the empty value
// of the reader's type: 0, false or an empty string. A caller that must tell a missing row from an
// empty cell needs another way to ask.
template <typename Read>
auto ZRGenericHandler::ReadByIndex(ZRGenericHandlerContext* context, int32_t row, Read read)
    -> decltype(read(std::declval<const ZRGenericItem&>())) {
  if (RunsRemotely()) {
    const ZRGenericItem* kept = RemoteRowAt(context, row);
    if (!kept) return decltype(read(std::declval<const ZRGenericItem&>()))();
    return read(*kept);
  }
  // The lock is held until read returns, so the reader may use views into the row. It has to
  // return a copy, as a view would outlive the lock.
  std::shared_lock<ZRTableLock> guard(m_Lock);
  if (!ValidRow(row)) return decltype(read(std::declval<const ZRGenericItem&>()))();
  return read(*m_Rows[size_t(row)]);
}

// This has no remote branch. Each method that uses it has already handed the call to the server
// when the table lives there.
template <typename Read>
auto ZRGenericHandler::ReadByKey(uint32_t key, Read read) -> decltype(read(std::declval<const ZRGenericItem&>())) {
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindKeyShared(key);
  if (row < 0) return decltype(read(std::declval<const ZRGenericItem&>()))();
  return read(*m_Rows[size_t(row)]);
}

template <typename Apply>
bool ZRGenericHandler::ChangeByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock,
                                   const char* word, Apply apply) {
  // First the lock between programs, then the one between threads. The key is turned into a row
  // under the same exclusive lock that covers the change, so no other session can move or delete
  // the row in between.
  CrossLock cross(*this, context, word, lock);
  if (!cross) return false;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  return ChangeCellExclusive(FindKeyShared(key), column, apply);
}

// --- rows as a whole ------------------------------------------------------------------

void ZRGenericHandler::InitRows(ZRGenericHandlerContext*, int32_t n) {
  NoRemoteForm("InitRows");
  Retired retired;
  {
    std::unique_lock<ZRTableLock> guard(m_Lock);
    // With n below 1 the capacity stays as it is. Rows are dropped in either case.
    if (n >= 1) m_iCapacity.store(Bounded(n, kMaxRows));
    retired = RetireExclusive();
  }
  // The old rows are destroyed after the lock is released, so sessions can read and write the
  // emptied table while a large one is being freed.
  Dispose(retired);
}

// 0 leaves the capacity alone, so the table ends up empty but as large as before.
void ZRGenericHandler::FreeRows(ZRGenericHandlerContext* context) { InitRows(context, 0); }

void ZRGenericHandler::ReInitRows(ZRGenericHandlerContext*, int32_t n) {
  NoRemoteForm("ReInitRows");
  std::unique_lock<ZRTableLock> guard(m_Lock);
  int32_t capacity = n < 1 ? m_iCapacity.load() : Bounded(n, kMaxRows);
  // Unlike InitRows this keeps the rows, so the capacity never goes below their number. With 500
  // rows, a request for 100 gives 500.
  m_iCapacity.store(std::max(capacity, int32_t(m_Rows.size())));
}

void ZRGenericHandler::SetHandlerModel(int32_t model) {
  NoRemoteForm("SetHandlerModel");
  m_iModel.store(model);
}

void ZRGenericHandler::SetMaxColsLocal(int32_t columns) { m_iColumns.store(Bounded(columns, kMaxColumns)); }

void ZRGenericHandler::SetMaxCols(int32_t columns) {
  if (RunsRemotely()) return RemoteChange()->SetMaxCols(*this, columns);
  SetMaxColsLocal(columns);
}

int32_t ZRGenericHandler::GetMaxCols() const {
  if (RunsRemotely()) return Remote()->GetMaxCols(*this);
  return Columns();
}

int32_t ZRGenericHandler::GetMaxRows() const {
  if (RunsRemotely()) return Remote()->GetMaxRows(*this);
  return m_iCapacity.load();
}

void ZRGenericHandler::SetLimit(int32_t limit) {
  if (RunsRemotely()) return Remote()->SetLimit(*this, limit);
  m_iLimit.store(limit);
}

void ZRGenericHandler::SetSortLocal(int32_t column) {
  // A column out of range is ignored and the old sort column stays in force. The rows are not put
  // in a new order here; only the text index moves to the new column, where key checks will
  // search.
  if (column < 0 || column >= Columns()) return;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  m_iSort.store(column);
  if (column != m_iIndexColumn) RebuildIndexExclusive();
}

void ZRGenericHandler::SetSort(int32_t column) {
  if (RunsRemotely()) return Remote()->SetSort(*this, column);
  SetSortLocal(column);
}

int32_t ZRGenericHandler::GetSort() const {
  if (RunsRemotely()) return Remote()->GetSort(*this);
  return m_iSort.load();
}

// The flags: the table's own, or the data server's copy's.
#define ZR_TABLE_FLAG(Getter, member, flag)                                          \
  bool ZRGenericHandler::Getter() const {                                            \
    if (RunsRemotely()) return Remote()->GetFlag(*this, ZRTableRemote::Flag::flag);  \
    return member.load();                                                            \
  }
ZR_TABLE_FLAG(GetUnique, m_bUnique, Unique)
ZR_TABLE_FLAG(GetUniqI, m_bUniqI, UniqI)
ZR_TABLE_FLAG(GetUniqW, m_bUniqW, UniqW)
ZR_TABLE_FLAG(LoadedOnce, m_bLoadedOnce, LoadedOnce)
ZR_TABLE_FLAG(GetReadOnly, m_bReadOnly, ReadOnly)
ZR_TABLE_FLAG(GetStatistics, m_bStatistics, Statistics)
ZR_TABLE_FLAG(GetAutoRefresh, m_bAutoRefresh, AutoRefresh)
#undef ZR_TABLE_FLAG

void ZRGenericHandler::SetUnique(bool on) {
  if (RunsRemotely()) {
    Remote()->SetFlag(*this, ZRTableRemote::Flag::Unique, on);
    return;
  }
  SetUniqueLocal(on);
}

void ZRGenericHandler::SetUniqI(bool on) {
  if (RunsRemotely()) {
    Remote()->SetFlag(*this, ZRTableRemote::Flag::UniqI, on);
    return;
  }
  SetUniqILocal(on);
}

void ZRGenericHandler::SetUniqW(bool on) {
  if (RunsRemotely()) {
    Remote()->SetFlag(*this, ZRTableRemote::Flag::UniqW, on);
    return;
  }
  SetUniqWLocal(on);
}

bool ZRGenericHandler::SetLoadedOnce(bool on) {
  if (RunsRemotely()) return Remote()->SetFlag(*this, ZRTableRemote::Flag::LoadedOnce, on);
  // Answers with the value the flag had before, not with success. The read and the write are one
  // atomic step, so of several threads that set the flag together just one sees it unset. The
  // three setters below work the same way.
  return m_bLoadedOnce.exchange(on);
}

bool ZRGenericHandler::SetReadOnly(bool on) {
  if (RunsRemotely()) return Remote()->SetFlag(*this, ZRTableRemote::Flag::ReadOnly, on);
  return m_bReadOnly.exchange(on);
}

bool ZRGenericHandler::SetStatistics(bool on) {
  if (RunsRemotely()) return Remote()->SetFlag(*this, ZRTableRemote::Flag::Statistics, on);
  return m_bStatistics.exchange(on);
}

bool ZRGenericHandler::SetAutoRefresh(bool on) {
  if (RunsRemotely()) return Remote()->SetFlag(*this, ZRTableRemote::Flag::AutoRefresh, on);
  return m_bAutoRefresh.exchange(on);
}

std::string ZRGenericHandler::GetFilename(ZRGenericHandlerContext* context) {
  if (RunsRemotely()) {
    std::string path = Remote()->GetFilename(*this, context);
    // The server's path is also kept here, so that GetFilePath and the change event named after
    // the path fit the file the server uses. An empty answer does not wipe out a path already
    // known.
    if (!path.empty()) SetFilePath(path);
    return path;
  }
  return GetFilePath();
}

// --- by index ------------------------------------------------------------------------------

int32_t ZRGenericHandler::FindKey(ZRGenericHandlerContext* context, uint32_t key) {
  if (RunsRemotely()) return RemoteFindKey(context, key);
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return FindKeyShared(key);
}

int32_t ZRGenericHandler::FindI(ZRGenericHandlerContext* context, int32_t column, const char* text) {
  if (!text) return -1;
  if (RunsRemotely()) return RemoteFind(context, false, column, text, -1);
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return FindTextShared(column, text, -1);
}

// To walk all matches, start with FindI and pass each answer back as after until -1 comes. The
// position is a row index, so it holds only while no row before it is added, deleted or sorted.
// The form that takes a ZRGenericItem goes by key instead.
int32_t ZRGenericHandler::NextI(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after) {
  if (!text) return -1;
  if (RunsRemotely()) return RemoteFind(context, false, column, text, after);
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return FindTextShared(column, text, after);
}

int32_t ZRGenericHandler::FindW(ZRGenericHandlerContext* context, int32_t column, const char* text) {
  if (!text) return -1;
  if (RunsRemotely()) return RemoteFind(context, true, column, text, -1);
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return FindPatternShared(column, text, -1);
}

int32_t ZRGenericHandler::NextW(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after) {
  if (!text) return -1;
  if (RunsRemotely()) return RemoteFind(context, true, column, text, after);
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return FindPatternShared(column, text, after);
}

namespace {
bool CopyOut(std::string_view text, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  // One place is kept for the closing zero and the rest of the buffer is filled with zeros.
  // "hello" into 4 bytes gives "hel" and a zero; into 8 bytes it gives the word and three zeros.
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  std::fill(buffer + n, buffer + capacity, '\0');
  return true;
}
}  // namespace

bool ZRGenericHandler::FindI(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             int32_t resultColumn, char* buffer, size_t capacity) {
  // The buffer is emptied before anything can fail, so a search without a match does not leave the
  // text of an earlier call in it.
  if (buffer && capacity) buffer[0] = '\0';
  if (!text) return false;
  if (RunsRemotely()) {
    const ZRGenericItem* found = RemoteRowAt(context, RemoteFind(context, false, column, text, -1));
    if (!found) return false;
    CopyOut(found->View(resultColumn), buffer, capacity);
    return true;
  }
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindTextShared(column, text, -1);
  if (row < 0) return false;
  // The result of the copy is ignored on purpose of the contract: true means that a row was found,
  // even when its text was cut to fit or no buffer was given.
  CopyOut(m_Rows[size_t(row)]->View(resultColumn), buffer, capacity);
  return true;
}

bool ZRGenericHandler::NextI(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after,
                             int32_t resultColumn, char* buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  if (!text) return false;
  if (RunsRemotely()) {
    const ZRGenericItem* found = RemoteRowAt(context, RemoteFind(context, false, column, text, after));
    if (!found) return false;
    CopyOut(found->View(resultColumn), buffer, capacity);
    return true;
  }
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindTextShared(column, text, after);
  if (row < 0) return false;
  CopyOut(m_Rows[size_t(row)]->View(resultColumn), buffer, capacity);
  return true;
}

bool ZRGenericHandler::FindW(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             int32_t resultColumn, char* buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  if (!text) return false;
  if (RunsRemotely()) {
    const ZRGenericItem* found = RemoteRowAt(context, RemoteFind(context, true, column, text, -1));
    if (!found) return false;
    CopyOut(found->View(resultColumn), buffer, capacity);
    return true;
  }
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindPatternShared(column, text, -1);
  if (row < 0) return false;
  CopyOut(m_Rows[size_t(row)]->View(resultColumn), buffer, capacity);
  return true;
}

bool ZRGenericHandler::NextW(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after,
                             int32_t resultColumn, char* buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  if (!text) return false;
  if (RunsRemotely()) {
    const ZRGenericItem* found = RemoteRowAt(context, RemoteFind(context, true, column, text, after));
    if (!found) return false;
    CopyOut(found->View(resultColumn), buffer, capacity);
    return true;
  }
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindPatternShared(column, text, after);
  if (row < 0) return false;
  CopyOut(m_Rows[size_t(row)]->View(resultColumn), buffer, capacity);
  return true;
}

std::string ZRGenericHandler::Get(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return item.Get(column); });
}

bool ZRGenericHandler::Get(ZRGenericHandlerContext* context, int32_t row, int32_t column, char* buffer, size_t capacity) {
  if (buffer && capacity) std::fill(buffer, buffer + capacity, '\0');
  // "|| true" makes the answer tell whether the row exists. A missing row gives false through
  // ReadByIndex, with the buffer already filled with zeros.
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return CopyOut(item.View(column), buffer, capacity) || true; });
}

bool ZRGenericHandler::Get(ZRGenericHandlerContext* context, int32_t row, ZRGenericItem* item) {
  if (!item) return false;
  return ReadByIndex(context, row, [&](const ZRGenericItem& source) {
    *item = source;
    return true;
  });
}

bool ZRGenericHandler::IsEmpty(ZRGenericHandlerContext* context, int32_t row) {
  // A row that does not exist gives false, the same as a row that holds something.
  return ReadByIndex(context, row, [](const ZRGenericItem& item) { return item.IsEmpty(); });
}

bool ZRGenericHandler::GetBool(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseInteger(item.View(column)) != 0; });
}

int32_t ZRGenericHandler::GetInt(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return TextInt(item.View(column)); });
}

uint32_t ZRGenericHandler::GetUInt(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  // The same cell can be read both ways because the 32 bits are kept: a text that parses to
  // 4294967295 is -1 for GetInt and 4294967295 here.
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return uint32_t(TextInt(item.View(column))); });
}

int32_t ZRGenericHandler::GetLong(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return TextInt(item.View(column)); });
}

uint32_t ZRGenericHandler::GetULong(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return uint32_t(TextInt(item.View(column))); });
}

int64_t ZRGenericHandler::GetTime(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseInteger(item.View(column)); });
}

float ZRGenericHandler::GetFloat(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return float(ZRGenericItem::ParseReal(item.View(column))); });
}

double ZRGenericHandler::GetDouble(ZRGenericHandlerContext* context, int32_t row, int32_t column) {
  return ReadByIndex(context, row, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseReal(item.View(column)); });
}

// By-index changes take only the in-process lock, as by-index reads do.
// Remotely, they are the by-key changes of the row's key.
#define ZR_SET_BY_INDEX(Name, Type)                                                                 \
  bool ZRGenericHandler::Name(ZRGenericHandlerContext* context, int32_t row, int32_t column, Type value) { \
    if (RunsRemotely()) {                                                                           \
      uint32_t key = RemoteKeyAt(context, row);                                                     \
      return key != 0 && Name##ByKey(context, key, column, value, true);                            \
    }                                                                                               \
    std::unique_lock<ZRTableLock> guard(m_Lock);                                                    \
    return ChangeCellExclusive(row, column, [&](ZRGenericItem& item) { item.Name(column, value); }); \
  }

// Each setter made here goes through ChangeCellExclusive, so a value that would break the key,
// cell or row rule is refused with false and the old text stays. On the server path the change is
// sent with the row's key, and key 0, for no such row, ends the call.
ZR_SET_BY_INDEX(SetBool, bool)
ZR_SET_BY_INDEX(SetInt, int32_t)
ZR_SET_BY_INDEX(SetUInt, uint32_t)
ZR_SET_BY_INDEX(SetLong, int32_t)
ZR_SET_BY_INDEX(SetULong, uint32_t)
ZR_SET_BY_INDEX(SetTime, int64_t)
ZR_SET_BY_INDEX(SetFloat, float)
ZR_SET_BY_INDEX(SetDouble, double)
#undef ZR_SET_BY_INDEX

bool ZRGenericHandler::Set(ZRGenericHandlerContext* context, int32_t row, int32_t column, const char* text) {
  if (RunsRemotely()) {
    uint32_t key = RemoteKeyAt(context, row);
    return key != 0 && SetByKey(context, key, column, text, true);
  }
  std::unique_lock<ZRTableLock> guard(m_Lock);
  return ChangeCellExclusive(row, column, [&](ZRGenericItem& item) { item.Set(column, text); });
}

bool ZRGenericHandler::Set(ZRGenericHandlerContext* context, int32_t row, int32_t column, const ZRGenericValue* value) {
  if (RunsRemotely()) {
    uint32_t key = RemoteKeyAt(context, row);
    return key != 0 && SetByKey(context, key, column, value, true);
  }
  std::unique_lock<ZRTableLock> guard(m_Lock);
  return ChangeCellExclusive(row, column, [&](ZRGenericItem& item) { SetValueOnItemLocal(&item, column, value); });
}

bool ZRGenericHandler::Del(ZRGenericHandlerContext* context, int32_t row) {
  if (RunsRemotely()) {
    uint32_t key = RemoteKeyAt(context, row);
    return key != 0 && Del(context, key, true);
  }
  std::unique_lock<ZRTableLock> guard(m_Lock);
  return DelExclusive(row);
}

// --- by key ------------------------------------------------------------------------------

bool ZRGenericHandler::FindI(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             ZRGenericItem* item, bool) {
  if (RunsRemotely()) return Remote()->FindI(*this, context, column, text, item);
  // The row is copied out under the lock, and its key goes with it. That copy is what NextI takes
  // as its starting point, so the caller should pass the same item on unchanged.
  if (!text || !item) return false;
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindTextShared(column, text, -1);
  if (row < 0) return false;
  *item = *m_Rows[size_t(row)];
  return true;
}

bool ZRGenericHandler::FindW(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             ZRGenericItem* item, bool) {
  if (RunsRemotely()) return Remote()->FindW(*this, context, column, text, item);
  if (!text || !item) return false;
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t row = FindPatternShared(column, text, -1);
  if (row < 0) return false;
  *item = *m_Rows[size_t(row)];
  return true;
}

bool ZRGenericHandler::NextI(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             ZRGenericItem* item, bool) {
  if (RunsRemotely()) return Remote()->NextI(*this, context, column, text, item);
  if (!text || !item) return false;
  std::shared_lock<ZRTableLock> guard(m_Lock);
  // The walk goes on from where the row with this key stands now, so rows that moved since the
  // last call do no harm. If that row has been deleted the walk ends with false. The item is
  // overwritten only by a match.
  int32_t after = FindKeyShared(item->GetKey());
  if (after < 0) return false;
  int32_t row = FindTextShared(column, text, after);
  if (row < 0) return false;
  *item = *m_Rows[size_t(row)];
  return true;
}

bool ZRGenericHandler::NextW(ZRGenericHandlerContext* context, int32_t column, const char* text,
                             ZRGenericItem* item, bool) {
  if (RunsRemotely()) return Remote()->NextW(*this, context, column, text, item);
  if (!text || !item) return false;
  std::shared_lock<ZRTableLock> guard(m_Lock);
  int32_t after = FindKeyShared(item->GetKey());
  if (after < 0) return false;
  int32_t row = FindPatternShared(column, text, after);
  if (row < 0) return false;
  *item = *m_Rows[size_t(row)];
  return true;
}

int32_t ZRGenericHandler::CountI(ZRGenericHandlerContext* context, int32_t column, const char* text, bool) {
  if (RunsRemotely()) return Remote()->CountI(*this, context, column, text);
  if (!text) return 0;
  std::shared_lock<ZRTableLock> guard(m_Lock);
  return CountTextShared(column, text);
}

void ZRGenericHandler::VisitRows(ZRGenericHandlerContext* context,
                                 const std::function<bool(const ZRGenericItem&)>& visit) {
  // One row object is filled again for each visit, so a visitor that wants to keep a row must copy
  // it. No lock is held while the visitor runs, which lets it call the table's own methods.
  ZRGenericItem row(this, GetMaxCols());
  int32_t count = GetCount(context);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t key = GetKey(context, i, false);
    // A row that went away between the count, the key and the read is skipped, not treated as the
    // end. Both key values tested here stand for no row.
    if (key == 0 || key == 0xFFFFFFFFu || !GetByKey(context, key, &row, false)) continue;
    if (!visit(row)) return;
  }
}

int32_t ZRGenericHandler::GetCount(ZRGenericHandlerContext* context) const {
  if (RunsRemotely()) return Remote()->GetCount(*this, context);
  // The count is kept as an atomic next to the rows, so it can be asked without the lock. It may
  // be out of date as soon as it is returned.
  return m_iCount.load();
}

uint32_t ZRGenericHandler::GetKey(ZRGenericHandlerContext* context, int32_t row, bool) {
  if (RunsRemotely()) {
    // A row already held from the server answers without another call.
    if (const ZRGenericItem* kept = KeptRemoteRow(row)) return kept->GetKey();
    return Remote()->GetKey(*this, context, row);
  }
  return ReadByIndex(context, row, [](const ZRGenericItem& item) { return item.GetKey(); });
}

bool ZRGenericHandler::GetByKey(ZRGenericHandlerContext* context, uint32_t key, ZRGenericItem* item, bool) {
  if (RunsRemotely()) return Remote()->GetByKey(*this, context, key, item);
  if (!item) return false;
  return ReadByKey(key, [&](const ZRGenericItem& source) {
    *item = source;
    return true;
  });
}

bool ZRGenericHandler::GetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, char* buffer,
                                size_t capacity, bool) {
  if (RunsRemotely()) return Remote()->GetByKeyStr(*this, context, key, column, buffer, capacity);
  if (buffer && capacity) std::fill(buffer, buffer + capacity, '\0');
  return ReadByKey(key, [&](const ZRGenericItem& item) { return CopyOut(item.View(column), buffer, capacity) || true; });
}

bool ZRGenericHandler::GetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, std::string* text,
                                bool) {
  if (RunsRemotely()) return Remote()->GetByKeyText(*this, context, key, column, text);
  if (text) text->clear();
  return ReadByKey(key, [&](const ZRGenericItem& item) {
    // The string may be null; the call then only tells whether a row has this key.
    if (text) text->assign(item.View(column));
    return true;
  });
}

bool ZRGenericHandler::GetBoolByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetLongByKey(*this, context, key, column) != 0;
  return ReadByKey(key, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseInteger(item.View(column)) != 0; });
}

int32_t ZRGenericHandler::GetIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetLongByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return TextInt(item.View(column)); });
}

uint32_t ZRGenericHandler::GetUIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetULongByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return uint32_t(TextInt(item.View(column))); });
}

int32_t ZRGenericHandler::GetLongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetLongByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return TextInt(item.View(column)); });
}

uint32_t ZRGenericHandler::GetULongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetULongByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return uint32_t(TextInt(item.View(column))); });
}

int64_t ZRGenericHandler::GetTimeByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetLLongByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseInteger(item.View(column)); });
}

float ZRGenericHandler::GetFloatByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetFloatByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return float(ZRGenericItem::ParseReal(item.View(column))); });
}

double ZRGenericHandler::GetDoubleByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool) {
  if (RunsRemotely()) return Remote()->GetDoubleByKey(*this, context, key, column);
  return ReadByKey(key, [&](const ZRGenericItem& item) { return ZRGenericItem::ParseReal(item.View(column)); });
}

bool ZRGenericHandler::SetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, const char* text,
                                bool lock) {
  if (RunsRemotely()) return RemoteChange()->SetStringByKey(*this, context, key, column, text);
  return ChangeByKey(context, key, column, lock, "SetByKey",
                     [&](ZRGenericItem& item) { item.Set(column, text); });
}

bool ZRGenericHandler::SetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column,
                                const ZRGenericValue* value, bool lock) {
  if (RunsRemotely()) {
    // The server takes texts: the value's text, as a row of this table
    // would hold it.
    if (!value) return false;
    // A row of one column, belonging to no table, turns the value into text by the same conversion
    // a real row uses. A value type that the conversion does not know is refused before anything
    // is sent.
    ZRGenericItem cell(nullptr, 1, 0);
    if (!SetValueOnItemLocal(&cell, 0, value)) return false;
    return RemoteChange()->SetStringByKey(*this, context, key, column, cell.Get(0).c_str());
  }
  return ChangeByKey(context, key, column, lock, "SetByKey",
                     [&](ZRGenericItem& item) { SetValueOnItemLocal(&item, column, value); });
}

// Remote: the interface's setter of that kind (bool as 0 or 1, times in 64 bits).
#define ZR_SET_BY_KEY(Name, Setter, Type, RemoteSetter, RemoteType)                                    \
  bool ZRGenericHandler::Name(ZRGenericHandlerContext* context, uint32_t key, int32_t column, Type value, \
                              bool lock) {                                                             \
    if (RunsRemotely()) return RemoteChange()->RemoteSetter(*this, context, key, column, RemoteType(value));   \
    return ChangeByKey(context, key, column, lock, #Name,                                              \
                       [&](ZRGenericItem& item) { item.Setter(column, value); });                      \
  }

ZR_SET_BY_KEY(SetBoolByKey, SetBool, bool, SetLongByKey, int32_t)
ZR_SET_BY_KEY(SetIntByKey, SetInt, int32_t, SetLongByKey, int32_t)
ZR_SET_BY_KEY(SetUIntByKey, SetUInt, uint32_t, SetULongByKey, uint32_t)
ZR_SET_BY_KEY(SetLongByKey, SetLong, int32_t, SetLongByKey, int32_t)
ZR_SET_BY_KEY(SetULongByKey, SetULong, uint32_t, SetULongByKey, uint32_t)
ZR_SET_BY_KEY(SetTimeByKey, SetTime, int64_t, SetLLongByKey, int64_t)
ZR_SET_BY_KEY(SetFloatByKey, SetFloat, float, SetFloatByKey, float)
ZR_SET_BY_KEY(SetDoubleByKey, SetDouble, double, SetDoubleByKey, double)
#undef ZR_SET_BY_KEY

bool ZRGenericHandler::IncrementIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column,
                                         bool lock) {
  if (RunsRemotely()) return RemoteChange()->IncrementIntByKey(*this, context, key, column);
  return ChangeByKey(context, key, column, lock, "IncrementByKey", [&](ZRGenericItem& item) {
    // Read, sum and write happen under one exclusive lock, so two sessions counting at once both
    // count. The sum is formed unsigned, so 2147483647 wraps to -2147483648 without a signed
    // overflow. Decrementing works the same way in the other direction.
    item.SetInt(column, int32_t(uint32_t(TextInt(item.View(column))) + 1u));
  });
}

bool ZRGenericHandler::DecrementIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column,
                                         bool lock) {
  if (RunsRemotely()) return RemoteChange()->DecrementIntByKey(*this, context, key, column);
  return ChangeByKey(context, key, column, lock, "DecrementByKey", [&](ZRGenericItem& item) {
    item.SetInt(column, int32_t(uint32_t(TextInt(item.View(column))) - 1u));
  });
}

bool ZRGenericHandler::Del(ZRGenericHandlerContext* context, uint32_t key, bool lock) {
  if (RunsRemotely()) return RemoteChange()->DelByKey(*this, context, key);
  CrossLock cross(*this, context, "DelByKey", lock);
  if (!cross) return false;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  return DelExclusive(FindKeyShared(key));
}

// --- taking back one maker's changes -------------------------------------------------------

void ZRGenericHandler::UndoChangesOf(ZRGenericHandlerContext*, ZRChangeMaker::Id maker) {
  if (!g_journaling.load()) return;
  int removed = 0, restored = 0, returned = 0, refused = 0;
  {
    std::unique_lock<ZRTableLock> guard(m_Lock);
    // The journal works out what this maker's changes come to, and the plan is carried out in the
    // order added rows, cells, deleted rows. The first two steps free keys that a row put back in
    // the last step may need.
    ZRTableJournal::Plan plan = m_Journal.Undo(maker);
    // From here on nothing is journaled and the cell and row checks are off, because what is put
    // back was in the table before. The key check stays on.
    m_bReplaying = true;
    // A row that has gone in the meantime gives -1 and is simply not counted.
    for (uint32_t key : plan.remove) removed += DelExclusive(FindKeyShared(key)) ? 1 : 0;
    for (const ZRTableJournal::Plan::CellText& cell : plan.cells) {
      bool set = ChangeCellExclusive(FindKeyShared(cell.key), cell.column,
                                     [&](ZRGenericItem& item) { item.Set(cell.column, cell.text); });
      // A key another maker gave a row meanwhile: that row stays, and so
      // does this one's present key.
      (set ? restored : refused) += 1;
    }
    for (ZRTableJournal::Returning& back : plan.restore) {
      Row row = m_pPool->Make(this, Columns(), 0);
      for (int32_t c = 0; c < Columns() && size_t(c) < back.texts.size(); ++c) row->Set(c, back.texts[size_t(c)]);
      // The old key and the old place are asked for. The key returned may be a new one if the old
      // one is in use, so the history below is filed under the key actually given.
      uint32_t key = AddExclusive(row, back.key, back.index);
      if (key == 0) {
        m_pPool->Destroy(row);
        ++refused;
        continue;
      }
      m_Journal.Restore(key, std::move(back.history));
      ++returned;
    }
    // Switched off before the lock is released, so the next session's change is journaled and
    // checked as usual.
    m_bReplaying = false;
    // What is left to save is the others' changes; none, and the rows are
    // what the file holds.
    if (m_Journal.Empty()) SetModified(false);
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::UndoChangesOf",
                "GHD: Unsaved Changes of One Client Taken Back from %s: %d Row(s) Removed, %d Cell(s) Restored, "
                "%d Row(s) Put Back, %d Kept for a Key Taken Meanwhile",
                GetName(), removed, restored, returned, refused);
}

// --- another program's changes across a load ----------------------------------------------------------

std::vector<ZRGenericHandler::KeptChange> ZRGenericHandler::KeepOthersChanges() {
  // Called before a load replaces the rows; ApplyKeptChanges is its counterpart afterwards. Row
  // keys cannot be relied on across the load, so removals and cell changes are kept with the full
  // texts of their row, by which it is found again.
  std::vector<KeptChange> kept;
  if (!Journaling()) return kept;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  auto texts = [&](uint32_t key) {
    std::vector<std::string> out;
    int32_t row = FindKeyShared(key);
    if (row < 0) return out;
    for (int32_t c = 0; c < Columns(); ++c) out.push_back(m_Rows[size_t(row)]->Get(c));
    return out;
  };
  // The changes of the maker who is loading are left out, so the load discards them. Those of all
  // others are carried over.
  for (ZRTableJournal::Kept& k : m_Journal.KeptBut(ZRChangeMaker::Current())) {
    KeptChange change;
    change.kind = k.kind;
    change.maker = k.maker;
    change.key = k.key;
    switch (k.kind) {
      case ZRTableJournal::Kept::Kind::kRemoved:
        change.identity = std::move(k.texts);
        break;
      case ZRTableJournal::Kept::Kind::kAdded:
        change.row = texts(k.key);
        // The added row is no longer in the table, so there is nothing to add again.
        if (change.row.empty()) continue;
        break;
      case ZRTableJournal::Kept::Kind::kCell:
        // The texts wanted are those the file has for this row, not its present ones with unsaved
        // changes, because the loaded row will look like the file. Without such texts the row
        // could not be recognised and the change is dropped.
        change.identity = m_Journal.FileTexts(k.key, texts(k.key));
        if (change.identity.empty()) continue;
        change.column = k.column;
        change.text = std::move(k.text);
        break;
    }
    kept.push_back(std::move(change));
  }
  return kept;
}

int32_t ZRGenericHandler::FindRowTextsExclusive(const std::vector<std::string>& texts) const {
  // Every column must match byte for byte, case included, and a text missing from the list counts
  // as empty. Of several equal rows the first is taken.
  for (size_t i = 0; i < m_Rows.size(); ++i) {
    bool same = true;
    for (int32_t c = 0; same && c < Columns(); ++c)
      same = m_Rows[i]->View(c) == (size_t(c) < texts.size() ? std::string_view(texts[size_t(c)]) : std::string_view());
    if (same) return int32_t(i);
  }
  return -1;
}

void ZRGenericHandler::ApplyKeptChanges(const std::vector<KeptChange>& kept) {
  if (!Journaling()) return;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // The journal spoke of the rows before the load: it now holds only what
  // is applied here again, each change under its maker.
  m_Journal.Clear();
  if (kept.empty()) return;
  // As in an undo the cell and row checks are off, but journaling stays on. That is the difference
  // from m_bReplaying: the changes applied here are still unsaved and must remain open to an undo.
  m_bKeeping = true;
  int applied = 0, lost = 0;
  for (const KeptChange& change : kept) {
    // For this one change the current maker is the program that made it first. The journal entry
    // is written under that name, so a later undo for that program still finds it.
    ZRChangeMaker::Scope maker(change.maker);
    bool done = false;
    switch (change.kind) {
      case ZRTableJournal::Kept::Kind::kRemoved: {
        // If another program has changed or removed the row in the file, no row has these texts
        // and the change counts as not applicable.
        int32_t row = FindRowTextsExclusive(change.identity);
        done = row >= 0 && DelExclusive(row);
        break;
      }
      case ZRTableJournal::Kept::Kind::kAdded: {
        Row row = m_pPool->Make(this, Columns(), 0);
        for (int32_t c = 0; c < Columns() && size_t(c) < change.row.size(); ++c)
          row->Set(c, change.row[size_t(c)].c_str());
        // Under its key of before the load, so the program that added it
        // finds it where it left it; a key the file now holds refuses it.
        done = AddExclusive(row, change.key) != 0;
        // A refused row never joined the table and has to be returned to the pool here.
        if (!done) m_pPool->Destroy(row);
        break;
      }
      case ZRTableJournal::Kept::Kind::kCell: {
        int32_t row = FindRowTextsExclusive(change.identity);
        done = row >= 0 && ChangeCellExclusive(row, change.column, [&](ZRGenericItem& item) {
                 item.Set(change.column, change.text.c_str());
               });
        break;
      }
    }
    (done ? applied : lost) += 1;
  }
  m_bKeeping = false;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRGenericHandler::Load",
                "GHD: %d Unsaved Change(s) of Other Programs Kept Across the Load of %s, %d Not Applicable", applied,
                GetName(), lost);
}

// --- keys ------------------------------------------------------------------------------------

int32_t ZRGenericHandler::KeyColumn() {
  // -1 means that the table has no key column. The key checks for callers then accept any text.
  if (!GetUnique() && !GetUniqI()) return -1;
  return GetSort();
}

// exceptKey is the row being edited, which may keep its own key. For a new row pass 0: no row has
// that key, so none is exempt.
bool ZRGenericHandler::KeyHeldElsewhere(ZRGenericHandlerContext* context, const char* text, uint32_t exceptKey) {
  int32_t column = KeyColumn();
  if (column < 0 || !text) return false;
  std::string form(ZRTableKey::Form(text, KeyRule()));
  // The second pass uses the default rule, so a key that is nothing without its surrounding blanks
  // counts as empty even in a column that keeps blanks. An empty key is held by no one.
  if (ZRTableKey::Form(form).empty()) return false;
  ZRGenericItem row(this, GetMaxCols());
  for (bool found = FindI(context, column, form.c_str(), &row, true); found;
       found = NextI(context, column, form.c_str(), &row, true))
    if (row.GetKey() != exceptKey) return true;
  return false;
}

// Answers with the text to show the user, empty when the key can be used. It is a question asked
// in advance: another session may take the key afterwards, so adding and changing check again
// under the lock.
std::string ZRGenericHandler::KeyRefusal(ZRGenericHandlerContext* context, const char* text, uint32_t exceptKey) {
  if (KeyColumn() < 0) return {};
  ZRTableKeyRule rule = KeyRule();
  std::string_view typed = text ? text : "";
  ZRTableKey::Fault fault = ZRTableKey::Check(typed, rule);
  if (fault != ZRTableKey::Fault::kNone) return ZRTableKey::Refusal(typed, fault, rule);
  std::string form(ZRTableKey::Form(typed, rule));
  if (KeyHeldElsewhere(context, form.c_str(), exceptKey))
    return ZRTableKey::Refusal(form, ZRTableKey::Fault::kTaken, rule);
  return {};
}

ZRTableKeyRule ZRGenericHandler::KeyRule() const {
  // The rule depends on the sort column's type. Only a column that keeps blanks departs from the
  // default, and its length limit is then the column's width, though never less than
  // ZRTableKey::kLimit.
  ZRTableKeyRule rule;
  int32_t column = m_iSort.load();
  if (column >= 0 && column < Columns() && (GetColumnType(column) & kTypeKeepBlanks)) {
    rule.keepBlanks = true;
    rule.limit = std::max<size_t>(size_t(std::max(GetColumnWidth(column), 0)), ZRTableKey::kLimit);
  }
  return rule;
}

std::string ZRGenericHandler::CellFault(int32_t column, std::string_view text, bool numbers) const {
  // A column the table does not have is no fault of the text. The callers deal with a wrong column
  // themselves.
  if (column < 0 || column >= Columns()) return {};
  uint32_t type = GetColumnType(column);
  // An enciphered cell is written as hexadecimal digits, whatever it holds.
  if (type & kTypeCrypted) return {};
  const char* named = GetColumnName(column);
  std::string_view name = named ? named : "";
  // The first cell opens a line of the file and is therefore held to a stricter check than the
  // others, unless its column keeps blanks.
  bool startsLine = column == 0 && !(type & kTypeKeepBlanks);
  ZRTableCell::Fault fault = ZRTableCell::Check(text, startsLine);
  if (fault != ZRTableCell::Fault::kNone) return ZRTableCell::Refusal(name, text, fault);
  // Empty is allowed in any column, numbers and mailboxes included; whether a row may lack a value
  // is for RowFault to say.
  if (text.empty()) return {};
  if (type & kTypeMailbox) return ZRLocalUsersPop3::MailboxRefusal(text);
  // The number columns are 32-bit; a text that is no number of the column
  // would be written as another number.
  const char* form = nullptr;
  // If a column carries both signed and unsigned flags, the second test wins and the unsigned form
  // is checked.
  if (type & (kTypeInt | kTypeLong)) form = "int";
  if (type & (kTypeUInt | kTypeULong)) form = "unsigned";
  if (numbers && form && !(type & (kTypeDate | kTypeDelta | kTypeDayTime))) {
    const char* values = ZRColumnValues(GetName(), named);
    std::string why = ZRCheckSettingValue(form, values ? values : "", text);
    if (!why.empty()) return ZRTableCell::Refusal(name, text, why);
  }
  return {};
}

std::string ZRGenericHandler::CellRefusal(ZRGenericHandlerContext* context, int32_t column, const char* text,
                                          uint32_t exceptKey) {
  // First the cell by itself, then the row as a whole. A new row (exceptKey 0) ends after the
  // first part, since its other cells are not known here; RowRefusal judges it whole.
  std::string why = CellOnlyRefusal(context, column, text, exceptKey);
  if (!why.empty() || exceptKey == 0 || column < 0 || column >= GetMaxCols()) return why;
  // The row as the change would leave it.
  ZRGenericItem row(this, GetMaxCols());
  if (!GetByKey(context, exceptKey, &row, true)) return {};
  std::string changed(text ? text : "");
  // The row is judged with the key as it would be stored, not as it was typed, so blanks around it
  // do not affect the answer.
  if (column == KeyColumn()) changed = std::string(ZRTableKey::Form(changed, KeyRule()));
  std::string fault = RowFault([&](int32_t c) { return c == column ? std::string_view(changed) : row.View(c); });
  // Only a change that breaks the row's rule is refused.
  if (fault.empty() || !RowFault([&row](int32_t c) { return row.View(c); }).empty()) return {};
  return fault;
}

std::string ZRGenericHandler::CellOnlyRefusal(ZRGenericHandlerContext* context, int32_t column, const char* text,
                                              uint32_t exceptKey) {
  if (column < 0 || column >= GetMaxCols()) return {};
  std::string_view typed = text ? text : "";
  if (column == KeyColumn()) {
    std::string why = KeyRefusal(context, text, exceptKey);
    if (!why.empty()) return why;
    // The later checks see the trimmed key. The view still points into the caller's text, so
    // nothing is copied.
    typed = ZRTableKey::Form(typed, KeyRule());
  }
  std::string why = CellFault(column, typed, true);
  if (!why.empty()) return why;
  return MailboxChangeRefusal(context, column, typed, exceptKey);
}

std::string ZRGenericHandler::MailboxChangeRefusal(ZRGenericHandlerContext* context, int32_t column,
                                                   std::string_view text, uint32_t exceptKey) {
  // A new row changes no mailbox, so only a change to an existing row in a mailbox column is
  // looked at.
  if (exceptKey == 0 || !(GetColumnType(column) & kTypeMailbox)) return {};
  std::string old;
  // An empty cell of the users table means the Username: a change from or
  // to it keeps or names the login's own mailbox, no rename of another.
  if (!GetByKey(context, exceptKey, column, &old, true) || old.empty() || text.empty() ||
      ZREqualIgnoringCase(old, text))
    return {};
  std::string shownOld = ZRTableKey::Shown(old), shownNew = ZRTableKey::Shown(text);
  return "Mailbox '" + shownOld + "' Not Changed to '" + shownNew +
         "': a mailbox changes its name with its folders and every row that names it in one step, by "
         "\"ZRSmtp -usersettings rename mailbox " + shownOld + " newmailbox " + shownNew +
         "\"; a row for another mailbox is added as a new row";
}

int64_t ZRGenericHandler::TimeOfText(uint32_t type, std::string_view text) {
  // An empty or blank text is time 0, without asking a converter. After that the column type picks
  // one: time spans first, then times of day, and everything else is read as a date.
  if (text.find_first_not_of(" \t") == std::string_view::npos) return 0;
  std::string typed(text);
  if (type & kTypeDelta) return ZRCnvDeltaToTimeT(typed.c_str());
  if (type & kTypeDayTime) return ZRCnvTimeToTimeT(typed.c_str());
  return ZRCnvDateToTimeT(typed.c_str());
}

std::vector<int32_t> ZRGenericHandler::StoreOrder(const std::vector<const char*>& texts) {
  int32_t key = KeyColumn();
  std::vector<int32_t> filled, emptied;
  for (int32_t column = 0; size_t(column) < texts.size(); ++column) {
    // A null text means that the column is not to be stored, while an empty one clears the cell.
    // The key is held back because it gets its own place in the order.
    if (column == key || !texts[size_t(column)]) continue;
    (*texts[size_t(column)] ? filled : emptied).push_back(column);
  }
  // The key comes after the filled cells and before the emptied ones. With key column 0 and the
  // texts "bob", "x", "" and null, the order is 1, 0, 2, and column 3 is left out.
  if (key >= 0 && size_t(key) < texts.size() && texts[size_t(key)]) filled.push_back(key);
  filled.insert(filled.end(), emptied.begin(), emptied.end());
  return filled;
}

std::string ZRGenericHandler::RowRefusal(ZRGenericHandlerContext* context, const char* const* texts, size_t count,
                                         uint32_t exceptKey) {
  for (int32_t column = 0; column < GetMaxCols(); ++column) {
    // For a text not given, a row is judged as if the cell were empty, whether texts is null, too
    // short or has a null entry.
    const char* text = texts && size_t(column) < count && texts[column] ? texts[column] : "";
    // A row keeps its key where none is given for it.
    if (exceptKey != 0 && column == KeyColumn() && !(texts && size_t(column) < count && texts[column])) continue;
    std::string why = CellOnlyRefusal(context, column, text, exceptKey);
    if (!why.empty()) return why;
  }
  // The row as written: a key not given stays the row's.
  ZRGenericItem kept(this, GetMaxCols());
  // An edit without a key text leaves the stored key in place, so the row rule has to see that
  // one. If the row can no longer be read, the key is judged as empty.
  bool keepsKey = exceptKey != 0 && KeyColumn() >= 0 && !(texts && size_t(KeyColumn()) < count && texts[KeyColumn()]);
  if (keepsKey && !GetByKey(context, exceptKey, &kept, true)) keepsKey = false;
  return RowFault([&](int32_t c) -> std::string_view {
    if (keepsKey && c == KeyColumn()) return kept.View(c);
    return texts && size_t(c) < count && texts[c] ? std::string_view(texts[c]) : std::string_view();
  });
}

// --- adding ----------------------------------------------------------------------------------

uint32_t ZRGenericHandler::Add(ZRGenericHandlerContext* context, const char* text, bool lock) {
  return Add(context, {text}, lock);
}

uint32_t ZRGenericHandler::Add(ZRGenericHandlerContext* context, std::initializer_list<const char*> texts,
                               bool lock) {
  return Add(context, texts.begin(), texts.size(), lock);
}

uint32_t ZRGenericHandler::Add(ZRGenericHandlerContext* context, const char* const* texts, size_t count, bool lock) {
  if (count == 0 || !texts) return 0;
  if (RunsRemotely()) return RemoteChange()->Add(*this, context, texts, count);
  // A row needs a first text, though it may be an empty string. Further entries may be null and
  // leave their cells as the pool made them.
  if (!texts[0]) return 0;
  CrossLock cross(*this, context, "Add", lock);
  if (!cross) return 0;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // The whole row is made before it joins the table, so its key is
  // checked as it will stand.
  Row row = m_pPool->Make(this, Columns(), 0);
  // Texts beyond the table's last column are dropped without an error, and a shorter list leaves
  // the remaining cells unset.
  for (int32_t column = 0; size_t(column) < count && column < Columns(); ++column)
    if (texts[column]) row->Set(column, texts[column]);
  uint32_t key = AddExclusive(row);
  if (key == 0) m_pPool->Destroy(row);
  return key;
}

uint32_t ZRGenericHandler::Add(ZRGenericHandlerContext* context, const ZRGenericValue* value, bool lock) {
  return Add(context, {value}, lock);
}

uint32_t ZRGenericHandler::Add(ZRGenericHandlerContext* context,
                               std::initializer_list<const ZRGenericValue*> values, bool lock) {
  if (RunsRemotely()) {
    // Typed values may carry a binding to the caller's own memory, which has no form in a call to
    // the server. The request is reported there and refused with 0.
    Remote()->UnExpected("ZRGenericHandler::Add");
    return 0;
  }
  if (values.size() == 0 || !*values.begin()) return 0;
  CrossLock cross(*this, context, "Add", lock);
  if (!cross) return 0;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // Model 1 marks a row of typed values. Such a row passes no key, cell or row check and is not
  // indexed, so from now until it is deleted text finds on this table scan every row.
  Row row = m_pPool->Make(this, Columns(), 1);
  int32_t column = 0;
  for (const ZRGenericValue* value : values) SetValueOnItemLocal(row, column++, value);
  uint32_t key = AddExclusive(row);
  if (key == 0) m_pPool->Destroy(row);
  return key;
}

bool ZRGenericHandler::SetValueOnItem(ZRGenericItem* item, int32_t column, const ZRGenericValue* value) {
  if (RunsRemotely()) return Remote()->UnExpected("ZRGenericHandler::SetValueOnItem");
  return SetValueOnItemLocal(item, column, value);
}

bool ZRGenericHandler::SetValueOnItemLocal(ZRGenericItem* item, int32_t column, const ZRGenericValue* value) {
  // The value's type alone chooses the setter, and the column's declared type plays no part. A
  // type without a case leaves the cell as it is and gives false.
  if (!item || !value) return false;
  void* binding = value->GetBinding();
  switch (value->GetType()) {
    case 1:
    case 2:
    case 0x1000:
    case ZRGenericValue::kText:
      return item->Set(column, value->GetText(), binding);
    case ZRGenericValue::kInt:
    case ZRGenericValue::kUInt:
      return item->SetInt(column, value->GetInt(), binding);
    case ZRGenericValue::kLong:
      return item->SetLong(column, value->GetInt(), binding);
    case ZRGenericValue::kULong:
      return item->SetULong(column, value->GetUInt(), binding);
    case ZRGenericValue::kFloat:
      return item->SetFloat(column, value->GetFloat(), binding);
    case ZRGenericValue::kDouble:
      return item->SetDouble(column, value->GetDouble(), binding);
    case kTypeDate:
    case kTypeDelta:
    case kTypeDayTime:
    case ZRGenericValue::kTime:
      return item->SetTime(column, value->GetTime(), binding);
    default:
      return false;
  }
}

int32_t ZRGenericHandler::DeleteRows(ZRGenericHandlerContext* context, int32_t column, const char* text,
                                     bool lock) {
  if (RunsRemotely()) return RemoteChange()->DeleteRows(*this, context, column, text);
  if (!text) return 0;
  CrossLock cross(*this, context, "DeleteRows", lock);
  if (!cross) return 0;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  int32_t deleted = 0;
  // After a deletion the next row has moved into this place, so the search resumes at the same
  // index by passing row - 1. With "a", "a", "b" and the text "a": row 0 goes, the second "a" is
  // now row 0 and goes too, then "b" does not match and 2 is returned.
  for (int32_t row = FindTextShared(column, text, -1); row >= 0; row = FindTextShared(column, text, row - 1)) {
    DelExclusive(row);
    ++deleted;
  }
  return deleted;
}

int32_t ZRGenericHandler::ReplaceRows(ZRGenericHandlerContext* context, int32_t column, const char* oldText,
                                      const char* newText, bool lock) {
  if (RunsRemotely()) return RemoteChange()->ReplaceRows(*this, context, column, oldText, newText);
  // Texts that differ only in case count as equal, so this cannot be used to correct the spelling
  // of a cell.
  if (!oldText || !newText || ZREqualIgnoringCase(oldText, newText)) return 0;
  CrossLock cross(*this, context, "ReplaceRows", lock);
  if (!cross) return 0;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // A rename to a key of another form, or to one another row holds,
  // changes nothing.
  ZRTableKeyRule rule = KeyRule();
  if (KeyColumnExclusive(column) && (ZRTableKey::Check(newText, rule) != ZRTableKey::Fault::kNone ||
                                     KeyTakenExclusive(ZRTableKey::Form(newText, rule), nullptr)))
    return 0;
  int32_t replaced = 0;
  // The search continues behind the row just handled, whether it was changed or refused. Unlike in
  // DeleteRows no row moves, and going back to the same place would meet a refused row again and
  // again.
  for (int32_t row = FindTextShared(column, oldText, -1); row >= 0; row = FindTextShared(column, oldText, row)) {
    if (ChangeCellExclusive(row, column, [&](ZRGenericItem& item) { item.Set(column, newText); })) ++replaced;
  }
  return replaced;
}

// --- sorting ----------------------------------------------------------------------------------

namespace {

// Sorts rows by a key taken once per row, stably; a negative direction
// reverses the order of unequal keys only.
template <typename Key, typename Take, typename Less>
void SortRowsBy(std::vector<ZRGenericItem*>& rows, Take take, Less less, int32_t direction) {
  // Each key is taken once, so a text or address is converted once per row and not at every
  // comparison. Text keys are views into the rows; they stay good because only pointers are moved,
  // not the rows themselves.
  std::vector<std::pair<Key, ZRGenericItem*>> keyed;
  keyed.reserve(rows.size());
  for (ZRGenericItem* row : rows) keyed.emplace_back(take(*row), row);
  auto ascending = [&](const auto& a, const auto& b) { return less(a.first, b.first); };
  // Descending order swaps the arguments instead of reversing the result. Rows with equal keys
  // therefore keep their order in both directions.
  auto descending = [&](const auto& a, const auto& b) { return less(b.first, a.first); };
  // A table saved again is mostly in order already: one pass tells.
  if (direction < 0) {
    if (std::is_sorted(keyed.begin(), keyed.end(), descending)) return;
    std::stable_sort(keyed.begin(), keyed.end(), descending);
  } else {
    if (std::is_sorted(keyed.begin(), keyed.end(), ascending)) return;
    std::stable_sort(keyed.begin(), keyed.end(), ascending);
  }
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
}

}  // namespace

void ZRGenericHandler::SortExclusive(int32_t column, int32_t direction) {
  // With a column out of range or fewer than two rows there is nothing to sort, and only the
  // numbering below is done.
  if (column >= 0 && column < Columns() && m_Rows.size() > 1) {
    uint32_t type = GetColumnType(column);
    auto signedLess = [](int64_t a, int64_t b) { return a < b; };
    auto unsignedLess = [](uint32_t a, uint32_t b) { return a < b; };
    // The first flag that matches decides, so the order of these branches matters for a column
    // with several. Numbers are compared as numbers: 9 comes before 10, where the text order would
    // put "10" first.
    if (type & kTypeInt) {
      SortRowsBy<int64_t>(m_Rows, [&](const ZRGenericItem& r) { return int64_t(r.GetInt(column)); }, signedLess, direction);
    } else if (type & kTypeLong) {
      SortRowsBy<int64_t>(m_Rows, [&](const ZRGenericItem& r) { return int64_t(r.GetLong(column)); }, signedLess, direction);
    } else if (type & kTypeUInt) {
      SortRowsBy<uint32_t>(m_Rows, [&](const ZRGenericItem& r) { return r.GetUInt(column); }, unsignedLess, direction);
    } else if (type & kTypeULong) {
      SortRowsBy<uint32_t>(m_Rows, [&](const ZRGenericItem& r) { return r.GetULong(column); }, unsignedLess, direction);
    } else if (type & (kTypeFloat | kTypeDouble)) {
      SortRowsBy<double>(m_Rows, [&](const ZRGenericItem& r) { return r.GetDouble(column); }, RealLess, direction);
    } else if (type & kTypeTimes) {
      SortRowsBy<int64_t>(m_Rows, [&](const ZRGenericItem& r) { return r.GetTime(column); }, signedLess, direction);
    } else if (type & kTypeIPv4) {
      SortRowsBy<uint32_t>(m_Rows, [&](const ZRGenericItem& r) { return AddressValue(r, column); }, unsignedLess,
                           direction);
    } else {
      SortRowsBy<std::string_view>(
          m_Rows, [&](const ZRGenericItem& r) { return r.View(column); },
          [](std::string_view a, std::string_view b) { return CompareIgnoringCase(a, b) < 0; }, direction);
    }
  }
  // The keys and the text index hold pointers to rows and remain right, but each row has a new
  // place. The table is not marked as modified by its new order.
  RenumberExclusive(0);
}

bool ZRGenericHandler::Sort(ZRGenericHandlerContext* context, int32_t column, bool lock) {
  if (RunsRemotely()) return RemoteChange()->Sort(*this, context, column);
  CrossLock cross(*this, context, "Sort", lock);
  if (!cross) return false;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // A column out of range does not fail: the rows are sorted by the sort column already in force.
  // A valid one becomes the sort column for later sorts and key checks, and the index moves with
  // it.
  if (column >= 0 && column < Columns()) {
    m_iSort.store(column);
    if (column != m_iIndexColumn) RebuildIndexExclusive();
  }
  SortExclusive(m_iSort.load(), 1);
  return true;
}

bool ZRGenericHandler::SortTemp(ZRGenericHandlerContext* context, int32_t column, int32_t direction, bool lock) {
  if (RunsRemotely()) return RemoteChange()->SortTemp(*this, context, column, direction);
  CrossLock cross(*this, context, "SortTemp", lock);
  if (!cross) return false;
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // The sort column and the index stay as they are, so the key column of the table does not change
  // with this order. A later Sort by the same column restores the lasting one.
  SortExclusive(column, direction);
  return true;
}

bool ZRGenericHandler::SortGreater(ZRGenericHandlerContext*, int32_t column, int32_t i, int32_t j) {
  if (RunsRemotely()) return Remote()->UnExpected("ZRGenericHandler::SortGreater");
  std::unique_lock<ZRTableLock> guard(m_Lock);
  // One step of an exchange sort: the rows trade places only if row i ranks after row j. False
  // means that nothing moved, whether they were in order, equal, or one index was invalid.
  if (!ValidRow(i) || !ValidRow(j)) return false;
  const ZRGenericItem& a = *m_Rows[size_t(i)];
  const ZRGenericItem& b = *m_Rows[size_t(j)];
  uint32_t type = GetColumnType(column);
  bool greater;
  if ((type & 0xFF) >= 16)
    greater = TextInt(a.View(column)) > TextInt(b.View(column));
  else if (type & (kTypeFloat | kTypeDouble))
    greater = RealLess(ZRGenericItem::ParseReal(b.View(column)), ZRGenericItem::ParseReal(a.View(column)));
  else if ((type & 0xFFFF) < kTypeDate)
    greater = (type & kTypeIPv4) ? AddressValue(a, column) > AddressValue(b, column)
                                 : CompareIgnoringCase(a.View(column), b.View(column)) > 0;
  else
    greater = ZRGenericItem::ParseInteger(a.View(column)) > ZRGenericItem::ParseInteger(b.View(column));
  if (!greater) return false;
  std::swap(m_Rows[size_t(i)], m_Rows[size_t(j)]);
  m_uLayoutStamp.fetch_add(1, std::memory_order_release);
  // The rows keep their index in step with their place, so keys still find them.
  m_Rows[size_t(i)]->SetIndex(i);
  m_Rows[size_t(j)]->SetIndex(j);
  return true;
}
