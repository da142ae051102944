// A rename or delete of a mailbox as one unit (see ZRSmtpMailboxChange.h).
#include "ZRSmtpMailboxChange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ZRDataClient.h"
#include "ZRDispatchingRules.h"
#include "ZREvent.h"
#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalData.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRMailboxLock.h"
#include "ZRPlainTables.h"
#include "ZRSmtpSpool.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRUserTables.h"
#include "ZRWholeFile.h"

namespace {

using Outcome = ZRSmtpMailboxChange::Outcome;
using Result = ZRSmtpMailboxChange::Result;

constexpr int kRoundPauseMs = 100;
// Rows of one name counted at most (a table never holds more).
constexpr int32_t kCountLimit = 1000000;
constexpr size_t kJournalLimit = 1 << 16;
constexpr const char* kJournalHead = "Quillmere mailbox change";

ZRDataClient& Client() { return ZRDataClient::Instance(); }

enum class Kind { kRename, kDelete };

struct FolderMove {
  std::string from, to;
};

struct Plan {
  Kind kind = Kind::kRename;
  std::string from, to;
  std::vector<FolderMove> moves;
};

// A column of a table that names the mailbox, in the order a change goes
// through them; only: the rows of the column that name a mailbox (null:
// every row).
struct UserTable {
  ZRAbstractHandler* table;
  int32_t column;
  bool (*only)(const ZRGenericItem& row) = nullptr;
};

// The user tables: the rows that make a mailbox.
std::vector<UserTable> UserTables() {
  return {{&ZRTableRegistry::Get<ZRLocalUsersPop3>(), ZRLocalUsersPop3::kColumnMailbox},
          {&ZRTableRegistry::Get<ZRLocalUsersSmtp>(), 1},
          {&ZRTableRegistry::Get<ZRLocalUsersRetr>(), 0}};
}

// A dispatching rule whose output is a mailbox (the others name a folder
// of the rule's own mailbox, an address, a template or a command).
bool TargetsMailbox(const ZRGenericItem& row) {
  std::string command = row.Get(ZRDispatchingRules::kCommand);
  for (const char* word : {"move", "copy", "copyonce"})
    if (strcasecmp(command.c_str(), word) == 0) return true;
  return false;
}

// Every column that knows the mailbox by its name, which a change of that
// kind carries along: the user tables, the mailbox's statistics row and,
// for a rename, the dispatching rules that apply to it or file mail into
// it (a delete refuses while a rule files mail into it: RuleTargets). The
// distribution lists and the forwards name addresses, which the address
// rows map to the mailbox.
std::vector<UserTable> ChangedTables(Kind kind) {
  std::vector<UserTable> tables = UserTables();
  tables.push_back({&ZRTableRegistry::Get<ZRLocalUserMailbox>(), 0});
  if (kind == Kind::kRename) {
    ZRAbstractHandler* rules = &ZRTableRegistry::Get<ZRDispatchingRules>();
    tables.push_back({rules, ZRDispatchingRules::kInputMailbox});
    tables.push_back({rules, ZRDispatchingRules::kOutputMailbox, &TargetsMailbox});
  }
  return tables;
}

// The tables of ChangedTables, each once.
std::vector<ZRAbstractHandler*> ChangedTableSet() {
  std::vector<ZRAbstractHandler*> set;
  for (const UserTable& t : ChangedTables(Kind::kRename))
    if (std::find(set.begin(), set.end(), t.table) == set.end()) set.push_back(t.table);
  return set;
}

bool AnyRemote(Kind kind) {
  for (const UserTable& t : ChangedTables(kind))
    if (t.table->RunsRemotely()) return true;
  return false;
}

// A name for a line of text: control characters shown as '?'.
std::string Shown(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// --- the journal ---------------------------------------------------------------------------

// A value on one journal line: '%', control characters and the tab as
// "%XX".
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int value = 0;
    for (size_t k = i + 1; k <= i + 2; ++k) {
      char c = text[k];
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    *out += char(value);
    i += 2;
  }
  return true;
}

std::string JournalText(const Plan& plan) {
  std::string text = std::string(kJournalHead) + "\n";
  text += plan.kind == Kind::kRename ? "action rename\n" : "action delete\n";
  text += "from " + Escape(plan.from) + "\n";
  if (plan.kind == Kind::kRename) text += "to " + Escape(plan.to) + "\n";
  for (const FolderMove& m : plan.moves) text += "move " + Escape(m.from) + "\t" + Escape(m.to) + "\n";
  // Written whole by a rename; the last line says the text is all there.
  text += "end\n";
  return text;
}

bool ParseJournal(const std::string& text, Plan* plan) {
  *plan = Plan{};
  bool head = false, action = false, ended = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!head) {
      if (line != kJournalHead) return false;
      head = true;
      continue;
    }
    if (ended) return false;
    auto value = [&](std::string_view word, std::string* out) {
      return line.substr(0, word.size()) == word && Unescape(line.substr(word.size()), out);
    };
    std::string a, b;
    if (line == "action rename" || line == "action delete") {
      plan->kind = line == "action rename" ? Kind::kRename : Kind::kDelete;
      action = true;
    } else if (line == "end") {
      ended = true;
    } else if (line.substr(0, 5) == "from " && value("from ", &a)) {
      plan->from = a;
    } else if (line.substr(0, 3) == "to " && value("to ", &a)) {
      plan->to = a;
    } else if (line.substr(0, 5) == "move ") {
      std::string_view rest = line.substr(5);
      size_t tab = rest.find('\t');
      if (tab == std::string_view::npos || !Unescape(rest.substr(0, tab), &a) || !Unescape(rest.substr(tab + 1), &b))
        return false;
      plan->moves.push_back({a, b});
    } else {
      return false;
    }
  }
  return head && action && ended && !plan->from.empty() && (plan->kind == Kind::kDelete || !plan->to.empty());
}

// One change's journal file: written whole before the first step, locked
// while its program runs, removed when the change is over.
class Journal {
 public:
  Journal() = default;
  ~Journal() {
    if (m_Fd >= 0) close(m_Fd);  // drops the lock
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& Path() const { return m_Path; }

  // Writes the plan as a new journal, synced, and keeps it locked.
  bool Create(const Plan& plan, std::string* why) {
    std::string folder = ZRSmtpMailboxChange::JournalFolder();
    if (!zr::sys::MakeSharedFolder(folder)) {
      *why = "Unable to Make the Folder of the Journals '" + folder + "': " + strerror(errno) + "\n";
      return false;
    }
    static int s_Count = 0;
    std::string name = std::to_string(zr::sys::NowMs()) + "-" + std::to_string(getpid()) + "-" + std::to_string(++s_Count);
    std::string temporary = folder + "/." + name + ".tmp";
    std::string path = folder + "/" + name + ".journal";
    int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
      *why = "Unable to Write the Journal '" + temporary + "': " + strerror(errno) + "\n";
      return false;
    }
    // Locked before it has a name another run could find.
    std::string text = JournalText(plan);
    bool written = flock(fd, LOCK_EX) == 0 && zr::sys::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0 &&
                   zr::sys::RenameNoReplace(temporary, path) && zr::sys::SyncFolder(folder);
    if (!written) {
      *why = "Unable to Write the Journal '" + path + "': " + strerror(errno) + "\n";
      unlink(temporary.c_str());
      close(fd);
      return false;
    }
    m_Fd = fd;
    m_Path = path;
    return true;
  }

  // Takes up a journal found in the folder: false with *held when its
  // program still runs, false alone when it cannot be read.
  bool Adopt(const std::string& path, Plan* plan, bool* held) {
    *held = false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      *held = errno == ENOENT;  // finished meanwhile by its own program
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *held = true;
      close(fd);
      return false;
    }
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
      // Removed by its program between the listing and the lock.
      *held = true;
      close(fd);
      return false;
    }
    bool read = S_ISREG(st.st_mode) && size_t(st.st_size) <= kJournalLimit;
    if (read) {
      text.resize(size_t(st.st_size));
      read = pread(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    }
    if (!read || !ParseJournal(text, plan)) {
      close(fd);
      return false;
    }
    m_Fd = fd;
    m_Path = path;
    return true;
  }

  // The change is over: the journal goes (synced away), then its lock.
  bool Remove() {
    bool removed = unlink(m_Path.c_str()) == 0 && zr::sys::SyncFolder(ZRSmtpMailboxChange::JournalFolder());
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    return removed;
  }

 private:
  int m_Fd = -1;
  std::string m_Path;
};

// --- the tables ----------------------------------------------------------------------------

// The keys of the rows of the column that name the mailbox.
std::vector<uint32_t> RowsOf(const UserTable& t, const std::string& name) {
  ZRGenericHandlerContext context;
  ZRGenericItem item(nullptr, t.table->GetMaxCols());
  std::vector<uint32_t> keys;
  for (bool found = t.table->FindI(&context, t.column, name.c_str(), &item, true);
       found && keys.size() < size_t(kCountLimit); found = t.table->NextI(&context, t.column, name.c_str(), &item, true))
    if (!t.only || t.only(item)) keys.push_back(item.GetKey());
  return keys;
}

int32_t CountRows(const UserTable& t, const std::string& name) { return int32_t(RowsOf(t, name).size()); }

// The rows of the column that name from name to instead.
void ReplaceRows(const UserTable& t, const std::string& from, const std::string& to) {
  ZRGenericHandlerContext context;
  if (!t.only) {
    t.table->ReplaceRows(&context, t.column, from.c_str(), to.c_str(), true);
    return;
  }
  for (uint32_t key : RowsOf(t, from)) t.table->SetByKey(&context, key, t.column, to.c_str(), true);
}

// The dispatching rules that file mail into the mailbox, one line each
// (their order, command and output); "" for none.
std::string RuleTargets(const std::string& mailbox) {
  UserTable rules{&ZRTableRegistry::Get<ZRDispatchingRules>(), ZRDispatchingRules::kOutputMailbox, &TargetsMailbox};
  ZRGenericHandlerContext context;
  std::string lines;
  for (uint32_t key : RowsOf(rules, mailbox)) {
    ZRGenericItem row(nullptr, rules.table->GetMaxCols());
    if (!rules.table->GetByKey(&context, key, &row, true)) continue;
    lines += "Dispatching Rule '" + Shown(row.Get(ZRDispatchingRules::kOrder)) + "' (" +
             Shown(row.Get(ZRDispatchingRules::kCommand)) + " to '" + Shown(row.Get(ZRDispatchingRules::kOutputMailbox)) +
             "') Files Mail into Mailbox '" + Shown(mailbox) + "': change or remove the rule first\n";
  }
  return lines;
}

// Saves a table; a table of this program with nothing to write is saved.
bool SaveTable(ZRAbstractHandler& table, std::string* why) {
  if (!table.RunsRemotely() && !table.IsModified()) return true;
  ZRGenericHandlerContext context;
  errno = 0;
  uint64_t breaks = Client().Breaks();
  if (table.SaveIfModified(&context, true, __FILE__, __LINE__) && !table.IsModified()) return true;
  int error = errno;
  std::string file = table.GetFilePath();
  if (Client().Breaks() != breaks)
    *why = "Unable to Save '" + file + "': " + ZRDataClient::BreakText(Client().LastBreak()) + "\n";
  else if (table.RunsRemotely() || error == 0)
    *why = "Unable to Save '" + file + "': the table file could not be written\n";
  else
    *why = "Unable to Save '" + file + "': " + strerror(error) + "\n";
  return false;
}

// What the rounds of a direction know of each table.
struct TableState {
  bool there = false;        // at the direction's end, on the server that answers
  bool mayBeOnDisk = false;  // its file may hold the change (a forward save succeeded or broke)
};

// One table's step towards the direction's end: its rows, its save, and a
// look that no row of the name it leaves is left. True when it is there;
// *lasting when it is not and no call failed (a refusal that stays).
bool Step(const Plan& plan, bool forward, const UserTable& t, TableState& state, std::string* why, bool* lasting) {
  uint64_t breaks = Client().Breaks();
  ZRGenericHandlerContext context;
  const std::string& leaving = plan.kind == Kind::kRename && !forward ? plan.to : plan.from;
  if (plan.kind == Kind::kDelete)
    t.table->DeleteRows(&context, t.column, plan.from.c_str(), true);
  else if (forward)
    ReplaceRows(t, plan.from, plan.to);
  else
    ReplaceRows(t, plan.to, plan.from);
  uint64_t beforeSave = Client().Breaks();
  std::string failure;
  bool saved = SaveTable(*t.table, &failure);
  if (forward && (saved || Client().Breaks() != beforeSave)) state.mayBeOnDisk = true;
  // The file holds the table as it is back now.
  if (!forward && saved && Client().Breaks() == beforeSave) state.mayBeOnDisk = false;
  int32_t left = CountRows(t, leaving);
  bool broke = Client().Breaks() != breaks;
  if (broke && failure.empty()) failure = "Unable to Change '" + t.table->GetFilePath() + "': " +
                                          ZRDataClient::BreakText(Client().LastBreak()) + "\n";
  if (left > 0 && failure.empty())
    failure = "Unable to Change '" + t.table->GetFilePath() + "': " + std::to_string(left) + " row(s) of '" +
              Shown(leaving) + "' left\n";
  state.there = !broke && left == 0 && (forward ? saved : !state.mayBeOnDisk);
  if (!state.there) {
    *lasting = !broke;
    if (why->find(failure) == std::string::npos) *why += failure;
  }
  return state.there;
}

// Rounds of steps until every table is at the direction's end, or until
// deadlineMs (0: one round). Forward, a table waits for the ones before it;
// back, the last comes first. Only a failed call to the data server is
// worth another round.
bool Settle(const Plan& plan, bool forward, std::vector<TableState>& states, int64_t deadlineMs, std::string* why) {
  std::vector<UserTable> tables = ChangedTables(plan.kind);
  for (TableState& s : states) s.there = false;
  for (;;) {
    std::string round;
    bool lasting = false;
    for (size_t n = 0; n < tables.size(); ++n) {
      size_t i = forward ? n : tables.size() - 1 - n;
      if (states[i].there) continue;
      if (!Step(plan, forward, tables[i], states[i], &round, &lasting) && forward) break;
    }
    if (std::all_of(states.begin(), states.end(), [](const TableState& s) { return s.there; })) return true;
    if (lasting || !AnyRemote(plan.kind) || deadlineMs == 0 || zr::sys::MonotonicMs() + kRoundPauseMs >= deadlineMs) {
      if (why->find(round) == std::string::npos) *why += round;  // said once, however often tried
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
  }
}

// The deadline of the undo: the data client's, or a bound of its own.
int64_t UndoDeadline() {
  int64_t deadline = Client().Deadline();
  return deadline != 0 ? deadline : zr::sys::MonotonicMs() + ZRSmtpMailboxChange::kUndoReserveMs;
}

// --- the folders ---------------------------------------------------------------------------

// The moves of a rename, each mailbox folder found without case; false
// (told) when a folder of the new name is there already.
bool PlanFolderMoves(const std::string& from, const std::string& to, std::vector<FolderMove>* moves,
                     std::string* why) {
  ZRGlobalSmtp& settings = *ZRGlobalSmtp::GetInstance();
  for (const std::string* setting : {&settings.m_Pop3Directory, &settings.m_Pop3RetrieverDirectory,
                                     &settings.m_Pop3ExternalDirectory, &settings.m_MailsDirectory}) {
    std::string parent = zrsmtp::SettingPath(*setting);
    std::string existing = ZRMailStore::FindFolder(parent, to);
    bool sameFolder = strcasecmp(existing.c_str(), ZRMailStore::FindFolder(parent, from).c_str()) == 0;
    if (zr::sys::IsFolder(parent + "/" + existing) && !sameFolder) {
      *why = "Mailbox Folder '" + parent + "/" + existing + "' Already Exists\n";
      return false;
    }
    std::string source = parent + "/" + ZRMailStore::FindFolder(parent, from);
    if (zr::sys::IsFolder(source)) moves->push_back({source, parent + "/" + to});
  }
  return true;
}

// Moves what the folder source holds into target, folder by folder (a
// folder target lacks goes whole), and removes source. A message enters
// through the store, with a fresh number and its flags, so the UIDs of the
// target only grow; the store's own dot-files of source speak of source
// alone and go; any other file target has already stays where it is, and
// the merge fails (told). Made for a folder that a program made again
// under a name a change had moved away.
bool Merge(const std::string& source, const std::string& target, ZRMailStore& store, std::string* why) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  if (!zr::sys::ForEachName(source, "*", [&](const char* name, uint32_t attributes) {
        entries.emplace_back(name, attributes);
      })) {
    *why += "Unable to Read Folder '" + source + "': " + strerror(errno) + "\n";
    return false;
  }
  std::sort(entries.begin(), entries.end());
  bool ok = true;
  for (const auto& [name, attributes] : entries) {
    if (name == "." || name == "..") continue;
    std::string from = source + "/" + name, to = target + "/" + name;
    bool folder = (attributes & zr::sys::kAttributeDirectory) && !(attributes & zr::sys::kAttributeReparsePoint);
    if (folder && zr::sys::IsFolder(to)) {
      ok = Merge(from, to, store, why) && ok;
    } else if (!folder && ZRMailStore::IsMessageName(name)) {
      bool seenBefore = name.find(".in_") != std::string::npos;  // no longer new
      std::string type = seenBefore ? ZRMailStore::TypeFor(ZRMailStore::FlagsOf(name)) : std::string("in");
      if (!store.Enter(from, target, ZRMailStore::How::kMove, nullptr, false, type.c_str())) {
        *why += "Unable to Move '" + from + "' into '" + target + "': " + strerror(errno) + "\n";
        ok = false;
      }
    } else if (!folder && name[0] == '.' && !zr::sys::IsFolder(from)) {
      unlink(from.c_str());
    } else if (!zr::sys::RenameNoReplace(from, to)) {
      *why += "Unable to Move '" + from + "' into '" + target + "': " + strerror(errno) + "\n";
      ok = false;
    }
  }
  if (!store.Flush()) {
    *why += "Unable to Sync Folder '" + target + "'\n";
    ok = false;
  }
  if (ok && rmdir(source.c_str()) != 0) {
    *why += "Unable to Remove Folder '" + source + "': " + strerror(errno) + "\n";
    ok = false;
  }
  return ok;
}

bool Merge(const std::string& source, const std::string& target, std::string* why) {
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  return Merge(source, target, store, why);
}

// Moves folders back, last first, where the new name stands; a folder of
// the old name made again meanwhile (by a program that did not know of the
// change) is merged into it first. False (told) when one could not be.
bool MoveBack(const std::vector<FolderMove>& moves, std::string* why) {
  bool ok = true;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (!zr::sys::IsFolder(it->to)) continue;
    if (zr::sys::IsFolder(it->from) && !Merge(it->from, it->to, why)) {
      *why += "Unable to Move Folder '" + it->to + "' Back: '" + it->from + "' Exists\n";
      ok = false;
      continue;
    }
    if (!zr::sys::RenameNoReplace(it->to, it->from)) {
      *why += "Unable to Move Folder '" + it->to + "' Back to '" + it->from + "': " + strerror(errno) + "\n";
      ok = false;
    }
  }
  return ok;
}

// Moves on the folders a change left where they were: where the old name
// stands (merged into a folder of the new name that is there already).
bool MoveOn(const std::vector<FolderMove>& moves, std::string* why) {
  bool ok = true;
  for (const FolderMove& move : moves) {
    if (!zr::sys::IsFolder(move.from)) continue;
    if (zr::sys::IsFolder(move.to)) {
      ok = Merge(move.from, move.to, why) && ok;
      continue;
    }
    if (!zr::sys::RenameNoReplace(move.from, move.to)) {
      *why += "Unable to Move Folder '" + move.from + "' to '" + move.to + "': " + strerror(errno) + "\n";
      ok = false;
    }
  }
  return ok;
}

// --- the change ----------------------------------------------------------------------------

// Whether a rename that failed on its way is put back: unless its old name
// is one the tables no longer take (a row written before the mailbox rule),
// which no undo could write again: that rename is finished instead.
bool PutBack(const Plan& plan) {
  return plan.kind == Kind::kRename && ZRLocalUsersPop3::MailboxRefusal(plan.from).empty();
}

void SignalServices() {
  // What the change held back (messages kept for a later pass, collected
  // mail in the folders it moved) goes on now, not a timer's period later.
  for (const char* name : {"ZRSmtp - Dispatcher Event", "ZRSmtp - Mover Event"}) {
    ZREvent event;
    if (event.OpenCreate(name, false, false)) (void)event.Set("ZRSmtpMailboxChange", __LINE__);
  }
  for (const char* owner : {"ZRSmtpServer", "ZRPop3Server"})
    for (ZRAbstractHandler* table : ChangedTableSet()) table->SignalProgramChange(owner, __FILE__, __LINE__);
}

std::vector<std::string> NamesOf(const Plan& plan) {
  if (plan.kind == Kind::kRename) return {plan.from, plan.to};
  return {plan.from};
}

// The change is over (done or undone): its names get a new count, the
// journal goes, then the marks; the services read the tables again.
bool Close(ZRMailboxLock::Change& hold, Journal& journal, std::string* why) {
  bool counted = hold.Ended();
  if (!journal.Remove()) {
    *why += "Unable to Remove the Journal '" + journal.Path() + "': " + strerror(errno) + "\n";
    return false;
  }
  hold.Clear();
  // Let go before the services are woken: a pass that wakes now must find
  // the names free.
  hold.Release();
  SignalServices();
  if (!counted) *why += "Unable to Tell the Services of the Change: they see it at their next reload\n";
  return true;
}

// A change left by a program that is gone, taken up now: a rename is put
// back (PutBack), a delete finished.
bool TakeUp(Journal& journal, const Plan& plan, std::string* done, std::string* failed) {
  std::string what = plan.kind == Kind::kRename
                         ? "Unfinished Rename of '" + Shown(plan.from) + "' to '" + Shown(plan.to) + "'"
                         : "Unfinished Delete of '" + Shown(plan.from) + "'";
  ZRMailboxLock::Change hold;
  std::string why;
  if (!hold.Take(NamesOf(plan), zr::sys::MonotonicMs() + ZRSmtpMailboxChange::kHoldWaitMs, &why)) {
    *failed += what + " Not Taken Up: " + why + "\n";
    return false;
  }
  // Marked again: the marks of an older installation lived in the run
  // folder, which a restart empties.
  if (!hold.MarkUnfinished(journal.Path())) {
    *failed += what + " Not Taken Up: its names could not be marked in " + ZRMailboxLock::Folder() + "\n";
    return false;
  }
  ZRUserTables::FreshView();
  // What the killed program saved is not known: every table must be seen
  // at the end, and saved where it holds the change.
  std::vector<TableState> states(ChangedTables(plan.kind).size(), TableState{false, true});
  bool back = PutBack(plan);
  bool settled = back ? Settle(plan, false, states, UndoDeadline(), &why) && MoveBack(plan.moves, &why)
                      : MoveOn(plan.moves, &why) && Settle(plan, true, states, UndoDeadline(), &why);
  if (!settled || !Close(hold, journal, &why)) {
    *failed += why + what + " Still Left for the Next Run\n";
    return false;
  }
  if (!why.empty()) *failed += why;
  *done += what + (back ? " Put Back\n" : " Finished\n");
  if (Client().Breaks() != 0) Client().Settle();
  return true;
}

// Holds the names, after taking up a change a gone program left on them.
bool HoldNames(ZRMailboxLock::Change& hold, const std::vector<std::string>& names, std::string* why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!hold.Take(names, zr::sys::MonotonicMs() + ZRSmtpMailboxChange::kHoldWaitMs, why)) {
      *why = "Mailbox Busy: " + *why + "\n";
      return false;
    }
    if (hold.Unfinished().empty()) return true;
    hold.Release();
    std::string done, failed;
    ZRSmtpMailboxChange::Recover(&done, &failed);
    *why += done + failed;
  }
  *why += "A Change Left Unfinished Holds the Mailbox\n";
  return false;
}

// Whether any user table has a row of the mailbox.
bool Named(const std::string& mailbox) {
  for (const UserTable& t : UserTables())
    if (CountRows(t, mailbox) > 0) return true;
  return false;
}

}  // namespace

std::string ZRSmtpMailboxChange::JournalFolder() {
  return zr::sys::JoinPath(ZRGlobalData::ConfigDirectory(), "MailboxChanges");
}

ZRSmtpMailboxChange::Result ZRSmtpMailboxChange::Rename(const std::string& from, const std::string& to) {
  Result result;
  ZRMailboxLock::Change hold;
  if (!HoldNames(hold, {from, to}, &result.why)) return result;
  // This program's own tables as their files are now.
  ZRUserTables::FreshView();
  uint64_t mark = Client().Breaks();
  bool taken = Named(to);
  bool there = Named(from);
  if (Client().Breaks() != mark) {
    result.why = ZRDataClient::BreakText(Client().LastBreak()) + "\n";
    result.dataServer = true;
    return result;
  }
  if (taken) {
    result.why = "Mailbox '" + to + "' Already Exists\n";
    result.alone = true;
    return result;
  }
  if (!there) {
    result.why = "Mailbox '" + from + "' not found\n";
    result.alone = true;
    return result;
  }
  Plan plan{Kind::kRename, from, to, {}};
  if (!PlanFolderMoves(from, to, &plan.moves, &result.why)) return result;
  Journal journal;
  if (!journal.Create(plan, &result.why)) return result;
  if (!hold.MarkUnfinished(journal.Path())) {
    result.why = "Unable to Mark the Mailbox as Changing in " + ZRMailboxLock::Folder() + "\n";
    if (!journal.Remove()) result.why += "Unable to Remove the Journal '" + journal.Path() + "'\n";
    return result;
  }
  // The folders first: the renamed mailbox keeps its mail and its UID lists
  // (without them it would collect every kept message again).
  std::vector<FolderMove> moved;
  for (const FolderMove& move : plan.moves) {
    if (zr::sys::RenameNoReplace(move.from, move.to)) {
      moved.push_back(move);
      continue;
    }
    result.why = "Unable to Move Folder '" + move.from + "' to '" + move.to + "': " + strerror(errno) + "\n";
    break;
  }
  std::vector<TableState> states(ChangedTables(plan.kind).size());
  if (moved.size() == plan.moves.size()) {
    // The forward steps leave the last part of the deadline to the undo.
    int64_t deadline = Client().Deadline();
    if (deadline != 0) deadline = std::max(zr::sys::MonotonicMs(), deadline - kUndoReserveMs);
    if (Settle(plan, true, states, deadline, &result.why)) {
      result.why.clear();
      if (!Close(hold, journal, &result.why)) {
        // Done, but its journal stands: the next run puts it back.
        result.outcome = Outcome::kUnfinished;
        return result;
      }
      if (mark != Client().Breaks()) Client().Settle();
      result.outcome = Outcome::kDone;
      return result;
    }
  }
  // Undone: the tables, then the folders; a rename from a name the tables
  // no longer take goes on to its end instead.
  if (moved.size() == plan.moves.size() && !PutBack(plan)) {
    result.putBack = false;
    bool done = Settle(plan, true, states, UndoDeadline(), &result.why) && Close(hold, journal, &result.why);
    if (done) result.why.clear();
    result.outcome = done ? Outcome::kDone : Outcome::kUnfinished;
    return result;
  }
  bool undone = Settle(plan, false, states, UndoDeadline(), &result.why) && MoveBack(moved, &result.why) &&
                Close(hold, journal, &result.why);
  result.outcome = undone ? Outcome::kUndone : Outcome::kUnfinished;
  return result;
}

ZRSmtpMailboxChange::Result ZRSmtpMailboxChange::Delete(const std::string& mailbox) {
  Result result;
  ZRMailboxLock::Change hold;
  if (!HoldNames(hold, {mailbox}, &result.why)) return result;
  ZRUserTables::FreshView();
  uint64_t mark = Client().Breaks();
  bool there = Named(mailbox);
  if (Client().Breaks() != mark) {
    result.why = ZRDataClient::BreakText(Client().LastBreak()) + "\n";
    result.dataServer = true;
    return result;
  }
  if (!there) {
    result.why = "Mailbox '" + mailbox + "' not found\n";
    result.alone = true;
    return result;
  }
  // A rule that files mail into the mailbox would make its folder again
  // under a name no user row has: the delete waits for the rule to go.
  uint64_t rulesMark = Client().Breaks();
  std::string targets = RuleTargets(mailbox);
  if (Client().Breaks() != rulesMark) {
    result.why = ZRDataClient::BreakText(Client().LastBreak()) + "\n";
    result.dataServer = true;
    return result;
  }
  if (!targets.empty()) {
    result.why = targets;
    return result;
  }
  Plan plan{Kind::kDelete, mailbox, "", {}};
  Journal journal;
  if (!journal.Create(plan, &result.why)) return result;
  if (!hold.MarkUnfinished(journal.Path())) {
    result.why = "Unable to Mark the Mailbox as Changing in " + ZRMailboxLock::Folder() + "\n";
    if (!journal.Remove()) result.why += "Unable to Remove the Journal '" + journal.Path() + "'\n";
    return result;
  }
  std::vector<TableState> states(ChangedTables(plan.kind).size());
  if (Settle(plan, true, states, UndoDeadline(), &result.why)) {
    result.why.clear();
    if (Close(hold, journal, &result.why)) {
      if (mark != Client().Breaks()) Client().Settle();
      result.outcome = Outcome::kDone;
      return result;
    }
  }
  result.outcome = Outcome::kUnfinished;
  return result;
}

bool ZRSmtpMailboxChange::Recover(std::string* done, std::string* failed) {
  std::string folder = JournalFolder();
  std::vector<std::string> names, temporaries;
  zr::sys::ForEachName(folder, "*", [&](const char* name, uint32_t attributes) {
    if (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) return;
    std::string_view text(name);
    if (text.size() > 4 && text[0] == '.' && text.ends_with(".tmp"))
      temporaries.emplace_back(name);
    else if (text[0] != '.' && text.ends_with(".journal"))
      names.emplace_back(name);
  });
  // A journal its program never finished writing had no name yet: nothing
  // was changed under it.
  for (const std::string& name : temporaries) {
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
    close(fd);
  }
  std::sort(names.begin(), names.end());
  bool clean = true;
  for (const std::string& name : names) {
    Journal journal;
    Plan plan;
    bool held = false;
    if (!journal.Adopt(folder + "/" + name, &plan, &held)) {
      if (held) continue;
      *failed += "Journal '" + folder + "/" + name + "' Unreadable: Left As It Is\n";
      clean = false;
      continue;
    }
    clean = TakeUp(journal, plan, done, failed) && clean;
  }
  return clean;
}
