// ZRGenericHandler: the configuration-table engine: an in-memory array of
// rows (ZRGenericItem) with a fixed number of typed columns, a key per row,
// a sort column and uniqueness flags, kept in one text file (ZRFileBase for
// the file part and change events; Load and Save here), and found by its
// data-set name (ZRAbstractHandler adds the name and the column metadata).
//
// Rows are addressed by index (0..count-1, renumbered when rows go) or by
// key. Keys run 0x100001, 0x100002, ... 0x1FFFFF, then on from 0x100000,
// skipping keys still in use, so a key never names two rows and is never 0;
// every load gives fresh keys. Columns are 0..GetMaxCols()-1.
//
// Column type flags (kept by the metadata, read through GetColumnType):
// 1 text, 2 enciphered text, 0x10 int, 0x20 unsigned int, 0x40 long,
// 0x80 unsigned long (all 32-bit), 0x100 float, 0x200 double, 0x1000 IPv4
// text, 0x2000 date, 0x4000 delta, 0x8000 time of day (64-bit times),
// 0x10000 / 0x20000 / 0x40000 unique, unique ignoring case, W-unique.
//
// Finding: FindI/NextI/CountI compare a whole cell with a text ignoring
// case; on the sort column they go through an index kept in step with
// every change. FindW/NextW take each cell as a pattern that must match the
// whole text, '*' standing for any run (ZRMatchWhole). Searches go in slot
// order and give the first row.
//
// Locking: every operation takes the table's in-process reader/writer lock
// (ZRTableLock): shared for lookups and by-index reads, exclusive for
// changes and across a whole compound operation (Add of several cells,
// DeleteRows, ReplaceRows, Sort, Load's swap of the new rows, Save's sort
// and formatting); by-index reads return copies. Under "Use Automatic Lock"
// (ZRLibrarySettings), the operations with a lock flag that change rows,
// Load, Save and an explicit Lock also take the cross-process semaphore
// "ZRMail File <data-set name> Semaphore" (waiting LockTimeOut() ms), unless
// the flag is false or the context records that the chain holds it;
// lookups never take it (rows live in each process, so it would only
// serialise readers). A change that cannot get it logs "GHD: Unable to
// <operation> <name> due to Locking problem" and changes nothing. Lock
// order: semaphore first, then the in-process lock, never the reverse.
//
// File: see Load and Save below and ZRFileBase.
//
// Data server: while RunsRemotely() (the switch "Use Active Template" on,
// handler model 0, and this program not the data server itself) the by-key
// operations, Add, the finds on a caller's row, counts, sorting, the
// properties and the file operations go to the data server instead
// (ZRTableRemote: the server's copy of the table, named by its data-set
// name; failures reported as "CCL: ..." lines and the first value
// returned); a save through the server (SaveIfModified) is the server's
// forced save of its table, made before the call returns; one the server
// could not write takes back this program's changes to the table since
// its file was last written (UndoChangesOf), and no other program's. The
// server owns the rows: this process holds none of them.
//
// The by-index operations and ScanRows go to the server too, an index
// being a row's index in the server's table. A find that returns an index
// takes the row with it in one call (the server's find on a row), and the
// calling thread keeps that row (ZRGenericHandlerRemote.cpp): the by-index
// reads that follow it on the same thread (Get, GetInt, GetKey, ...) read
// that copy without another call, as long as it is under a second old and
// no change of this table left this process since. A read of a row not
// kept costs two calls (GetKey, then GetByKey); a by-index change is the
// by-key change of the row's key; ScanRows reads the rows one by one
// (2 calls a row). SetHandlerModel, Lock, UnLock, InitializeSemaphoreLock,
// InitRows and ReInitRows have no remote form: they log "Routine <name>
// could not be called with COM" and work on the local rows; Lock then
// leaves the file's semaphore to the server (see Lock below).
//
// Ownership: the table owns its rows; tables live as long as their
// program. Failures are results: 0, -1, false or "" for an unknown row,
// key or column; a refused Add gives key 0 without a message (KeyRefusal
// says why when it was the key).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ZRAutomaticLock.h"
#include "ZRChangeMaker.h"
#include "ZRFileBase.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGenericValue.h"
#include "ZRSemaphore.h"
#include "ZRTableIndex.h"
#include "ZRRowPool.h"
#include "ZRTableJournal.h"
#include "ZRTableKey.h"
#include "ZRTableLock.h"
#include "ZRWholeFile.h"

// The operations of a table that lives in the data server
// (ZRTableRemote::Default() unless SetRemote installs another; null keeps
// every table local).
class ZRTableRemote;
class ZRCrypt;

class ZRGenericHandler : public ZRFileBase {
 public:
  static constexpr int32_t kMaxRows = 262144;
  static constexpr int32_t kMaxColumns = 1024;
  static constexpr uint32_t kKeyBit = 0x100000;

  // Column type flags.
  static constexpr uint32_t kTypeText = 0x1;
  static constexpr uint32_t kTypeCrypted = 0x2;
  static constexpr uint32_t kTypeInt = 0x10;
  static constexpr uint32_t kTypeUInt = 0x20;
  static constexpr uint32_t kTypeLong = 0x40;
  static constexpr uint32_t kTypeULong = 0x80;
  static constexpr uint32_t kTypeFloat = 0x100;
  static constexpr uint32_t kTypeDouble = 0x200;
  static constexpr uint32_t kTypeIPv4 = 0x1000;
  static constexpr uint32_t kTypeDate = 0x2000;
  static constexpr uint32_t kTypeDelta = 0x4000;
  static constexpr uint32_t kTypeDayTime = 0x8000;
  static constexpr uint32_t kTypeUnique = 0x10000;
  static constexpr uint32_t kTypeUniqueI = 0x20000;
  static constexpr uint32_t kTypeUniqueW = 0x40000;
  // A mailbox name (a folder on the disk): a new value must pass the one
  // mailbox-name rule (ZRLocalUsersPop3::MailboxRefusal).
  static constexpr uint32_t kTypeMailbox = 0x80000;
  // A keyword matched as a piece of a text: the blanks around it are part
  // of it (the key keeps them, up to the column's width), and its line in
  // the file keeps them.
  static constexpr uint32_t kTypeKeepBlanks = 0x100000;

  // Capacity and columns outside their bounds (1..262144, 1..1024) give the
  // bound; the row limit likewise (SetLimit stores any value).
  ZRGenericHandler(int32_t handlerModel, int32_t maxRows, int32_t columns, int32_t rowLimit);
  ~ZRGenericHandler() override;
  ZRGenericHandler(const ZRGenericHandler&) = delete;
  ZRGenericHandler& operator=(const ZRGenericHandler&) = delete;

  // Wait of the cross-process lock, in ms (60000; tests shorten it).
  static int32_t LockTimeOut();
  static void SetLockTimeOut(int32_t milliseconds);

  // --- the cross-process table lock (ZRBaseLock) ---------------------------------
  // Lock and LockOrReturn take the table semaphore within timeoutMs (the
  // owner is the caller's text) and return whether they got it; neither
  // ever ends the program. UnLock gives it back. With doLock false, true at
  // once. A caller that holds it marks its context (SetLocked) so the
  // operations it calls do not wait for it again.
  // While the table runs remotely its file is the data server's, which
  // takes the semaphore itself for each load and save it makes: the lock
  // is then granted without taking it (and its UnLock gives nothing back),
  // so no process holds the file's lock while it asks the server to save.
  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  // The semaphore is opened at its first use, named after the data-set name.
  virtual bool InitializeSemaphoreLock();

  // --- rows as a whole -----------------------------------------------------------------
  // Empties the table; capacity n (n < 1: the current one).
  void InitRows(ZRGenericHandlerContext* context, int32_t n);
  void FreeRows(ZRGenericHandlerContext* context);
  // New capacity n (bounded, never below the count), rows kept.
  void ReInitRows(ZRGenericHandlerContext* context, int32_t n);
  void SetHandlerModel(int32_t model);
  int32_t GetHandlerModel() const { return m_iModel.load(); }
  // True when the operations of this table would go to the data server:
  // a client is installed, "Use Active Template" is on, the table's handler
  // model is 0 and this program is not the data server itself.
  bool RunsRemotely() const;
  static void SetRemote(ZRTableRemote* remote);

  // --- changes by maker (the data server) -------------------------------------------------
  // While journaling is on, every table keeps its changes since its file
  // was last written by their maker (ZRChangeMaker, the client program a
  // data-server thread serves): ZRTableJournal. A save that writes the
  // file forgets them; a load too. Off by default; the data server turns
  // it on before it loads anything.
  static void SetJournaling(bool on);
  // Takes back what one maker changed since the file was last written,
  // and nothing else: the rows it added go, the cells it changed get back
  // their text (a later change of another maker stays), the rows it
  // removed come back. The others' changes stay, and the table stays
  // modified while any is left. Logged. Nothing without journaling. For
  // a save that failed for that maker; local rows only.
  void UndoChangesOf(ZRGenericHandlerContext* context, ZRChangeMaker::Id maker);

  // --- by index -------------------------------------------------------------------------
  int32_t FindKey(ZRGenericHandlerContext* context, uint32_t key);
  int32_t FindI(ZRGenericHandlerContext* context, int32_t column, const char* text);
  int32_t NextI(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after);
  int32_t FindW(ZRGenericHandlerContext* context, int32_t column, const char* text);
  int32_t NextW(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after);
  // The search, then the result column of the row into the buffer; false
  // when no row matches.
  bool FindI(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t resultColumn,
             char* buffer, size_t capacity);
  bool NextI(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after,
             int32_t resultColumn, char* buffer, size_t capacity);
  bool FindW(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t resultColumn,
             char* buffer, size_t capacity);
  bool NextW(ZRGenericHandlerContext* context, int32_t column, const char* text, int32_t after,
             int32_t resultColumn, char* buffer, size_t capacity);

  // Copies: the cell's text ("" when out of range), into a buffer (true
  // when the row exists), or the whole row into a caller's row.
  std::string Get(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  bool Get(ZRGenericHandlerContext* context, int32_t row, int32_t column, char* buffer, size_t capacity);
  bool Get(ZRGenericHandlerContext* context, int32_t row, ZRGenericItem* item);
  bool IsEmpty(ZRGenericHandlerContext* context, int32_t row);

  // The cell's text converted (0 when out of range).
  bool GetBool(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  int32_t GetInt(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  uint32_t GetUInt(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  int32_t GetLong(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  uint32_t GetULong(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  int64_t GetTime(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  float GetFloat(ZRGenericHandlerContext* context, int32_t row, int32_t column);
  double GetDouble(ZRGenericHandlerContext* context, int32_t row, int32_t column);

  // When the row exists: the cell through the row's setter, the table
  // marked modified; true. False when the row does not exist.
  bool Set(ZRGenericHandlerContext* context, int32_t row, int32_t column, const char* text);
  bool Set(ZRGenericHandlerContext* context, int32_t row, int32_t column, const ZRGenericValue* value);
  bool SetBool(ZRGenericHandlerContext* context, int32_t row, int32_t column, bool value);
  bool SetInt(ZRGenericHandlerContext* context, int32_t row, int32_t column, int32_t value);
  bool SetUInt(ZRGenericHandlerContext* context, int32_t row, int32_t column, uint32_t value);
  bool SetLong(ZRGenericHandlerContext* context, int32_t row, int32_t column, int32_t value);
  bool SetULong(ZRGenericHandlerContext* context, int32_t row, int32_t column, uint32_t value);
  bool SetTime(ZRGenericHandlerContext* context, int32_t row, int32_t column, int64_t value);
  bool SetFloat(ZRGenericHandlerContext* context, int32_t row, int32_t column, float value);
  bool SetDouble(ZRGenericHandlerContext* context, int32_t row, int32_t column, double value);
  // Deletes the row; the following rows move up and are renumbered.
  bool Del(ZRGenericHandlerContext* context, int32_t row);

  // --- by key, with the lock flag ----------------------------------------------------
  // The first matching row copied into item. Next*: the search starts after
  // the row whose key is item's; false when that key is gone.
  bool FindI(ZRGenericHandlerContext* context, int32_t column, const char* text, ZRGenericItem* item,
             bool lock);
  bool FindW(ZRGenericHandlerContext* context, int32_t column, const char* text, ZRGenericItem* item,
             bool lock);
  bool NextI(ZRGenericHandlerContext* context, int32_t column, const char* text, ZRGenericItem* item,
             bool lock);
  bool NextW(ZRGenericHandlerContext* context, int32_t column, const char* text, ZRGenericItem* item,
             bool lock);
  int32_t CountI(ZRGenericHandlerContext* context, int32_t column, const char* text, bool lock);
  // Every row, in table order, each copied into a row object for visit
  // (which may call this table), until visit returns false; read through
  // GetCount, GetKey and GetByKey, which the data server serves too, so a
  // tool sees the same rows whether the table is its own or the server's.
  // A row deleted meanwhile is left out.
  void VisitRows(ZRGenericHandlerContext* context, const std::function<bool(const ZRGenericItem&)>& visit);
  // Visits the rows from index first on, in order, under the shared lock,
  // until visit(row) returns false; the index of that row, or -1 when every
  // row was visited. The row is the table's own: read it (or copy it) in
  // visit and call no operation of this table from there (the lock is not
  // recursive). For checks that test every row against a text without a
  // copy per row.
  // While the table runs remotely, the rows are copies read from the data
  // server one by one.
  template <typename Visit>
  int32_t ScanRows(int32_t first, Visit visit) const {
    if (RunsRemotely()) return ScanRemoteRows(first, [&](const ZRGenericItem& row) { return bool(visit(row)); });
    std::shared_lock<ZRTableLock> guard(m_Lock);
    for (size_t i = size_t(first < 0 ? 0 : first); i < m_Rows.size(); ++i)
      if (!visit(static_cast<const ZRGenericItem&>(*m_Rows[i]))) return int32_t(i);
    return -1;
  }
  // A number that moves whenever rows are added, deleted, reordered or
  // replaced (a load), or a cell of the column changes: while it stays,
  // the column reads the same in every row. Data derived from a few
  // columns (parsed ranges) is rebuilt only when it moved. Read it under
  // ScanRows for a value that belongs to the rows visited.
  uint64_t ColumnStamp(int32_t column) const {
    return m_uLayoutStamp.load(std::memory_order_acquire) +
           m_ColumnStamps[size_t(column) % kStampSlots].load(std::memory_order_acquire);
  }
  int32_t GetCount(ZRGenericHandlerContext* context = nullptr) const;
  // The key of the row at an index, 0 when out of range.
  uint32_t GetKey(ZRGenericHandlerContext* context, int32_t row, bool lock);
  bool GetByKey(ZRGenericHandlerContext* context, uint32_t key, ZRGenericItem* item, bool lock);
  bool GetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, char* buffer,
                size_t capacity, bool lock);
  // The cell's whole text, however long (an editor shows and keeps it as
  // the file holds it); false when the row is gone.
  bool GetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, std::string* text, bool lock);
  bool GetBoolByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  int32_t GetIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  uint32_t GetUIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  int32_t GetLongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  uint32_t GetULongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  int64_t GetTimeByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  float GetFloatByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  double GetDoubleByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);

  bool SetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, const char* text, bool lock);
  bool SetByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, const ZRGenericValue* value,
                bool lock);
  bool SetBoolByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool value, bool lock);
  bool SetIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, int32_t value, bool lock);
  bool SetUIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, uint32_t value, bool lock);
  bool SetLongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, int32_t value, bool lock);
  bool SetULongByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, uint32_t value,
                     bool lock);
  bool SetTimeByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, int64_t value, bool lock);
  bool SetFloatByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, float value, bool lock);
  bool SetDoubleByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, double value,
                      bool lock);
  // The cell's integer plus or minus one (a cell that is no number counts 0).
  bool IncrementIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  bool DecrementIntByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock);
  bool Del(ZRGenericHandlerContext* context, uint32_t key, bool lock);

  // Keys: under the unique flags (SetUnique, SetUniqI) the sort column is
  // the table's key, the cell Save keeps one row of, and every add and
  // rename of a key takes the one form of ZRTableKey: the blanks and tabs
  // around it go, keys are compared ignoring case, and an empty key, one
  // with a control character or one longer than ZRTableKey::kLimit is
  // refused. No change makes two rows hold one key: an Add whose key is
  // refused or held by another row gives 0, and a change of a row's key
  // cell (by key, by index, ReplaceRows) to such a key changes nothing
  // (false, 0 rows). A cell set to the text it holds is no change, and one
  // that keeps the row's own key in another spelling (case, blanks) is no
  // rename. Load keeps what the file holds. The data server's tables
  // refuse alike, so a refusal reaches every program.
  // The key column, or -1 when the table has none.
  int32_t KeyColumn();
  // After a refusal, whether it was the key: another row than exceptKey
  // holds text (in its form) as its key (0: any row). Through the data
  // server too.
  bool KeyHeldElsewhere(ZRGenericHandlerContext* context, const char* text, uint32_t exceptKey);
  // Why the table refuses text as the key of a row (exceptKey: the row
  // renamed, 0 for a new one): the sentence of ZRTableKey::Refusal naming
  // the key, or "" when it would take it (or has no key column). What a
  // refused add or rename shows, on every path; through the data server
  // too.
  std::string KeyRefusal(ZRGenericHandlerContext* context, const char* text, uint32_t exceptKey);
  // Why the table refuses text in column (of the row exceptKey, 0 for a new
  // one), or "" when it takes it (and, of a row, the row's own rule as the
  // change leaves it: RowFault): the key rule for the key column
  // (KeyRefusal), then the cell rule of every column (ZRTableCell: what the
  // file keeps as it stands, the enciphered columns aside), a mailbox-name
  // column's rule, and a number column's form and range (the values of
  // ZRColumnValues; an empty cell is 0). Add, every setter and ReplaceRows
  // refuse all but the last on every path and in the data server (the
  // typed setters write numbers of their own); a writer asks all of it of
  // every field first, so a refused row is written nowhere and the person
  // reads this sentence.
  std::string CellRefusal(ZRGenericHandlerContext* context, int32_t column, const char* text, uint32_t exceptKey);
  // A writer's change of a mailbox-name column (kTypeMailbox) of the row
  // exceptKey to another name (not only another case): "" when none, else
  // why: such a change would leave the mailbox's folders, open sessions and
  // the rows that name it behind, so the writers (both desktop programs'
  // tables and users tree, both web editors) refuse it and name the tool
  // that renames a mailbox in one step. Asked by CellRefusal and
  // RowRefusal; the setters and ReplaceRows, which that tool uses, do not.
  std::string MailboxChangeRefusal(ZRGenericHandlerContext* context, int32_t column, std::string_view text,
                                   uint32_t exceptKey);
  // The first refusal of a row of texts, one per column from column 0 (a
  // null text: an empty cell), or "": each cell's (CellRefusal), then the
  // row's own rule (RowFault).
  std::string RowRefusal(ZRGenericHandlerContext* context, const char* const* texts, size_t count,
                         uint32_t exceptKey);
  // The seconds a typed time cell means by its column's type (a date, a
  // delta, a time of day); an empty or blank text is no time (0), never a
  // day before the epoch. Every writer of a typed time cell asks it.
  static int64_t TimeOfText(uint32_t type, std::string_view text);
  // The order a writer stores the cells of a row it changes in, one at a
  // time: the cells that get a text first, then the key, then the cells
  // emptied, so the row keeps its own rule (RowFault) at every step, as
  // the whole row keeps it. texts: one per column (null: not stored).
  std::vector<int32_t> StoreOrder(const std::vector<const char*>& texts);
  // A rule of a whole row beyond its cells' (the users table: a Username
  // that stands for an empty Mailbox is held to the mailbox-name rule): ""
  // when the row keeps it, else why. cell(column) gives the row's text of a
  // column. Asked inside the table's lock of every new row and every
  // changed cell, so Add, the setters and ReplaceRows refuse a row that
  // breaks it on every path and in the data server (a row a file held
  // against it may change in other ways); CellRefusal (with the row
  // exceptKey holds) and RowRefusal ask it for the writers. None here.
  using CellText = std::function<std::string_view(int32_t column)>;
  virtual std::string RowFault(const CellText& cell) const {
    (void)cell;
    return {};
  }
  // The rule of this table's key column (ZRTableKey::Rule: a keyword
  // column keeps its blanks and its width is its limit).
  ZRTableKeyRule KeyRule() const;

  // A new row whose first column is text; its key, or 0 when refused (a
  // null text, the row limit or the largest capacity reached, its key
  // refused by the key rule or held by another row).
  uint32_t Add(ZRGenericHandlerContext* context, const char* text, bool lock);
  // A new row from the texts, one per column from column 0, in one step; a
  // null text after the first leaves its cell without text.
  uint32_t Add(ZRGenericHandlerContext* context, std::initializer_list<const char*> texts, bool lock);
  // The same from an array of count texts.
  uint32_t Add(ZRGenericHandlerContext* context, const char* const* texts, size_t count, bool lock);
  // A new row with typed cells (item model 1) from the values, one per
  // column from column 0 (bindings included).
  uint32_t Add(ZRGenericHandlerContext* context, const ZRGenericValue* value, bool lock);
  uint32_t Add(ZRGenericHandlerContext* context, std::initializer_list<const ZRGenericValue*> values,
               bool lock);
  // Stores a value by its type: text kinds (1, 2, 0x1000, 0x1003) as text
  // with the binding, the number and time kinds through the row's typed
  // setters. False when item or value is null or the type is none of these.
  bool SetValueOnItem(ZRGenericItem* item, int32_t column, const ZRGenericValue* value);
  // Deletes / rewrites every row whose cell equals the text ignoring case;
  // the number of rows. ReplaceRows does nothing when both texts are equal
  // ignoring case.
  int32_t DeleteRows(ZRGenericHandlerContext* context, int32_t column, const char* text, bool lock);
  int32_t ReplaceRows(ZRGenericHandlerContext* context, int32_t column, const char* oldText,
                      const char* newText, bool lock);

  // --- sorting ------------------------------------------------------------------------
  // Sort: SetSort(column), then an ascending sort on the sort column.
  // SortTemp: a sort on any column, direction < 0 descending; the stored
  // sort column stays. Both are stable: rows that compare equal keep their
  // order. SortGreater: one compare-and-exchange step (rows i and j swap
  // places when i's value is greater); the two rows are renumbered.
  virtual bool Sort(ZRGenericHandlerContext* context, int32_t column, bool lock);
  virtual bool SortTemp(ZRGenericHandlerContext* context, int32_t column, int32_t direction, bool lock);
  virtual bool SortGreater(ZRGenericHandlerContext* context, int32_t column, int32_t i, int32_t j);
  // Stored only when 0 <= column < columns.
  void SetSort(int32_t column);
  int32_t GetSort() const;

  // --- properties -----------------------------------------------------------------------
  int32_t GetMaxRows() const;
  virtual int32_t GetMaxCols() const;
  virtual void SetMaxCols(int32_t columns);
  void SetLimit(int32_t limit);
  int32_t GetLimit() const { return m_iLimit.load(); }
  bool GetUnique() const;
  void SetUnique(bool on);
  bool GetUniqI() const;
  void SetUniqI(bool on);
  bool GetUniqW() const;
  void SetUniqW(bool on);
  // The setters return the previous value.
  bool LoadedOnce() const;
  bool SetLoadedOnce(bool on);
  bool GetReadOnly() const;
  bool SetReadOnly(bool on);
  bool GetStatistics() const;
  bool SetStatistics(bool on);
  bool GetAutoRefresh() const;
  bool SetAutoRefresh(bool on);
  // The table file's path; from the data server, which also becomes the
  // local table's path.
  std::string GetFilename(ZRGenericHandlerContext* context = nullptr);

  // --- the file --------------------------------------------------------------------------
  // Load replaces the rows by those of the table file. The file is read
  // whole; a line of any length is one row. Comment lines (first character
  // ';' or '!') are skipped; leading blanks and tabs and the line end go;
  // cells split at '|' when the line has one, else at ';', into at most
  // 1024 cells, those beyond the columns ignored, missing ones empty; rows
  // whose cells are all empty are skipped; enciphered cells are
  // unscrambled (a cell that does not unscramble keeps its text and is
  // logged by table and row). A missing file is created empty (exclusively,
  // never replacing one that appeared meanwhile). The rows are built
  // outside the in-process lock and swapped in under it. Clears the
  // modified flag, sets loaded-once. False when the file could be neither
  // read nor created (the table is then empty) or the lock failed.
  bool Load(ZRGenericHandlerContext* context) override;
  // Save sorts on the sort column and writes "! <names>|" and one line per
  // row, each cell followed by '|' (enciphered cells scrambled; the integer
  // kinds as their numbers; other text with '|', CR and LF written as
  // blanks, and ';' too in a one-column table), CR LF line ends, skipping
  // rows whose cells are all empty and, under the unique flags, rows whose
  // sort-column text repeats the previous row's. The file is replaced
  // through "<file>.new" and keeps the previous one as "<file>.old"
  // (zr::sys::ReplaceFile): it never goes missing. New files are 0660 in
  // the suite's group, 0640 when a column is enciphered; a replaced file
  // keeps its mode. A non-null fileName first becomes the table's path.
  // False (logged, the table still modified) when the file could not be
  // written or a cell could not be scrambled. (SaveTable.)
 protected:
  bool SaveTable(ZRGenericHandlerContext* context, const char* fileName) override;
 public:
  // Locally ZRFileBase's. While the table runs remotely, the rows and
  // their modified mark are the data server's: a forced call (or every
  // 11th unforced one) asks the server to save the table now (it writes
  // only a modified table and signals the services itself) and returns
  // only when the file holds the changes; a save the server could not make
  // is false and stays this table's modified mark (IsModified), as a
  // failed local save does, while the server takes back this program's
  // unsaved changes (UndoChangesOf). (SaveTableIfModified.)
 protected:
  bool SaveTableIfModified(ZRGenericHandlerContext* context, bool force, const char* file, int line) override;
 public:
  // The save of an editor that holds a copy loaded long ago (a person's
  // Write or Apply in a desktop program): Save, unless the file is no
  // longer the one this table last read or wrote (another program saved
  // rows since; its mtime, size or inode moved; a path it never read or
  // wrote counts as unchanged). Then nothing is written,
  // the table stays modified, *changedOnDisk is set (it is cleared
  // otherwise) and the answer is false; the caller asks for Load. Checked
  // and written under the same locks as Save. A table the data server
  // holds saves as Save does (the server's copy is the only one); when the
  // server could not write the file it took back this program's changes
  // since the last write (UndoChangesOf): *takenBack is set then, and the
  // editor shows the table as the server now holds it. So it is when the
  // save's call broke because the server ended during it and another one
  // answers now: the changes went with the one that ended.
  [[nodiscard]] bool SaveUnlessChanged(ZRGenericHandlerContext* context, bool* changedOnDisk,
                                       bool* takenBack = nullptr);
  // A save of several tables that is whole or nothing (the users tree's
  // three tables). Locally: the text of every modified table goes to its
  // temporary file first, and the files are replaced only once all are
  // written; a replacement that fails puts back the files replaced before
  // it. True when every modified table's file holds its rows (the services
  // told as after SaveIfModified). False: *failed names the file not
  // written; no file changed and every table keeps its rows and modified
  // mark, except the files in *notPutBack: replaced, they could not be put
  // back and hold their tables' rows. In the data server (the first table
  // runs remotely): one call for all; on false the server took back this
  // program's changes in every table but those not put back (*takenBack),
  // or ended during the call and another answers now (*takenBack), or did
  // not answer (*takenBack false).
  [[nodiscard]] static bool SaveTogether(const std::vector<ZRGenericHandler*>& tables,
                                         ZRGenericHandlerContext* context, std::string* failed,
                                         std::vector<std::string>* notPutBack, bool* takenBack = nullptr);
  // Whether the file differs now from the one last read or written.
  bool FileChangedSinceLoad();
  // Takes back this table's last save, for a write of several files that
  // is whole or nothing: the file it replaced goes back under its name
  // (kept as "<file>.old" by the save; a file the save made is removed),
  // and the table is modified again, its rows unchanged. Only while the
  // file is still the one that save wrote; false (logged) otherwise, and
  // with the table in the data server.
  bool TakeBackSave();
  // This program holds no change of the table in any data server, as when
  // it first uses the table (a table handed to a new installation).
  void ForgetServerChanges() { m_uChangeMark.store(kNoChangeMark); }
  // True for a column that holds what a running program keeps of a live
  // client (a web session): an editor neither shows its value nor writes
  // one, and a reload keeps it (Reload). None by default.
  virtual bool IsSessionColumn(int32_t /*column*/) const { return false; }
  // The path becomes fileName, the own change event is opened for it, then
  // Load. application names the caller for the data-server form.
  virtual bool LoadFromFile(ZRGenericHandlerContext* context, const char* fileName, const char* application);

  // The text of the whole file as Save writes it (sorting the rows first),
  // and the rows of a file's text as Load reads them (replacing the rows):
  // the two halves of the file format without the file, for tools and the
  // format's fuzz target. LoadText returns the number of rows.
  bool FormatText(ZRGenericHandlerContext* context, std::string& out);
  int32_t LoadText(ZRGenericHandlerContext* context, std::string_view text);

  // --- metadata, supplied by ZRAbstractHandler ---------------------------------------------
  virtual const char* GetName() const = 0;
  virtual bool SetName(const char* name) = 0;
  virtual bool SetColumnType(int32_t column, uint32_t flags) = 0;
  virtual bool AddColumnType(int32_t column, uint32_t flags) = 0;
  virtual bool MaskColumnType(int32_t column, uint32_t mask) = 0;
  virtual uint32_t GetColumnType(int32_t column) const = 0;
  virtual bool SetColumnName(int32_t column, const char* name) = 0;
  virtual const char* GetColumnName(int32_t column) const = 0;
  virtual bool SetColumnWidth(int32_t column, int32_t width) = 0;
  virtual int32_t GetColumnWidth(int32_t column) const = 0;
  virtual bool SetColumn(int32_t column, const char* name, int32_t width) = 0;
  virtual bool SetColumn(int32_t column, const char* name, int32_t width, const char* help) = 0;
  virtual bool SetColumnHelp(int32_t column, const char* help) = 0;
  virtual const char* GetColumnHelp(int32_t column) const = 0;

 protected:
  std::string LogName() const override;
  // The local forms of the settings a table's declaration makes, before
  // it has a name (and so before it could reach the data server).
  void SetSortLocal(int32_t column);
  void SetMaxColsLocal(int32_t columns);
  void SetUniqueLocal(bool on) { m_bUnique.store(on); }
  void SetUniqILocal(bool on) { m_bUniqI.store(on); }
  void SetUniqWLocal(bool on) { m_bUniqW.store(on); }
  int32_t Columns() const { return m_iColumns.load(); }
  // InitializeSemaphoreLock without its line: a table naming itself.
  bool ResetSemaphore();
  // Logs "Routine <routine> could not be called with COM" when the table
  // lives in the data server.
  void NoRemoteForm(const char* routine) const;
  bool SetValueOnItemLocal(ZRGenericItem* item, int32_t column, const ZRGenericValue* value);
  // The remote form in force (null: none).
  static ZRTableRemote* Remote();
  // The same for an operation that changes the server's rows: the rows
  // this process's threads keep of the table are no longer read. Once the
  // call is over (the end of the expression that made it), the server it
  // reached is the one that holds this program's changes, when it is the
  // first since the last load or save: a mark taken before the call
  // would name the server before it, gone since, and a save in the one
  // that answers now would count as taken back.
  class RemoteChangeCall {
   public:
    explicit RemoteChangeCall(ZRGenericHandler& table) : m_Table(table) {}
    ~RemoteChangeCall();
    RemoteChangeCall(const RemoteChangeCall&) = delete;
    RemoteChangeCall& operator=(const RemoteChangeCall&) = delete;
    ZRTableRemote* operator->() const { return ZRGenericHandler::Remote(); }

   private:
    ZRGenericHandler& m_Table;
  };
  RemoteChangeCall RemoteChange();

 private:
  // A remote save failed (failed: the call reported a failure, of status):
  // whether its call broke on its way; if so, one call has reached the
  // server that answers now (ZRDataClient::Servers counts it).
  bool SaveCallBroke(bool failed, int32_t status, ZRGenericHandlerContext* context) const;
  // The cross-process lock of one operation: taken under "Use Automatic
  // Lock" when the operation's flag asks for it and the context does not
  // hold it already; a failure is logged with the operation's word.
  class CrossLock {
   public:
    CrossLock(ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* word, bool lock);
    explicit operator bool() const { return m_bOk; }

   private:
    ZRGenericHandlerContext m_Own;  // outlives m_Lock, which clears its record
    ZRAutomaticLock m_Lock;
    bool m_bOk = false;
  };
  struct Parsed;
  using Row = ZRGenericItem*;  // made and destroyed by the pool of its generation
  // The rows and pool a load or InitRows replaced: destroyed once the lock
  // is given back.
  struct Retired {
    std::vector<Row> rows;
    std::unique_ptr<ZRRowPool> pool;
    ZRRowKeys keys;
    ZRRowTexts index;
  };

  // --- under the in-process lock (shared or exclusive as the name says) ------------------
  bool ValidRow(int32_t row) const { return row >= 0 && size_t(row) < m_Rows.size(); }
  int32_t FindKeyShared(uint32_t key) const;
  int32_t FindTextShared(int32_t column, std::string_view text, int32_t after) const;
  int32_t FindPatternShared(int32_t column, std::string_view text, int32_t after) const;
  int32_t CountTextShared(int32_t column, std::string_view text) const;
  uint32_t NextKeyExclusive();
  // The row joins the table under wantedKey when that is free (else a new
  // key), at index at when that is within the rows (else last).
  uint32_t AddExclusive(Row row, uint32_t wantedKey = 0, int32_t at = -1);
  // The key rule (see KeyColumn): whether column is the key column, and
  // another row than self holds text as its key (an empty text never does).
  bool KeyColumnExclusive(int32_t column) const;
  bool KeyTakenExclusive(std::string_view text, const ZRGenericItem* self) const;
  // CellRefusal without the row's own rule (RowRefusal asks that of the
  // whole row).
  std::string CellOnlyRefusal(ZRGenericHandlerContext* context, int32_t column, const char* text, uint32_t exceptKey);
  // The rule of the cell (CellRefusal without the key rule) on its text: ""
  // when the column takes it. Every change of a cell asks what the file
  // keeps and the mailbox rule; the form of a number column's text
  // (numbers) only the writers ask, through CellRefusal: the typed setters
  // and the engine's own callers write numbers of their own.
  std::string CellFault(int32_t column, std::string_view text, bool numbers) const;
  // Whether the change of column (from before) makes item break the row's
  // own rule (RowFault); a row the file held that broke it already may
  // change in other ways.
  bool BreaksRow(const ZRGenericItem& item, int32_t column, const std::string& before) const;
  // The key cell of item in its form (ZRTableKey), true when the table
  // takes it: no fault, and no other row holds it unless it is before's
  // key in another spelling (before: the cell's text before a change;
  // null for a new row).
  bool TakeKeyExclusive(ZRGenericItem* item, const std::string* before);
  bool DelExclusive(int32_t row);
  // Moves the rows and the pool out, a fresh pool (or next) in.
  Retired RetireExclusive(std::unique_ptr<ZRRowPool> next = nullptr);
  void Dispose(Retired& retired);
  std::unique_ptr<ZRRowPool> FreshPool();
  void MarkChangedExclusive();
  // Changes one cell through apply(item), keeping the index in step.
  template <typename Apply>
  bool ChangeCellExclusive(int32_t row, int32_t column, Apply apply);
  void SortExclusive(int32_t column, int32_t direction);
  void RenumberExclusive(size_t from);
  void IndexInsert(ZRGenericItem* item);
  void IndexErase(ZRGenericItem* item);
  void RebuildIndexExclusive();
  bool FormatExclusive(std::string& out, bool* enciphered);
  Retired SwapInExclusive(Parsed& parsed);

  // By-key operations in one shape: take the locks, find the row.
  template <typename Read>
  auto ReadByKey(uint32_t key, Read read) -> decltype(read(std::declval<const ZRGenericItem&>()));
  template <typename Apply>
  bool ChangeByKey(ZRGenericHandlerContext* context, uint32_t key, int32_t column, bool lock,
                   const char* word, Apply apply);
  template <typename Read>
  auto ReadByIndex(ZRGenericHandlerContext* context, int32_t row, Read read)
      -> decltype(read(std::declval<const ZRGenericItem&>()));

  // --- the by-index operations on the data server's rows (ZRGenericHandlerRemote.cpp) ---
  // The row at the server's index row: the copy this thread keeps, or read
  // now (and kept); null when there is none. Valid until this thread's next
  // operation on a remote table.
  const ZRGenericItem* RemoteRowAt(ZRGenericHandlerContext* context, int32_t row);
  // The key of the row at the server's index row; 0 when there is none.
  uint32_t RemoteKeyAt(ZRGenericHandlerContext* context, int32_t row);
  // A find on the server (pattern: FindW/NextW, else FindI/NextI) from the
  // row after index after (-1: the first); the found row's index, the row
  // kept, or -1.
  int32_t RemoteFind(ZRGenericHandlerContext* context, bool pattern, int32_t column, const char* text,
                     int32_t after);
  int32_t RemoteFindKey(ZRGenericHandlerContext* context, uint32_t key);
  int32_t ScanRemoteRows(int32_t first, const std::function<bool(const ZRGenericItem&)>& visit) const;
  // Keeps a copy of a row read from the server for this thread's next
  // by-index reads.
  void KeepRemoteRow(const ZRGenericItem& row) const;
  const ZRGenericItem* KeptRemoteRow(int32_t row) const;
  const ZRGenericItem* KeptRemoteKey(uint32_t key) const;

  // Without any lock.
  Parsed Parse(std::string_view text, uint32_t lastKey, int32_t capacity, int32_t limit);
  // Reads the rows of a text and swaps them in; the number of rows.
  int32_t LoadRows(std::string_view text);
  // Save's body on this process's rows; with changedOnDisk, refused (and
  // set) when the file changed since it was last read or written.
  bool SaveLocal(ZRGenericHandlerContext* context, const char* fileName, bool* changedOnDisk);
  // Under m_FileMutex: the file at path is not the one of m_FileVersion
  // (a path the table never read or wrote counts as unchanged).
  bool ChangedOnDiskLocked(const std::string& path) const;
  std::string_view Decipher(ZRCrypt& crypt, std::string_view cell, int32_t column, const Parsed& parsed,
                            std::string& plain);
  bool HasEncipheredColumn() const;
  ZRSemaphore* Semaphore();
  void LogLockFailure(const char* word);

  mutable ZRTableLock m_Lock;
  std::vector<Row> m_Rows;
  // ColumnStamp: rows that come, go or move, and cell changes by column
  // (columns share kStampSlots counters: a shared one only moves more often).
  static constexpr size_t kStampSlots = 16;
  std::atomic<uint64_t> m_uLayoutStamp{0};
  std::atomic<uint64_t> m_ColumnStamps[kStampSlots] = {};
  std::unique_ptr<ZRRowPool> m_pPool;
  // What a dropped generation leaves for the next load, so loading again
  // reuses memory instead of mapping it anew: row slabs and the arrays
  // (m_SpareLock), the file buffer (m_FileMutex).
  std::mutex m_SpareLock;
  ZRRowPool m_Spare;
  std::vector<Row> m_SpareRows;
  std::vector<uint64_t> m_SpareIds;
  ZRRowKeys m_SpareKeys;
  ZRRowTexts m_SpareIndex;
  std::string m_SpareText;
  ZRRowKeys m_Keys;
  // Index of the sort column: folded hash -> rows (several when texts
  // repeat).
  ZRRowTexts m_Index;
  int32_t m_iIndexColumn = -1;
  int32_t m_iTypedRows = 0;  // model 1 rows (bound cells keep no index)
  uint32_t m_uLastKey = kKeyBit;
  uint64_t m_uChanges = 0;  // changes so far; Save clears the flag only when none came meanwhile

  std::atomic<int32_t> m_iCount{0};
  std::atomic<int32_t> m_iCapacity{0};
  std::atomic<int32_t> m_iLimit{kMaxRows};
  std::atomic<int32_t> m_iColumns{kMaxColumns};
  std::atomic<int32_t> m_iSort{0};
  std::atomic<int32_t> m_iModel{0};
  std::atomic<bool> m_bUnique{false};
  std::atomic<bool> m_bUniqI{false};
  std::atomic<bool> m_bUniqW{false};
  std::atomic<bool> m_bLoadedOnce{false};
  std::atomic<bool> m_bReadOnly{false};
  std::atomic<bool> m_bStatistics{false};
  std::atomic<bool> m_bAutoRefresh{false};
  // This table among all tables made in the process (a table built at the
  // address of a destroyed one is another), and the changes its threads
  // sent to the data server: the rows threads keep are read only while
  // both are what they were when kept.
  const uint64_t m_uSerial;
  std::atomic<uint64_t> m_uRemoteChanges{0};
  // The data client's count of servers when this program first changed
  // the server's copy since it last loaded or saved it (kNoChangeMark:
  // none): once another server answers, the changes died with the first.
  static constexpr uint64_t kNoChangeMark = UINT64_MAX;
  std::atomic<uint64_t> m_uChangeMark{kNoChangeMark};

  ZRTableJournal m_Journal;  // the unsaved changes by maker, while journaling (m_Lock)
  bool m_bReplaying = false;  // an undo is applying its plan (m_Lock): not journaled
  bool m_bKeeping = false;    // a load applies again others' unsaved changes (m_Lock)
  // Another maker's unsaved change, carried across a load by the rows'
  // texts (KeepOthersChanges, ApplyKeptChanges).
  struct KeptChange {
    ZRTableJournal::Kept::Kind kind = ZRTableJournal::Kept::Kind::kRemoved;
    ZRChangeMaker::Id maker = 0;
    uint32_t key = 0;
    std::vector<std::string> identity;  // the file's row it applies to (removed, cell)
    std::vector<std::string> row;       // the row added
    int32_t column = -1;
    std::string text;
  };
  std::vector<KeptChange> KeepOthersChanges();
  void ApplyKeptChanges(const std::vector<KeptChange>& kept);
  // The index of the first row whose cells are texts (m_Lock), or -1.
  int32_t FindRowTextsExclusive(const std::vector<std::string>& texts) const;
  bool Journaling() const;

  std::mutex m_FileMutex;  // one Load or Save of this table at a time in this process
  zr::sys::FileVersion m_FileVersion;  // the file as last read or written (m_FileMutex)
  std::string m_FileVersionPath;       // and its path
  // The last local save, to take it back (TakeBackSave; m_FileMutex).
  struct SavedOver {
    bool valid = false;
    bool existed = false;
    std::string path;
    zr::sys::FileVersion before;  // the file it replaced
  };
  SavedOver m_SavedOver;
  // The end of a save of SaveTogether: the file is the one written
  // (m_FileMutex held); the table is no longer modified unless it changed
  // since its text was made (changes).
  void Written(const std::string& path, const zr::sys::FileVersion& stamp, const SavedOver& over, uint64_t changes,
               int32_t count);
  std::mutex m_SemaphoreLock;
  std::unique_ptr<ZRSemaphore> m_pSemaphore;
  // Locks granted without the semaphore while the table ran remotely and
  // not given back yet: their UnLock releases nothing.
  std::atomic<int32_t> m_iRemoteLocks{0};
};
