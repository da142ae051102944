// The web session's cell in the users table (see ZRWebSession.h).
#include "ZRWebSession.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGlobalPop3.h"
#include "ZRLocalUsersPop3.h"
#include "ZRRtlEncode.h"
#include "ZRRtlMd5.h"
#include "ZRSys.h"

namespace {

// A program changes the sessions of a row one at a time: each change
// reads the row's cell, changes its own entry and writes the cell back.
std::mutex g_RowChange;

// The digits of a time; false for anything else.
bool ParseTime(std::string_view text, int64_t* time) {
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *time = value;
  return true;
}

// True when text has the form of a cell: a front end's name, ":" and 32
// hexadecimal digits.
bool IsCell(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 32) return false;
  for (size_t i = colon + 1; i < text.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!isalpha(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool SameCell(std::string_view cell, std::string_view wanted) {
  if (wanted.empty() || cell.size() != wanted.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < wanted.size(); ++i)
    diff |= static_cast<unsigned char>(tolower(static_cast<unsigned char>(cell[i])) ^ wanted[i]);
  return diff == 0;
}

int64_t LifeTime() { return ZRGlobalPop3::GetInstance()->m_SessionLifeTime; }

// The row's sessions changed by change, pruned at now and written back;
// false when the row is gone or change says nothing changed.
template <typename Change>
bool ChangeRow(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Change change) {
  std::lock_guard<std::mutex> one(g_RowChange);
  ZRGenericItem row(&users, users.GetMaxCols());
  if (!users.GetByKey(context, key, &row, true)) return false;
  std::vector<ZRWebSession::Entry> entries = ZRWebSession::Entries(
      row.View(ZRLocalUsersPop3::kColumnSessionId), row.GetTime(ZRLocalUsersPop3::kColumnSessionTime));
  int64_t now = zr::sys::Now();
  if (!change(&entries, now)) return false;
  ZRWebSession::Prune(&entries, now, LifeTime());
  std::string cell = ZRWebSession::CellOf(entries);
  return users.SetByKey(context, key, ZRLocalUsersPop3::kColumnSessionId, cell.c_str(), true) &&
         users.SetTimeByKey(context, key, ZRLocalUsersPop3::kColumnSessionTime, ZRWebSession::NewestOf(entries),
                            true);
}

const char* NameOf(ZRWebSession::Issuer issuer) {
  return issuer == ZRWebSession::Issuer::kWebHost ? "web" : "webmail";
}

}  // namespace

std::string ZRWebSession::NewId() {
  char id[64] = {};
  ZRCreateSessionID(id, sizeof id);
  return id;
}

bool ZRWebSession::IsId(std::string_view id) {
  if (id.size() < 16 || id.size() > 127) return false;
  for (char c : id)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ZRWebSession::Cell(Issuer issuer, std::string_view id) {
  if (id.empty()) return {};
  std::string label = std::string("QVSESSION ") + NameOf(issuer);
  unsigned char digest[16];
  MD5_HMac(label.data(), label.size(), id.data(), id.size(), digest);
  char text[33] = {};
  MD5_Text(digest, text, sizeof text);
  return std::string(NameOf(issuer)) + ":" + text;
}

bool ZRWebSession::Holds(std::string_view cell, Issuer issuer, std::string_view id) {
  return SameCell(cell, Cell(issuer, id));
}

bool ZRWebSession::IssuedBy(std::string_view cell, Issuer issuer) {
  std::string prefix = std::string(NameOf(issuer)) + ":";
  return cell.size() > prefix.size() && cell.compare(0, prefix.size(), prefix) == 0;
}

std::vector<ZRWebSession::Entry> ZRWebSession::Entries(std::string_view cell, int64_t cellTime) {
  std::vector<Entry> entries;
  size_t pos = 0;
  while (pos < cell.size()) {
    size_t end = cell.find(' ', pos);
    if (end == std::string_view::npos) end = cell.size();
    std::string_view word = cell.substr(pos, end - pos);
    pos = end + 1;
    Entry entry;
    entry.time = cellTime;
    size_t at = word.find('@');
    if (at != std::string_view::npos) {
      if (!ParseTime(word.substr(at + 1), &entry.time)) continue;
      word = word.substr(0, at);
    }
    if (!IsCell(word)) continue;
    entry.cell = std::string(word);
    for (char& c : entry.cell) c = char(tolower(static_cast<unsigned char>(c)));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ZRWebSession::CellOf(const std::vector<Entry>& entries) {
  std::string cell;
  for (const Entry& entry : entries) {
    if (!cell.empty()) cell += ' ';
    cell += entry.cell + "@" + std::to_string(entry.time);
  }
  return cell;
}

int64_t ZRWebSession::NewestOf(const std::vector<Entry>& entries) {
  int64_t newest = 0;
  for (const Entry& entry : entries) newest = std::max(newest, entry.time);
  return newest;
}

int64_t ZRWebSession::LastUse(std::string_view cell, int64_t cellTime, Issuer issuer, std::string_view id) {
  std::string wanted = Cell(issuer, id);
  if (wanted.empty()) return -1;
  int64_t found = -1;
  // Every entry is compared, found or not.
  for (const Entry& entry : Entries(cell, cellTime))
    if (SameCell(entry.cell, wanted)) found = entry.time;
  return found;
}

void ZRWebSession::Prune(std::vector<Entry>* entries, int64_t now, int64_t life) {
  // An entry stays while either front end's rule may still honour it.
  std::erase_if(*entries, [now, life](const Entry& entry) { return now > entry.time + life; });
  // The least recently used first (of one time, the one opened first), so
  // a front end's entries are counted from the end.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
  std::vector<bool> keep(entries->size(), false);
  std::vector<std::string_view> names;
  std::vector<size_t> counts;
  for (size_t i = entries->size(); i-- > 0;) {
    const std::string& cell = (*entries)[i].cell;
    std::string_view name = std::string_view(cell).substr(0, cell.find(':'));
    size_t at = size_t(std::find(names.begin(), names.end(), name) - names.begin());
    if (at == names.size()) {
      names.push_back(name);
      counts.push_back(0);
    }
    keep[i] = ++counts[at] <= kPerFrontEnd;
  }
  std::vector<Entry> kept;
  for (size_t i = 0; i < entries->size(); ++i)
    if (keep[i]) kept.push_back(std::move((*entries)[i]));
  *entries = std::move(kept);
}

bool ZRWebSession::Open(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                        std::string_view id) {
  std::string cell = Cell(issuer, id);
  if (cell.empty()) return false;
  return ChangeRow(users, context, key, [&cell](std::vector<Entry>* entries, int64_t now) {
    std::erase_if(*entries, [&cell](const Entry& entry) { return entry.cell == cell; });
    entries->push_back({cell, now});
    return true;
  });
}

bool ZRWebSession::Touch(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                         std::string_view id) {
  std::string cell = Cell(issuer, id);
  if (cell.empty()) return false;
  return ChangeRow(users, context, key, [&cell](std::vector<Entry>* entries, int64_t now) {
    bool held = false;
    for (Entry& entry : *entries) {
      if (!SameCell(entry.cell, cell)) continue;
      held = true;
      entry.time = now;
    }
    return held;
  });
}

void ZRWebSession::End(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                       std::string_view id) {
  std::string cell = Cell(issuer, id);
  if (cell.empty()) return;
  ChangeRow(users, context, key, [&cell](std::vector<Entry>* entries, int64_t) {
    std::erase_if(*entries, [&cell](const Entry& entry) { return SameCell(entry.cell, cell); });
    return true;
  });
}

void ZRWebSession::EndAllBut(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                             std::string_view id) {
  std::string cell = Cell(issuer, id);
  ChangeRow(users, context, key, [&cell](std::vector<Entry>* entries, int64_t) {
    std::erase_if(*entries, [&cell](const Entry& entry) { return !SameCell(entry.cell, cell); });
    return true;
  });
}
