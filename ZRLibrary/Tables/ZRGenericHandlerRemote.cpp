// The by-index operations of a table held by the data server, and the rows
// each thread keeps of such tables (see ZRGenericHandler.h, "Data server").
//
// The interface addresses rows by key; an index is the row's place in the
// server's table, which a find on a row returns with the row. A thread's
// find is nearly always followed by reads of the row it found (its key, a
// few cells), so the thread keeps the rows it read last, one per table, and
// serves those reads from them: a lookup costs one call. A kept row is read
// only while it is fresh: under a second old, read from the same table
// object, and no change of that table left this process since (every
// change through the server moves the table's change count).
#include <array>
#include <chrono>

#include "ZRGenericHandler.h"
#include "ZRTableRemote.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kFresh = std::chrono::seconds(1);
// Tables a thread reads in turn (a user's row, then its mailbox's, ...).
constexpr size_t kKeptTables = 4;

struct Kept {
  const ZRGenericHandler* table = nullptr;
  uint64_t serial = 0;
  uint64_t changes = 0;
  Clock::time_point when{};
  uint64_t used = 0;
  ZRGenericItem row{nullptr, 1};
};

struct KeptRows {
  std::array<Kept, kKeptTables> slots;
  uint64_t tick = 0;
};

KeptRows& Rows() {
  thread_local KeptRows rows;
  return rows;
}

}  // namespace

void ZRGenericHandler::KeepRemoteRow(const ZRGenericItem& row) const {
  KeptRows& rows = Rows();
  Kept* slot = &rows.slots[0];
  for (Kept& s : rows.slots) {
    if (s.table == this && s.serial == m_uSerial) {
      slot = &s;
      break;
    }
    if (s.used < slot->used) slot = &s;
  }
  slot->table = this;
  slot->serial = m_uSerial;
  slot->changes = m_uRemoteChanges.load(std::memory_order_acquire);
  slot->when = Clock::now();
  slot->used = ++rows.tick;
  slot->row = row;
}

namespace {

template <typename Match>
const ZRGenericItem* FreshRow(const ZRGenericHandler* table, uint64_t serial, uint64_t changes, Match match) {
  KeptRows& rows = Rows();
  for (Kept& s : rows.slots) {
    if (s.table != table || s.serial != serial) continue;
    if (s.changes != changes || Clock::now() - s.when >= kFresh || !match(s.row)) return nullptr;
    s.used = ++rows.tick;
    return &s.row;
  }
  return nullptr;
}

}  // namespace

const ZRGenericItem* ZRGenericHandler::KeptRemoteRow(int32_t row) const {
  if (row < 0) return nullptr;
  return FreshRow(this, m_uSerial, m_uRemoteChanges.load(std::memory_order_acquire),
                  [row](const ZRGenericItem& item) { return item.GetIndex() == row; });
}

const ZRGenericItem* ZRGenericHandler::KeptRemoteKey(uint32_t key) const {
  if (key == 0) return nullptr;
  return FreshRow(this, m_uSerial, m_uRemoteChanges.load(std::memory_order_acquire),
                  [key](const ZRGenericItem& item) { return item.GetKey() == key; });
}

namespace {
bool UsableKey(uint32_t key) { return key != 0 && key != 0xFFFFFFFFu; }
}  // namespace

uint32_t ZRGenericHandler::RemoteKeyAt(ZRGenericHandlerContext* context, int32_t row) {
  if (row < 0) return 0;
  if (const ZRGenericItem* kept = KeptRemoteRow(row)) return kept->GetKey();
  uint32_t key = Remote()->GetKey(*this, context, row);
  return UsableKey(key) ? key : 0;
}

const ZRGenericItem* ZRGenericHandler::RemoteRowAt(ZRGenericHandlerContext* context, int32_t row) {
  if (row < 0) return nullptr;
  if (const ZRGenericItem* kept = KeptRemoteRow(row)) return kept;
  uint32_t key = Remote()->GetKey(*this, context, row);
  if (!UsableKey(key)) return nullptr;
  ZRGenericItem item(this, Columns());
  // The row may have moved between the two calls; it is still the row
  // that was at this index, and it is kept under its new index.
  if (!Remote()->GetByKey(*this, context, key, &item)) return nullptr;
  KeepRemoteRow(item);
  return KeptRemoteKey(key);
}

int32_t ZRGenericHandler::RemoteFind(ZRGenericHandlerContext* context, bool pattern, int32_t column, const char* text,
                                     int32_t after) {
  ZRGenericItem item(this, Columns());
  bool found;
  if (after < 0) {
    found = pattern ? Remote()->FindW(*this, context, column, text, &item)
                    : Remote()->FindI(*this, context, column, text, &item);
  } else {
    uint32_t key = RemoteKeyAt(context, after);
    if (key == 0) return -1;
    item.SetKey(key);
    found = pattern ? Remote()->NextW(*this, context, column, text, &item)
                    : Remote()->NextI(*this, context, column, text, &item);
  }
  if (!found || item.GetIndex() < 0) return -1;
  KeepRemoteRow(item);
  return item.GetIndex();
}

int32_t ZRGenericHandler::RemoteFindKey(ZRGenericHandlerContext* context, uint32_t key) {
  if (const ZRGenericItem* kept = KeptRemoteKey(key)) return kept->GetIndex();
  ZRGenericItem item(this, Columns());
  if (key == 0 || !Remote()->GetByKey(*this, context, key, &item) || item.GetIndex() < 0) return -1;
  KeepRemoteRow(item);
  return item.GetIndex();
}

int32_t ZRGenericHandler::ScanRemoteRows(int32_t first,
                                         const std::function<bool(const ZRGenericItem&)>& visit) const {
  // The interface's calls take the table as a caller that may change it;
  // a scan only reads.
  ZRGenericHandler& table = const_cast<ZRGenericHandler&>(*this);
  ZRGenericHandlerContext context;
  ZRGenericItem item(&table, table.Columns());
  int32_t count = Remote()->GetCount(table, &context);
  for (int32_t i = first < 0 ? 0 : first; i < count; ++i) {
    uint32_t key = Remote()->GetKey(table, &context, i);
    if (!UsableKey(key) || !Remote()->GetByKey(table, &context, key, &item)) continue;
    if (!visit(item)) {
      KeepRemoteRow(item);
      return item.GetIndex();
    }
  }
  return -1;
}
