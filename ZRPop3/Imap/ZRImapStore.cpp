// IMAP STORE, COPY and APPEND, and their UID forms (see ZRThreadImap.h).
//
// STORE changes flags by renaming through the store (a message another
// session renamed meanwhile is found again by its stem), syncs the folder
// once for the whole command before it answers, and reports the flags the
// message really has afterwards; a change that could not be written (or
// synced) makes the answer NO. COPY is all or nothing: every
// copy is written and synced under a hidden name before any is entered,
// and a failure removes them all. APPEND streams its literal into a hidden
// file as it arrives (ReadLiteral), syncs it and enters it; a dropped
// connection or a refusal leaves nothing. A full disk answers APPEND and
// COPY with NO [OVERQUOTA]. A read-only account or an EXAMINEd mailbox
// changes nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>

#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRImapSearch.h"
#include "ZRLibTrace.h"
#include "ZRMessageUid.h"
#include "ZRStagedMessage.h"
#include "ZRThreadImap.h"

namespace {

struct FlagName {
  const char* name;
  unsigned bit;
};
const FlagName kFlagNames[] = {
    {"\\Seen", ZRMailStore::kSeen},         {"\\Flagged", ZRMailStore::kFlagged},
    {"\\Deleted", ZRMailStore::kDeleted},   {"\\Answered", ZRMailStore::kAnswered},
    {"\\Draft", ZRMailStore::kDraft},       {"\\Recent", ZRMailStore::kRecent},
};

// The bits of a flag list (one flag may stand without parentheses).
// Keywords are accepted and dropped: the store keeps none (PERMANENTFLAGS
// lists no \*). False for anything that is no flag.
bool FlagBits(const ZRImapArg& arg, unsigned* bits) {
  *bits = 0;
  const std::vector<ZRImapArg> single = {arg};
  const std::vector<ZRImapArg>& items = arg.kind == ZRImapArg::Kind::kList ? arg.list : single;
  for (const ZRImapArg& item : items) {
    if (item.kind != ZRImapArg::Kind::kAtom) return false;
    bool known = false;
    for (const FlagName& f : kFlagNames) {
      if (strcasecmp(f.name, item.text.c_str()) == 0) {
        *bits |= f.bit;
        known = true;
      }
    }
    if (!known && item.text[0] == '\\') return false;  // an unknown system flag
  }
  return true;
}

// "dd-Mon-yyyy hh:mm:ss +zzzz" (the day may lead with a blank) as seconds
// since 1970; false when malformed.
bool ParseDateTime(const std::string& text, int64_t* out) {
  std::string t = text;
  if (!t.empty() && t[0] == ' ') t.erase(0, 1);
  size_t blank = t.find(' ');
  if (blank == std::string::npos) return false;
  int64_t day = 0;
  if (!ZRImapSearch::ParseDate(t.substr(0, blank), &day)) return false;
  int h = 0, m = 0, s = 0, zh = 0, zm = 0;
  char sign = 0, rest = 0;
  if (sscanf(t.c_str() + blank, " %2d:%2d:%2d %c%2d%2d%c", &h, &m, &s, &sign, &zh, &zm, &rest) != 6) return false;
  if (t.size() != blank + 15 || (sign != '+' && sign != '-') || h > 23 || m > 59 || s > 60 || zm > 59) return false;
  int64_t zone = (zh * 3600 + zm * 60) * (sign == '-' ? -1 : 1);
  *out = day * 86400 + h * 3600 + m * 60 + s - zone;
  return true;
}

// A UID set in ranges ("3:5,9") of UIDs in the order given.
std::string UidSetText(const std::vector<int64_t>& uids) {
  std::string text;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(uids[i]);
    if (j > i) text += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool ZRThreadImap::UidStoreResponse(const ZRImapCommand& command, bool uid) {
  if (m_Selected.empty()) return Tagged("NO", "No mailbox selected");
  if (command.args.size() != 3 || command.args[1].kind != ZRImapArg::Kind::kAtom)
    return Tagged("BAD", "STORE needs a message set, FLAGS, +FLAGS or -FLAGS and a flag list");
  std::vector<size_t> positions;
  const char* error = nullptr;
  if (!ResolveSet(&command.args[0], uid, &positions, &error)) return Tagged("BAD", error);
  // The mode word: nothing is changed without one.
  std::string mode = Upper(command.args[1].text);
  bool silent = mode.size() > 7 && mode.compare(mode.size() - 7, 7, ".SILENT") == 0;
  if (silent) mode.resize(mode.size() - 7);
  char how = mode == "FLAGS" ? '=' : mode == "+FLAGS" ? '+' : mode == "-FLAGS" ? '-' : 0;
  if (!how) return Tagged("BAD", "STORE needs FLAGS, +FLAGS or -FLAGS");
  unsigned bits = 0;
  if (!FlagBits(command.args[2], &bits)) return Tagged("BAD", "Invalid flag list");
  bits &= ZRMailStore::kStoredFlags;  // \Recent is the server's
  if (m_bSelectedReadOnly) return Tagged("NO", "[READ-ONLY] Mailbox is read-only");
  unsigned add = how == '-' ? 0 : bits;
  unsigned remove = how == '+' ? 0 : how == '-' ? bits : ZRMailStore::kStoredFlags & ~bits;
  // A message another session removed meanwhile is left out silently and
  // the command still succeeds (RFC 2180 4.2.1 allows OK or NO; clients
  // and testers take the NO for a failure). A change that could not be
  // written (a folder that cannot be written, a read-only file system, an
  // I/O error) makes the answer NO naming the failure: the client must not
  // believe a flag stands that the store does not hold. The changes that
  // were written are reported as usual.
  int failed = 0;
  int failure = 0;  // errno of the first change not written
  // The renames first, as one batch of this process's changes (the other
  // sessions of the folder take them from the kept state, not from a new
  // read of it); the answers after it, so no session waits on this
  // client's reading.
  std::vector<size_t> changed;
  int renamed = 0;
  {
    ZRFolderState::Batch batch(m_Selected);
    for (size_t position : positions) {
      const ZRMailStore::Item& m = m_Snapshot[position];
      if (m.bits & ZRImapSnapshot::kGone) continue;  // removed by another session
      ZRMailStore::Item now;
      if (!batch.ChangeFlags(m, add, remove, &now)) {
        if (errno == ENOENT) continue;
        if (failed++ == 0) failure = errno;
        WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to change the flags of %s/%s (%s)",
                    m_Selected.c_str(), m.Name().c_str(), strerror(errno));
        continue;
      }
      // What the client believes now: the flags it was told, with its own
      // change. Flags another session changed meanwhile (the change was
      // applied to the message's present flags) are told even after
      // .SILENT, which leaves out only the echo of the client's own change
      // (RFC 3501 6.4.6): the snapshot takes the new flags here, so no
      // later update would tell them.
      unsigned believed = ((m.bits & ZRMailStore::kStoredFlags) | add) & ~remove;
      bool others = (now.bits & ZRMailStore::kStoredFlags) != believed;
      if (now.letters != m.letters || now.form != m.form || now.odd != m.odd || now.bits != m.bits) {
        ++renamed;
        m_Snapshot.Edit(position) = now;
      }
      if (!silent || others) changed.push_back(position);
    }
  }
  // The new names reach the disk before the answer: one sync of the folder
  // for the whole command, however many messages it renamed.
  if (renamed && !zr::sys::SyncFolder(m_Selected)) {
    if (failed++ == 0) failure = errno;
    failed += renamed - 1;
    WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to Sync Folder %s (%s)", m_Selected.c_str(),
                strerror(failure));
  }
  for (size_t position : changed) {
    const ZRMailStore::Item& kept = m_Snapshot[position];
    std::string flags = ZRMailStore::FlagText(SessionBits(kept));
    bool ok = uid ? Reply(322, "* %d FETCH (FLAGS (%s) UID %d)\r\n", int(position + 1), flags.c_str(), int(kept.uid))
                  : Reply(323, "* %d FETCH (FLAGS (%s))\r\n", int(position + 1), flags.c_str());
    if (!ok) return false;
  }
  if (!Update(uid ? Report::kAll : Report::kNoExpunge)) return false;
  if (failed && uid)
    return Reply(344, "%s NO UID STORE Failed, %d message(s) kept their flags (%s)\r\n", m_Tag.c_str(), failed,
                 strerror(failure));
  if (failed)
    return Reply(343, "%s NO STORE Failed, %d message(s) kept their flags (%s)\r\n", m_Tag.c_str(), failed,
                 strerror(failure));
  if (uid) return Reply(324, "%s OK UID STORE Completed\r\n", m_Tag.c_str());
  return Reply(325, "%s OK STORE Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::UidCopyResponse(const ZRImapCommand& command, bool uid) {
  if (m_Selected.empty()) return Tagged("NO", "No mailbox selected");
  if (command.args.size() < 2 || command.args.size() > 4) return Tagged("BAD", "COPY needs a message set and a mailbox");
  std::vector<size_t> positions;
  const char* error = nullptr;
  if (!ResolveSet(&command.args[0], uid, &positions, &error)) return Tagged("BAD", error);
  std::string folder = FolderOf(command.args[1]);
  if (folder.empty()) return RefuseName();
  // Extras after the mailbox: a flag list for the copies and their date.
  unsigned extra = 0;
  int64_t date = -1;
  for (size_t i = 2; i < command.args.size(); ++i) {
    const ZRImapArg& arg = command.args[i];
    if (arg.kind == ZRImapArg::Kind::kList) {
      if (!FlagBits(arg, &extra)) return Tagged("BAD", "Invalid flag list");
    } else if (arg.kind != ZRImapArg::Kind::kString || !ParseDateTime(arg.text, &date)) {
      return Tagged("BAD", "Invalid COPY argument");
    }
  }
  if (m_bReadOnlyUser) return Reply(304, "%s NO COPY Not Allowed\r\n", m_Tag.c_str());
  // A missing mailbox is never made here: the client asks for it (RFC 3501
  // 6.4.7).
  if (!zr::sys::IsFolder(folder)) return Tagged("NO", "[TRYCREATE] Mailbox does not exist");
  std::vector<ZRMessageCopy> copies;
  std::vector<int64_t> sourceUids, targetUids;
  for (size_t position : positions) {
    std::string path = MessagePath(position);
    if (path.empty()) return Tagged("NO", "A message of the set is gone; nothing copied");
    const ZRMailStore::Item& m = m_Snapshot[position];
    unsigned stored = (m.bits | extra) & ZRMailStore::kStoredFlags;
    copies.push_back({path, ZRMailStore::TypeFor(stored), date});
    sourceUids.push_back(m.uid);
  }
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  std::vector<std::string> targets;
  if (!ZRCopyMessages(store, copies, folder, &targets)) {
    int error = errno;
    WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: COPY into %s failed (%s), nothing copied", folder.c_str(),
                strerror(error));
    if (std::optional<bool> answered = FullDiskAnswer(error)) return *answered;
    return Tagged("NO", "COPY failed; nothing copied");
  }
  if (!Update()) return false;
  if (targets.empty()) return Reply(305, "%s OK COPY Completed\r\n", m_Tag.c_str());
  // UIDPLUS: the copies' UIDs, in the order of their originals.
  for (const std::string& target : targets) targetUids.push_back(ZRMessageUid(target.c_str()));
  std::string code = "[COPYUID " + std::to_string(UidValidity(folder)) + " " + UidSetText(sourceUids) + " " +
                     UidSetText(targetUids) + "] COPY Completed";
  return Tagged("OK", code.c_str());
}

bool ZRThreadImap::AppendResponse(const ZRImapCommand& command) {
  std::unique_ptr<ZRStagedMessage> staged = std::move(m_pAppendStage);
  size_t n = command.args.size();
  if (n < 2 || n > 4 || command.args[n - 1].kind != ZRImapArg::Kind::kString || !command.args[n - 1].literal)
    return Tagged("BAD", "APPEND needs a mailbox and a message literal");
  // The command reader takes APPEND's literals as they come (a message may
  // hold a NUL); a name may not.
  if (command.args[0].text.find('\0') != std::string::npos) return Tagged("BAD", "NUL in a mailbox name");
  std::string folder = FolderOf(command.args[0]);
  if (folder.empty()) return RefuseName();
  unsigned bits = 0;
  int64_t date = -1;
  for (size_t i = 1; i + 1 < n; ++i) {
    const ZRImapArg& arg = command.args[i];
    if (arg.kind == ZRImapArg::Kind::kList) {
      if (!FlagBits(arg, &bits)) return Tagged("BAD", "Invalid flag list");
    } else if (arg.kind != ZRImapArg::Kind::kString || !ParseDateTime(arg.text, &date)) {
      return Tagged("BAD", "Invalid date-time");
    }
  }
  if (m_bReadOnlyUser) return Reply(306, "%s NO APPEND Not Allowed\r\n", m_Tag.c_str());
  if (!staged && command.args[n - 1].text.empty()) return Tagged("NO", "An empty message is not stored");
  // RFC 3501 6.3.11: APPEND to a missing mailbox fails and makes nothing.
  if (!zr::sys::IsFolder(folder)) return Tagged("NO", "[TRYCREATE] Mailbox does not exist");
  // A small literal came in memory; a large one was streamed to disk.
  if (!staged) {
    staged = std::make_unique<ZRStagedMessage>(m_MailboxDir);
    const std::string& text = command.args[n - 1].text;
    if (!staged->Open() || !staged->Write(text.data(), text.size())) {
      int error = errno;
      WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: APPEND into %s failed (%s)", folder.c_str(),
                  strerror(error));
      if (std::optional<bool> answered = FullDiskAnswer(error)) return *answered;
      return Reply(308, "%s NO APPEND Not Allowed\r\n", m_Tag.c_str());
    }
  }
  // \Recent is the server's: a message appended here is not new.
  std::string type = ZRMailStore::TypeFor(bits & ZRMailStore::kStoredFlags);
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  std::string target;
  {
    // Noted with the folder's kept state (the sessions of the folder take
    // the new message from it); nobody waits for the syncs.
    ZRFolderState::Batch batch(folder, /*hold=*/false);
    if (!staged->Commit(store, folder, type, date, &target)) {
      int error = errno;
      WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: APPEND into %s failed (%s)", folder.c_str(),
                  strerror(error));
      if (std::optional<bool> answered = FullDiskAnswer(error)) return *answered;
      return Reply(308, "%s NO APPEND Not Allowed\r\n", m_Tag.c_str());
    }
    batch.Entered(target, m_MailboxDir);
  }
  if (!Update()) return false;
  // UIDPLUS: the new message's UID.
  std::string code = "[APPENDUID " + std::to_string(UidValidity(folder)) + " " +
                     std::to_string(ZRMessageUid(target.c_str())) + "] APPEND Completed";
  return Tagged("OK", code.c_str());
}
