// The dispatcher (see ZRSmtpDispatcher.h).
#include "ZRSmtpDispatcher.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <tuple>
#include <vector>

#include "ZRDataClient.h"
#include "ZRDirList.h"
#include "ZRDispatchingRules.h"
#include "ZREmail.h"
#include "ZRExecuteCommand.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRDomainAnswers.h"
#include "ZRLibTrace.h"
#include "ZRLocalIdentity.h"
#include "ZRLockWaitCheck.h"
#include "ZRMailStore.h"
#include "ZRPostmasterNotice.h"
#include "ZRReceiptField.h"
#include "ZRPlainTables.h"
#include "ZRReturnReceipt.h"
#include "ZRRtlFile.h"
#include "ZRSmtpMailboxUses.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpSpool.h"
#include "ZRSmtpUtility.h"
#include "ZRSys.h"
#include "ZRTableMatch.h"
#include "ZRTableRegistry.h"
#include "ZRTextFile.h"
#include "ZRThreadSys.h"
#include "ZRWholeFile.h"

#define DSP_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpDispatcher", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr int kLineCapacity = 512;  // lines up to 511 characters
constexpr size_t kSenderCapacity = 128;
// Messages whose outputs are synced together; the serialize mutex is let
// go between batches, so the mailer never waits behind more than one.
constexpr size_t kBatch = 32;
constexpr size_t kCopyWorkers = 8;  // copies of a batch written and synced at once
constexpr size_t kSyncWorkers = 8;  // folders of a batch synced at once

// Whether a mailbox's copy may share the received file's contents (a
// second name for it rather than new bytes): only while nothing that runs
// on the copy may write into it in place (the extra commands and the
// filter plug-in may; every rewrite of the suite renames a new file over
// the old one).
bool ShareCopies() {
  ZRGlobalSmtp& smtp = Smtp();
  return smtp.m_ExtraDispatcherCommand.empty() && smtp.m_ExtraMoverCommand.empty() && !smtp.m_pDllCheckSpamBefore &&
         !smtp.m_pDllCheckSpam && !smtp.m_pDllCheckSpamAfter;
}

// Makes the copies of a batch. A shared copy is a second name of the
// received file, whole at once, its bytes already on disk; other copies are
// written several at once (each waits for its own sync, and syncs running
// side by side share the disk's flushes), each whole and synced under a
// hidden name before it appears (CopyFileBytes' publishing). A copy already
// there (a second recipient of the mailbox, or a pass repeated after a
// crash) stays: one copy per mailbox. failed receives the copies (by
// target) that could not be made, with the system's reason.
void MakeCopies(std::vector<ZRSmtpDispatcher::Copy>& copies, std::map<std::string, std::string>* failed) {
  if (copies.empty()) return;
  // A mailbox named by two recipients of a message gets its copy once,
  // even when the mover has taken the first before the second is made.
  auto key = [](const ZRSmtpDispatcher::Copy& c) { return std::tie(c.from, c.to); };
  std::sort(copies.begin(), copies.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  copies.erase(std::unique(copies.begin(), copies.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
               copies.end());
  bool share = ShareCopies();
  std::vector<int> errors(copies.size(), 0);
  zrsmtp::RunAtOnce(copies.size(), share ? 1 : kCopyWorkers, [&copies, &errors, share](size_t i) {
    const ZRSmtpDispatcher::Copy& c = copies[i];
    if (c.returnPath.empty()) {
      if (share && (zr::sys::LinkFile(c.from, c.to) || errno == EEXIST)) return;
      if (zr::sys::CopyFileBytes(c.from, c.to, true) || errno == EEXIST) return;
    } else if (zr::sys::CopyFileWithPrefix(c.from, c.to, c.returnPath) || errno == EEXIST) {
      return;
    }
    errors[i] = errno ? errno : EIO;
    DSP_LOG("DSP: Unable to copy file %s to %s", c.from.c_str(), c.to.c_str());
  });
  // The folders of those made are synced with the batch's, before its
  // treatments are recorded (Finish).
  for (size_t i = 0; i < copies.size(); ++i)
    if (errors[i] != 0 && failed) (*failed)[copies[i].to] = strerror(errors[i]);
  copies.clear();
}

// The key of a message's entry in a domain's queue.
std::string QueueKey(const std::string& message, const std::string& domain) { return message + "\n" + domain; }

// Writes a batch's queue entries, several at once (each waits for its own
// syncs, and syncs running side by side share the disk's flushes). failed
// receives the entries (QueueKey) that could not be written, with the
// system's reason.
void WriteQueue(std::vector<ZRSmtpDispatcher::QueueWrite>& queue, std::map<std::string, std::string>* failed) {
  std::vector<int> errors(queue.size(), 0);
  zrsmtp::RunAtOnce(queue.size(), kCopyWorkers, [&queue, &errors](size_t i) {
    const ZRSmtpDispatcher::QueueWrite& q = queue[i];
    errno = 0;
    if (ZRDispatchingRules::AddToDomainQueue(q.domain.c_str(), q.message.c_str(), q.sender.c_str(), q.recipients,
                                             q.request.c_str()))
      return;
    errors[i] = errno ? errno : EIO;
    DSP_LOG("DSP: Unable to queue %s for domain %s", q.message.c_str(), q.domain.c_str());
  });
  for (size_t i = 0; i < queue.size(); ++i)
    if (errors[i] != 0 && failed) (*failed)[QueueKey(queue[i].message, queue[i].domain)] = strerror(errors[i]);
  queue.clear();
}

// The Return-Path line a local copy gets (RFC 5321 4.4, the final
// delivery's), unless the message begins with one (the SMTP session wrote
// it); "" then. head: the beginning of the message.
std::string ReturnPathFor(const std::string& head, const std::string& sender) {
  if (strncasecmp(head.c_str(), "Return-Path:", 12) == 0) return "";
  std::string line = "Return-Path: <" + sender + ">\r\n";
  for (char& c : line)
    if (c != '\r' && c != '\n' && static_cast<unsigned char>(c) < 0x20) c = '?';
  return line;
}

// How much of a text is looked at for the retired receipt field before
// the whole is read.
constexpr size_t kHeaderLook = 64 * 1024;

// A text that reached Received without a session (placed there by hand or
// by another program; a session drops the field itself) may still carry
// the retired receipt field: it is rewritten without it before any copy
// or queue entry is made of it.
// head receives the beginning of the message as read ("" when it cannot
// be read).
void DropReceiptField(const std::string& message, std::string& head) {
  head.clear();
  if (!zr::sys::ReadSmallFile(message, head, kHeaderLook)) return;
  bool found = false, ended = false;
  for (size_t at = 0; at < head.size() && !found && !ended;) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view line(head.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ended = line.empty();
    found = ZRReceiptField::Begins(line);
    at = end + 1;
  }
  if (!found && (ended || head.size() < kHeaderLook)) return;
  std::string text;
  if (!zr::sys::ReadWholeFile(message, text)) return;
  ZRReceiptField field;
  std::string kept;
  field.Feed(text, kept);
  field.End(kept);
  if (!field.Dropped()) return;
  zr::sys::ReplaceOptions options;
  bool replaced = zr::sys::ReplaceFile(message, options, [&kept](int fd) {
    return zr::sys::WriteAll(fd, kept.data(), kept.size());
  });
  if (replaced)
    DSP_LOG("DSP: Retired Receipt Field Dropped From %s", ZRFindFileName(message.c_str()));
  else
    DSP_LOG("DSP: Unable to Drop the Retired Receipt Field From %s", message.c_str());
}

}  // namespace

ZRSmtpDispatcher::ZRSmtpDispatcher(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRSmtpSpoolThread(identifier, name, manager, autoDelete) {}

ZRSmtpDispatcher::~ZRSmtpDispatcher() {
  MakeDurable();
  DSP_LOG("DSP: Terminating Dispatcher Thread...");
}

ZRSmtpSpoolThread::Rhythm ZRSmtpDispatcher::GetRhythm() const {
  return {"DISPATCHER", "DSP: Dispatcher Thread ", &Smtp().m_EventDispatcher};
}


std::vector<ZRSmtpDispatcher::Line> ZRSmtpDispatcher::ReadLines(std::string_view text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    // One read: up to the line feed (kept) or 511 characters.
    size_t limit = std::min(text.size() - at, size_t(kLineCapacity - 1));
    size_t feed = text.substr(at, limit).find('\n');
    size_t length = feed == std::string_view::npos ? limit : feed + 1;
    std::string_view piece = text.substr(at, length);
    at += length;
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
    if (piece.empty()) {
      // A bare line end: the "unknown" line of an empty address.
      lines.push_back({'\0', ""});
      continue;
    }
    lines.push_back({piece[0], std::string(piece.substr(1))});
  }
  return lines;
}

char ZRSmtpDispatcher::CheckLocalUsers(const char* address, char* out, size_t capacity) {
  std::string domain;
  char code = CheckLocalUsersByTables(address, out, capacity, &domain);
  if (code != kAskNameServers) return code;
  return DomainCode(ZRSmtpUtility().CheckIfDomainIsLocal(domain.c_str()), out, capacity);
}

char ZRSmtpDispatcher::CheckLocalUsersByTables(const char* address, char* out, size_t capacity, std::string* ask) {
  if (!out || capacity == 0) return 'I';
  out[0] = '\0';
  std::string a = address ? address : "";
  ZRGenericHandlerContext context;
  auto& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  if (users.FindI(&context, 0, a.c_str(), 1, out, capacity)) return 'U';
  if (Smtp().m_AcceptMailsWithoutDomain != 0 && a.find('*') == std::string::npos) {
    // Any row whose address has the same local part (its domain, or a
    // row's "*" domain, matching any).
    std::string pattern = a.substr(0, a.find('@')) + "@*";
    if (pattern.size() > 127) pattern.resize(127);
    std::string mailbox;
    bool found = users.ScanRows(0, [&](const ZRGenericItem& row) {
      if (!ZRMatchWhole(row.Get(0), pattern)) return true;
      mailbox = row.Get(1);
      return false;
    }) >= 0;
    if (found) {
      zrsmtp::CopyText(out, capacity, mailbox);
      return 'U';
    }
  }
  zrsmtp::CopyText(out, capacity, a);
  size_t at = a.find('@');
  if (at == std::string::npos) return 'I';
  std::string domain = a.substr(at + 1);
  if (ZRTableRegistry::Get<ZRSmtpForward>().FindI(&context, 1, domain.c_str()) >= 0) return 'D';
  if (ZRLocalIdentity::IsLocalDomainByTables(domain.c_str())) return DomainCode(true, out, capacity);
  // A domain that can name no spool folder is never asked about (its
  // recipient is answered as invalid).
  if (!ZRDispatchingRules::IsDomainName(domain.c_str())) return 'D';
  if (ask) *ask = domain;
  return kAskNameServers;
}

char ZRSmtpDispatcher::DomainCode(bool local, char* out, size_t capacity) {
  // out holds the address.
  if (!local) return 'D';
  ZRGenericHandlerContext context;
  std::string postmaster = Smtp().m_PostmasterName + "@" + Smtp().m_LocalDomain;
  if (!ZRTableRegistry::Get<ZRLocalUsersSmtp>().FindI(&context, 0, postmaster.c_str(), 1, out, capacity))
    zrsmtp::CopyText(out, capacity, Smtp().m_PostmasterName);
  return 'P';
}

namespace {

// What one line of the recipients file became in this pass. A recipient
// ends the pass in one of three states: final (delivered, queued, or
// dropped as its results line says), deferred (a step failed for a reason
// that may pass: it stays in Received for the next pass) or returned (it
// can never succeed: its sender gets a notice).
struct Entry {
  enum class State { kFinal, kDeferred, kReturned };
  char kind = '\0';
  std::string address;
  std::string result;  // the results line, without its line end
  State state = State::kFinal;
  std::string reason;  // why deferred or returned
  bool recipient = false;
  // What of this recipient is done: the rule steps (ZRDispatchingRules::
  // StepName) and kCopyStep once its copy is on disk; a recipient kept for
  // the next pass carries them on ("~" lines), so a repeated pass does
  // only what failed.
  std::set<std::string> steps;
  std::string copy;    // the copy in Mails made for the recipient in this pass ("" none)
  bool copyMade = false;  // made at once (else the batch makes it)
  std::string folder;  // the folder its output went into (synced before the set leaves)
  std::string queued;  // the domain whose queue entry the batch writes for it ("" none)
  bool noteMissing = false;  // its note could not be written: no copy this pass
};

// The step of a recipient's copy in its mailbox's folder.
constexpr const char* kCopyStep = "copy";
// The line kinds a kept recipients file adds: the result of an earlier
// pass, and a step of the recipient above that is done (alone at the top,
// with no step: the mark of a kept file).
constexpr char kEarlierResult = '=';
constexpr char kStepDone = '~';

void Defer(Entry& e, std::string reason) {
  if (e.state == Entry::State::kReturned) return;
  e.state = Entry::State::kDeferred;
  e.reason = std::move(reason);
  DSP_LOG("DSP: <%s> Kept for The Next Pass: %s", e.address.c_str(), e.reason.c_str());
}

void Return(Entry& e, const char* result, std::string reason) {
  e.state = Entry::State::kReturned;
  e.result = std::string("!") + e.address + " [" + result + "]";
  e.reason = std::move(reason);
}

std::string SystemReason() { return strerror(errno ? errno : EIO); }

// The recipients of one message and their deliveries; the folders to sync
// before the set leaves Received.
class Treatment {
 public:
  // deferred: where copies that nothing else needs at once wait for the
  // batch's MakeCopies.
  // folders: the Mails folders of the pass by mailbox name (resolved and
  // made once per pass).
  // receipt: the address the envelope asks a receipt for ("" for none).
  // rules: the rows of the dispatching rules, read before the mutex.
  // queue: where queue entries wait for the batch (null: written at once).
  // head: the beginning of the message.
  Treatment(std::string messagePath, std::vector<Entry>& entries, std::set<std::string>& touched,
            std::vector<ZRSmtpDispatcher::Copy>* deferred, std::map<std::string, std::string>* folders,
            std::string receipt, const std::vector<ZRGenericItem>& rules,
            std::vector<ZRSmtpDispatcher::QueueWrite>* queue, std::string head)
      : m_Head(std::move(head)),
        m_Message(std::move(messagePath)),
        m_Entries(entries),
        m_Touched(touched),
        m_pQueue(queue),
        m_pDeferred(deferred),
        m_pFolders(folders),
        m_Receipt(std::move(receipt)),
        m_Rules(rules) {}

  // A local recipient (entry index): its copy is made by DeliverLocal, once
  // the notes are written. sender: the envelope's (the return path of a
  // composed message).
  void Local(size_t entry, const std::string& mailbox, char code, const std::string& sender);
  void Foreign(Entry& e, const std::string& domain, const std::string& sender);
  // The note for the one notice that names the message's unknown users,
  // beside the postmaster's copy, on disk before that copy appears;
  // mayHear: whether the sender is one the server knows (asked before).
  void NoteUnknown(const std::string& sender, const std::function<bool()>& mayHear);
  bool HasUnknown() const { return !m_Unknown.empty(); }
  // The notes of the receipts beside the copies, on disk before those
  // copies appear: each copy names the recipients it delivers to, never
  // an unknown user whose mail the postmaster keeps.
  void NoteReceipts();
  // The local recipients' copies, the recipient-time rules and the extra
  // command.
  void DeliverLocal();
  bool LocalCopies() const { return m_bLocal; }
  bool Queued() const { return m_bQueued; }
  bool RulesActed() const { return m_bRulesActed; }

 private:
  struct Recipient {
    size_t entry;
    std::string mailbox, sender;
    bool delivery;  // the copy is this recipient's own (not an unknown user's)
  };
  Entry& Of(const Recipient& r) { return m_Entries[r.entry]; }
  // Whether the recipient's copy is still to be made (an earlier pass may
  // have made it).
  bool NeedsCopy(const Recipient& r) { return !Of(r).steps.count(kCopyStep); }
  void DeliverOne(const Recipient& r);
  // The mailbox's folder in Mails, made once per pass ("" when it cannot
  // be made; errno set).
  std::string FolderOf(const std::string& mailbox);

  std::string m_Head;  // the beginning of the message
  std::string m_Message;
  std::vector<Entry>& m_Entries;
  std::set<std::string>& m_Touched;  // folders to sync before the inputs leave
  std::vector<ZRSmtpDispatcher::QueueWrite>* m_pQueue;
  std::vector<ZRSmtpDispatcher::Copy>* m_pDeferred;
  std::map<std::string, std::string>* m_pFolders;
  bool m_bLocal = false;
  bool m_bQueued = false;  // a queue entry was made for a foreign domain
  bool m_bRulesActed = false;  // a rule of a recipient carried out a step
  bool m_bReturnPathKnown = false;
  std::string m_ReturnPath;         // the line local copies get ("" when the message has one)
  std::vector<Recipient> m_Local;   // in the order of the recipients file
  std::vector<size_t> m_Unknown;    // unknown users of a local domain (entries)
  std::string m_PostmasterMailbox;  // where their copy goes
  std::string m_Receipt;            // the receipt address the envelope asks for
  const std::vector<ZRGenericItem>& m_Rules;
};

// Syncs the folders that received a batch's outputs, several at once,
// under the Mails order lock (unless the caller holds it: ordered false);
// failed receives those whose sync failed.
void SyncAll(std::set<std::string>& folders, std::set<std::string>* failed, bool order = true) {
  if (folders.empty()) return;
  std::vector<const std::string*> list;
  for (const std::string& folder : folders) list.push_back(&folder);
  std::vector<char> synced(list.size(), 1);
  {
    std::unique_lock<std::mutex> held;
    if (order) held = std::unique_lock<std::mutex>(zrsmtp::MailsOrder());
    zr::sys::SuiteLockScope scope("Mails order lock");
    // The mailboxes the mover took copies into are on disk before a sync
    // of a Mails folder makes those copies' departures durable; while they
    // are not, no Mails folder counts as synced.
    std::vector<std::string> unsynced;
    bool mailboxes = !order || zrsmtp::SyncNotedFolders(&unsynced);
    for (const std::string& folder : unsynced) DSP_LOG("DSP: Unable to Sync Folder %s", folder.c_str());
    if (mailboxes)
      zrsmtp::RunAtOnce(list.size(), kSyncWorkers,
                        [&list, &synced](size_t i) { synced[i] = ZRMailStore::SyncFolder(*list[i]) ? 1 : 0; });
    else
      std::fill(synced.begin(), synced.end(), 0);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (synced[i]) continue;
    DSP_LOG("DSP: Unable to Sync Folder %s", list[i]->c_str());
    failed->insert(*list[i]);
  }
  folders.clear();
}

// The postmaster of a local domain (RFC 5321 4.5.1) is always known.
bool IsPostmaster(const std::string& address) {
  std::string local = address.substr(0, address.find('@'));
  return strcasecmp(local.c_str(), "postmaster") == 0 || strcasecmp(local.c_str(), Smtp().m_PostmasterName.c_str()) == 0;
}

void Treatment::Local(size_t entry, const std::string& mailbox, char code, const std::string& sender) {
  bool unknown = code == 'P' && !IsPostmaster(m_Entries[entry].address);
  m_Local.push_back({entry, mailbox, sender, !unknown});
  if (unknown) {
    m_Unknown.push_back(entry);
    m_PostmasterMailbox = mailbox;
  }
}

void Treatment::NoteReceipts() {
  if (m_Receipt.empty()) return;
  // The recipients each copy delivers to, in the order of the recipients file.
  std::map<std::string, std::vector<const Recipient*>> byMailbox;
  for (const Recipient& r : m_Local)
    if (r.delivery && NeedsCopy(r)) byMailbox[r.mailbox].push_back(&r);
  for (const auto& [mailbox, recipients] : byMailbox) {
    std::string folder = FolderOf(mailbox);
    if (folder.empty()) continue;  // no copy either (said when it is made)
    std::vector<std::string> addresses;
    for (const Recipient* r : recipients) addresses.push_back(m_Entries[r->entry].address);
    // No copy without its note: the receipt would never go.
    if (!zrreceipt::Note(folder + "/" + ZRFindFileName(m_Message.c_str()), m_Receipt, addresses)) {
      std::string reason = "Unable to Write The Receipt's Note: " + SystemReason();
      for (const Recipient* r : recipients) {
        Defer(Of(*r), reason);
        Of(*r).noteMissing = true;
      }
    }
  }
}

std::string Treatment::FolderOf(const std::string& mailbox) {
  std::string folder;
  if (m_pFolders) {
    auto known = m_pFolders->find(mailbox);
    if (known != m_pFolders->end()) folder = known->second;
  }
  if (folder.empty()) {
    // Held until the pass ends: no copy under a name that a rename or
    // delete holds, or changed since the decision.
    if (!ZRSmtpMailboxUses::Pass().Hold(mailbox)) return "";
    folder = ZRMailStore::MakeFolder(zrsmtp::SettingPath(Smtp().m_MailsDirectory), mailbox);
    if (m_pFolders && !folder.empty()) (*m_pFolders)[mailbox] = folder;
  }
  return folder;
}

void Treatment::DeliverLocal() {
  for (const Recipient& r : m_Local) DeliverOne(r);
}

void Treatment::DeliverOne(const Recipient& r) {
  ZRGlobalSmtp& smtp = Smtp();
  Entry& e = Of(r);
  const std::string& mailbox = r.mailbox;
  std::string mails = zrsmtp::SettingPath(smtp.m_MailsDirectory);
  ZRDispatchingRules::RcptSteps steps;
  steps.done = e.steps;
  ZRTableRegistry::Get<ZRDispatchingRules>().DispatchRcptMessage(m_Rules, mails.c_str(), m_Message.c_str(),
                                                                 e.address.c_str(), mailbox.c_str(), &steps);
  // A rule's copy may stand in any folder of Mails: the mover looks at all.
  if (steps.placed || steps.done.size() != e.steps.size()) m_bRulesActed = true;
  e.steps = std::move(steps.done);
  if (steps.failed) Defer(e, "A Step of The Dispatching Rules Failed");
  // The recipient's own rule placed its copy (or ended its delivery).
  if (steps.placed) return;
  // A copy an earlier pass made went on to the mover; a recipient whose
  // note could not be written gets its copy in a later pass, with it.
  if (!NeedsCopy(r) || e.noteMissing) return;
  std::string folder = FolderOf(mailbox);
  if (folder.empty()) {
    // The name passed the store's rule: the folder itself failed (a file
    // in the way, a full disk).
    std::string held;
    if (!ZRSmtpMailboxUses::Pass().Hold(mailbox, &held)) Defer(e, "Mailbox " + mailbox + " " + held);
    else Defer(e, "Unable to Make Folder for Mailbox " + mailbox + ": " + SystemReason());
    return;
  }
  std::string copy = folder + "/" + ZRFindFileName(m_Message.c_str());
  // A copy already there (a second recipient of the mailbox, or a pass
  // repeated after a crash) stays: one copy per mailbox. A copy that the
  // extra command works on is made now; others wait for the batch (the
  // folder is synced after them).
  if (!m_bReturnPathKnown) {
    m_ReturnPath = ReturnPathFor(m_Head, r.sender);
    m_bReturnPathKnown = true;
  }
  // A mailbox's folder in Mails is synced with the later ones, before
  // the received file leaves (or at once, for a message kept for another
  // recipient: its kept file says the copy is made).
  e.folder = folder;
  e.copy = copy;
  bool readNow = !smtp.m_ExtraDispatcherCommand.empty();
  if (!readNow && m_pDeferred) {
    m_pDeferred->push_back({m_Message, copy, m_ReturnPath});
    m_bLocal = true;
  } else if ((m_ReturnPath.empty() ? zr::sys::CopyFileBytes(m_Message, copy, true)
                                   : zr::sys::CopyFileWithPrefix(m_Message, copy, m_ReturnPath)) ||
             errno == EEXIST) {
    e.copyMade = true;
    m_bLocal = true;
  } else {
    e.copy.clear();
    std::string reason = SystemReason();
    DSP_LOG("DSP: Unable to copy file %s to %s", m_Message.c_str(), copy.c_str());
    Defer(e, "Unable to Copy The Message into Mailbox " + mailbox + ": " + reason);
    return;
  }
  if (!smtp.m_ExtraDispatcherCommand.empty()) {
    ZRExecuteCommand command;
    command.ExecuteCommand(copy.c_str(), smtp.m_ExtraDispatcherCommand.c_str(), "DISPATCH",
                           smtp.m_ExtraDispatcherCommandHide != 0, smtp.m_ExtraDispatcherCommandMinimize != 0,
                           smtp.m_ExtraDispatcherCommandByPath != 0, smtp.m_ExtraDispatcherCommandTimeOut, false);
  }
}

void Treatment::NoteUnknown(const std::string& sender, const std::function<bool()>& mayHear) {
  // A notice goes to the envelope's sender, never to a null one, never
  // answers an automatic message, and never goes to a sender the server
  // does not know (the client neither authenticated nor an allowed host):
  // that one keeps the postmaster's copy alone.
  std::vector<size_t> pending;
  for (size_t i : m_Unknown)
    if (!m_Entries[i].steps.count(kCopyStep)) pending.push_back(i);
  if (pending.empty() || sender.empty() || Smtp().m_PostMasterReply == 0 || ZREmail::CheckEmail(m_Message.c_str()))
    return;
  if (!mayHear()) {
    DSP_LOG("DSP: No Notice of Unknown Recipients to <%s>: not a Client of this Server", sender.c_str());
    return;
  }
  std::string folder = FolderOf(m_PostmasterMailbox);
  if (folder.empty()) return;  // no copy either (said when it is made)
  std::vector<std::string> addresses;
  for (size_t i : pending) addresses.push_back(m_Entries[i].address);
  // No copy without its note: the sender would never hear.
  if (!zrnotice::Note(folder + "/" + ZRFindFileName(m_Message.c_str()), sender, addresses)) {
    std::string reason = "Unable to Write The Notice's Note: " + SystemReason();
    for (size_t i : pending) {
      Defer(m_Entries[i], reason);
      m_Entries[i].noteMissing = true;
    }
  }
}

void Treatment::Foreign(Entry& e, const std::string& domain, const std::string& sender) {
  // The queue entry carries the receipt request on for the mailer.
  std::string request = zrreceipt::EnvelopeLine(m_Receipt);
  std::string folder = zrsmtp::SettingPath(Smtp().m_DomainsDirectory) + "/" + domain;
  if (!m_pQueue) {
    if (!ZRDispatchingRules::AddToDomainQueue(domain.c_str(), m_Message.c_str(), sender.c_str(), e.address.c_str(),
                                              request.c_str())) {
      Defer(e, "Unable to Queue The Message for " + domain + ": " + SystemReason());
      return;
    }
  } else {
    // Written with the batch (WriteQueue); a write that failed keeps the
    // recipient for the next pass (Settle).
    if (!m_pQueue->empty() && m_pQueue->back().message == m_Message && m_pQueue->back().domain == domain) {
      m_pQueue->back().recipients.push_back(e.address);
    } else {
      auto same = std::find_if(m_pQueue->begin(), m_pQueue->end(), [&](const ZRSmtpDispatcher::QueueWrite& q) {
        return q.message == m_Message && q.domain == domain;
      });
      if (same != m_pQueue->end())
        same->recipients.push_back(e.address);
      else
        m_pQueue->push_back({domain, m_Message, sender, request, {e.address}});
    }
    e.queued = domain;
  }
  e.result = "&" + e.address + " [Sent To Domain]";
  e.folder = folder;
  m_Touched.insert(folder);
  m_bQueued = true;
}

// Moves a finished file; a failure is logged in two lines.
bool MoveLogged(const std::string& from, const std::string& to) {
  if (ZRMoveFile(from.c_str(), to.c_str(), true)) return true;
  DSP_LOG("DSP: Unable to move file %s", from.c_str());
  DSP_LOG("                 to file %s", to.c_str());
  return false;
}

// A recipients file that could not leave Received: out of the dispatcher's
// way, so its recipients are not dispatched again on every pass.
void SetAside(const std::string& rcpt) {
  for (const char* suffix : {".err", ".err2"}) {
    std::string target = rcpt + suffix;
    if (zr::sys::RenameNoReplace(rcpt, target)) {
      DSP_LOG("DSP: Recipients File Set Aside As %s", target.c_str());
      return;
    }
  }
  DSP_LOG("DSP: Unable to Set Aside Recipients File %s", rcpt.c_str());
}

// The notice of the recipients this pass returned: one per message, to the
// envelope's sender, naming each with its reason, the message attached.
// None to a null sender and none for an automatic message, as a refused
// RCPT gets none. False when it was due and could not be queued.
bool ReturnNotice(const std::string& message, const std::string& sender, const std::vector<Entry*>& returned) {
  if (returned.empty() || sender.empty() || ZREmail::CheckEmail(message.c_str())) return true;
  std::string names, answers;
  bool same = true;
  for (const Entry* e : returned) {
    names += (names.empty() ? "" : ", ") + e->address;
    same = same && e->reason == returned.front()->reason;
  }
  if (same) {
    answers = returned.front()->reason;
  } else {
    for (const Entry* e : returned)
      answers += (answers.empty() ? "" : "\n" + std::string(zroutbound::kNoticeIndent)) + e->address + ": " + e->reason;
  }
  ZRGlobalSmtp& smtp = Smtp();
  ZREmail notice;
  notice.SetNotice();
  notice.SetEmail(sender.c_str());
  notice.SetRCPT(names.c_str());
  notice.SetDomain(smtp.m_LocalDomain.c_str());
  notice.SetError(answers.c_str());
  notice.SetTemplate(smtp.m_MailErrorTemplate.c_str());
  notice.SetSubject("Unable to Deliver the Mail");
  notice.SetAttach(message.c_str());
  if (notice.SendEmail(false, false, nullptr)) return true;
  DSP_LOG("DSP: The Notice for %s could not be Queued: its Recipients are Kept", message.c_str());
  return false;
}

// The age of a message in Received: since its file was last written (its
// reception; renames keep the time).
int64_t AgeOf(const std::string& message) {
  zr::sys::FileDates dates;
  if (!zr::sys::GetFileDates(message.c_str(), &dates)) return 0;
  return zr::sys::Now() - dates.written.seconds;
}

}  // namespace

// A message whose outputs are written; its set leaves Received once the
// folders holding them are synced and every recipient is final.
struct ZRSmtpDispatcher::Pending {
  std::string rcpt, results, message, stem, sender;
  int recipients = 0;
  bool kept = false;  // the recipients file is one an earlier pass kept
  bool waitsForAnswer = false;  // a recipient waits for a name server's answer
  std::vector<Entry> entries;
};

bool ZRSmtpDispatcher::TreatFile(const char* path, std::set<std::string>& touched, Pending* pending) {
  std::string rcpt = path ? path : "";
  std::string stem = rcpt.substr(0, rcpt.size() - strlen(ZRFindFileType(rcpt.c_str())));  // "…/N."
  std::string message = stem + "in";

  std::string text;
  auto read = m_Texts.find(rcpt);
  if (read != m_Texts.end()) {
    text.swap(read->second);
    m_Texts.erase(read);
  } else if (!zr::sys::ReadWholeFile(rcpt, text)) {
    return false;
  }
  *pending = Pending{};
  pending->rcpt = rcpt;
  pending->results = stem + "rcpi";
  pending->message = message;
  pending->stem = stem;
  std::vector<Entry>& entries = pending->entries;
  // From here until its treatment is recorded, the mover takes no copy of
  // the message (Conclude lets go).
  zrsmtp::HoldMessage(ZRFindFileName(message.c_str()));
  zrsmtp::HoldQueueEntries(ZRFindFileName(message.c_str()));
  std::string head;
  DropReceiptField(message, head);

  std::vector<Line> lines = ReadLines(text);
  // The receipt request stands after the recipients; the queue entries
  // and the notes made for them carry it.
  std::string receipt;
  for (const Line& line : lines)
    if (line.kind == zrreceipt::kEnvelopeKind) receipt = zrreceipt::AddressOfLine(std::string(1, line.kind) + line.address);
  // A message that is gone (a reception check took it) reaches nobody.
  bool missing = !zrsmtp::Exists(message);
  if (missing) DSP_LOG("DSP: Message %s Missing", message.c_str());
  Treatment treatment(message, entries, touched, &m_Copies, &m_MailsFolders, receipt, m_Rules, &m_Queue,
                      std::move(head));
  std::string& sender = pending->sender;
  entries.reserve(lines.size());
  for (const Line& line : lines) {
    if (line.kind == kStepDone) {
      // A step an earlier pass did for the recipient above, or the mark.
      if (line.address.empty())
        pending->kept = true;
      else if (!entries.empty() && entries.back().recipient)
        entries.back().steps.insert(line.address);
      continue;
    }
    Entry e;
    e.kind = line.kind;
    e.address = line.address;
    const char* address = line.address.c_str();
    switch (line.kind) {
      case '<':
        e.result = "<" + line.address;
        sender.assign(address, strnlen(address, kSenderCapacity - 1));
        break;
      case '*':
        e.result = "*" + line.address + " [Spam]";
        DSP_LOG("DSP: SPAM From <%s> Ignored and not Dispatched", address);
        break;
      case zrreceipt::kEnvelopeKind:
        // Recorded, not carried on by the results (a copy queued from them
        // for the transfer domain asks for nothing).
        e.result = "#" + line.address + " [Receipt]";
        break;
      case kEarlierResult:
        e.result = line.address;
        e.recipient = !line.address.empty() && strchr(">&!-", line.address[0]);
        pending->kept = true;
        if (e.recipient) ++pending->recipients;
        break;
      case '>':
      case '+': {
        ++pending->recipients;
        e.recipient = true;
        if (missing) {
          e.result = "!" + line.address + " [Message Missing]";
          break;
        }
        std::string decided;
        char code = Decide(line.address, &decided);
        const char* mailbox = decided.c_str();
        std::string domain;
        if (code == 'D') {
          domain = line.address.substr(line.address.find('@') + 1);
          // The domain names a spool folder: only a host name or a literal.
          if (!ZRDispatchingRules::IsDomainName(domain.c_str())) {
            DSP_LOG("DSP: Invalid Domain : %s", address);
            code = 'I';
          }
        }
        switch (code) {
          case 'I':
            DSP_LOG("DSP: Invalid User Syntax : %c%s", line.kind, address);
            Return(e, "Invalid User Syntax", "Invalid Recipient Address");
            break;
          case 'D':
            treatment.Foreign(e, domain, sender);
            break;
          case 'U':
          case 'P':
            // The one rule for a mailbox's folder name: a name the store
            // refuses can never be delivered to.
            if (!ZRMailStore::IsSafeName(mailbox)) {
              DSP_LOG("DSP: Invalid Mailbox Name : %s", mailbox);
              Return(e, "Invalid Mailbox Name", "The Mailbox of This Address Has an Invalid Name");
              break;
            }
            e.result = ">" + line.address;
            entries.push_back(std::move(e));
            treatment.Local(entries.size() - 1, mailbox, code, sender);
            continue;
          case kAskNameServers:
            Defer(e, "Waits for the Name Servers");
            pending->waitsForAnswer = true;
            break;
          default:
            e.result = "-" + line.address + " [Invalid Code]";
            DSP_LOG("DSP: Invalid Code : %c", code);
            break;
        }
        break;
      }
      default:
        e.result = "#" + line.address + " [Unknown]";
        break;
    }
    entries.push_back(std::move(e));
  }
  // The notes first: the mover may take a copy as soon as it appears.
  treatment.NoteUnknown(sender, [&] { return MayHear(message); });
  treatment.NoteReceipts();
  treatment.DeliverLocal();
  if (treatment.LocalCopies()) m_bLocalCopies = true;
  if (treatment.Queued()) m_bQueued = true;
  if (treatment.RulesActed()) m_bRulesActed = true;
  return true;
}

void ZRSmtpDispatcher::Settle(Pending& p, const std::map<std::string, std::string>& failedCopies,
                              const std::map<std::string, std::string>& failedQueue,
                              const std::set<std::string>& failedFolders) {
  for (Entry& e : p.entries) {
    if (!e.recipient) continue;
    if (!e.queued.empty()) {
      auto failed = failedQueue.find(QueueKey(p.message, e.queued));
      if (failed != failedQueue.end())
        Defer(e, "Unable to Queue The Message for " + e.queued + ": " + failed->second);
      else if (!e.folder.empty() && failedFolders.count(e.folder))
        Defer(e, "Unable to Sync Folder " + e.folder);
      continue;
    }
    if (e.copy.empty()) continue;
    auto failed = failedCopies.find(e.copy);
    if (e.copyMade || failed == failedCopies.end()) {
      // Made: a later pass of a recipient kept for another step never
      // makes it again (the mover may have taken it).
      e.steps.insert(kCopyStep);
    } else {
      e.copy.clear();
      Defer(e, "Unable to Copy The Message into " + failed->first + ": " + failed->second);
    }
  }
  // The treatment of a message is recorded (or its kept recipients file
  // records the copies made) only once the copies' folders are on disk. A
  // copy whose folder could not be synced is taken back (the mover has not
  // taken it: the message is in hand) and made again by a later pass, so
  // its recipient never gets two.
  for (Entry& e : p.entries) {
    if (e.copy.empty() || !e.queued.empty() || !failedFolders.count(e.folder)) continue;
    if (!ZRDeleteFile(e.copy.c_str()) && zrsmtp::Exists(e.copy)) {
      // Still there: it stands as made; its folder's sync is tried again
      // with the next batch.
      continue;
    }
    e.steps.erase(kCopyStep);
    Defer(e, "Unable to Sync Folder " + e.folder);
  }
}

void ZRSmtpDispatcher::Conclude(Pending& p) {
  ZRGlobalSmtp& smtp = Smtp();
  // A recipient kept longer than the mailer keeps a message is given up.
  int64_t age = -1;
  std::vector<Entry*> returned;
  for (Entry& e : p.entries) {
    if (e.state == Entry::State::kDeferred) {
      if (age < 0) age = AgeOf(p.message);
      if (age > smtp.m_MailerTimeOut) {
        DSP_LOG("DSP: <%s> Given Up After %lld Second(s): %s", e.address.c_str(), static_cast<long long>(age),
                e.reason.c_str());
        Return(e, "Not Delivered", e.reason);
      }
    }
    if (e.state == Entry::State::kReturned) returned.push_back(&e);
  }
  // The sender hears of them before they leave: a crash between the two
  // tells the sender twice, never not.
  if (!ReturnNotice(p.message, p.sender, returned)) {
    for (Entry* e : returned) {
      e->state = Entry::State::kFinal;  // the result stays, the recipient waits
      Defer(*e, "Unable to Queue The Notice to The Sender");
    }
  }
  std::string results;
  bool deferred = false;
  for (const Entry& e : p.entries) {
    if (e.state == Entry::State::kDeferred) {
      deferred = true;
      results += "?" + e.address + " [Kept for The Next Pass: " + e.reason + "]\n";
    } else {
      results += e.result + "\n";
    }
  }
  // The results of this pass: the record in SmtpDone once the set leaves
  // (written there at once), beside the kept set until then.
  std::string path = deferred ? p.results : DonePath(p, "_i.rcpt");
  bool written = false;
  {
    ZRFile output;
    written = output.FileOpen(path.c_str(), "w", false) && output.FilePut(results.c_str());
    written = output.FileClose() && written;
  }
  if (!written) DSP_LOG("DSP: Unable to Write Results File %s", path.c_str());
  // The copy for the transfer domain is queued from the results, before
  // the set leaves.
  bool transfer = !smtp.m_MailTransferDomain.empty() && p.recipients > 0;
  if (!deferred && transfer && (!written || !ZRDispatchingRules::Send2Domain(smtp.m_MailTransferDomain.c_str(),
                                                                             path.c_str(), p.message.c_str()))) {
    DSP_LOG("DSP: Unable to Queue %s for Transfer Domain %s: Kept for The Next Pass", p.message.c_str(),
            smtp.m_MailTransferDomain.c_str());
    deferred = true;
    // The results stand beside the kept set.
    if (written && !MoveLogged(path, p.results)) ZRDropFile(path, "ZRSmtpDispatcher");
  }
  if (deferred) {
    Keep(p);
    return;
  }
  FinishFile(p);
}

std::string ZRSmtpDispatcher::DonePath(const Pending& p, const char* suffix) {
  ZRGlobalSmtp& smtp = Smtp();
  std::string name = ZRFindFileName(p.stem.c_str());  // "N."
  name.pop_back();
  return zrsmtp::SettingPath(smtp.m_SmtpDoneDirectory) + "/" + name + suffix + (smtp.m_ArchiveMails == 0 ? ".sent" : "");
}

void ZRSmtpDispatcher::Keep(const Pending& p) {
  // The envelope as received goes to SmtpDone once, before it is rewritten.
  std::string archived = DonePath(p, "_o.rcpt");
  if (!p.kept && !zr::sys::CopyFileBytes(p.rcpt, archived, true) && errno != EEXIST)
    DSP_LOG("DSP: Unable to copy file %s to %s", p.rcpt.c_str(), archived.c_str());
  // What is left to do: the recipients kept with the steps they did, every
  // other line as its result, so the next pass only echoes those.
  std::string text(1, kStepDone);
  text += "\r\n";
  for (const Entry& e : p.entries) {
    if (e.kind == '<' || e.kind == zrreceipt::kEnvelopeKind) {
      text += std::string(1, e.kind) + e.address + "\r\n";
    } else if (e.state == Entry::State::kDeferred) {
      text += std::string(1, e.kind) + e.address + "\r\n";
      for (const std::string& step : e.steps) text += std::string(1, kStepDone) + step + "\r\n";
    } else {
      text += std::string(1, kEarlierResult) + e.result + "\r\n";
    }
  }
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".keep";
  if (!zr::sys::ReplaceFile(p.rcpt, options,
                            [&text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); }))
    DSP_LOG("DSP: Unable to Keep Recipients File %s: %s", p.rcpt.c_str(), SystemReason().c_str());
}

void ZRSmtpDispatcher::FinishFile(const Pending& p) {
  // The treatment is recorded as the recipients file leaves Received (the
  // results are in SmtpDone already); what the treatment made is on disk
  // by now, so no start after a kill or a restart of the machine treats it
  // again. The received file follows at once.
  if (p.kept) {
    // The envelope as received is in SmtpDone since the first pass kept it.
    if (!ZRDeleteFile(p.rcpt.c_str())) SetAside(p.rcpt);
    ZRDropFile(p.results, "ZRSmtpDispatcher");
  } else if (!MoveLogged(p.rcpt, DonePath(p, "_o.rcpt"))) {
    SetAside(p.rcpt);
  }
  if (!zrsmtp::Exists(p.message)) {
    // Gone before the pass (its recipients got "[Message Missing]").
    zrsmtp::LogMoveFailure("DSP: ", p.message, DonePath(p, ".in"));
    return;
  }
  MoveLogged(p.message, DonePath(p, ".in"));
}

void ZRSmtpDispatcher::MakeDurable() {
  if (!zrsmtp::AnyUnsynced()) return;
  std::lock_guard<std::mutex> order(zrsmtp::MailsOrder());
  zr::sys::SuiteLockScope held("Mails order lock");
  std::vector<std::string> failed;
  if (!zrsmtp::SyncNotedFolders(&failed))
    for (const std::string& folder : failed) DSP_LOG("DSP: Unable to Sync Folder %s", folder.c_str());
}

void ZRSmtpDispatcher::DispatchOneFile(const char* path) {
  m_MailsFolders.clear();
  if (!m_bPrepared) {
    ZRGenericHandlerContext context;
    m_Rules = ZRTableRegistry::Get<ZRDispatchingRules>().Rows(&context);
  }
  std::set<std::string> touched;
  std::vector<Pending> batch(1);
  if (!TreatFile(path, touched, &batch[0])) batch.clear();
  Finish(batch, touched);
  ZRSmtpMailboxUses::Pass().End();
}

void ZRSmtpDispatcher::Finish(std::vector<Pending>& batch, std::set<std::string>& touched) {
  bool copied = !m_Copies.empty();
  std::map<std::string, std::string> failedCopies, failedQueue;
  MakeCopies(m_Copies, &failedCopies);
  WriteQueue(m_Queue, &failedQueue);
  // Everything the batch made is on disk before any of its treatments is
  // recorded: the queue entries (the mailer may move them on at once) and
  // the copies' folders (after the mailboxes the mover took earlier
  // copies into, SyncAll).
  std::set<std::string> copies;
  for (const Pending& p : batch)
    for (const Entry& e : p.entries)
      if (!e.copy.empty() && e.queued.empty()) copies.insert(e.folder);
  touched.insert(copies.begin(), copies.end());
  std::set<std::string> failedFolders;
  SyncAll(touched, &failedFolders);
  bool recorded = false;
  for (Pending& p : batch) {
    Settle(p, failedCopies, failedQueue, failedFolders);
    Conclude(p);
    recorded = true;
  }
  // The records are on disk before the mover may take a copy: a copy
  // delivered is never made again by a treatment whose record was lost.
  if (recorded) {
    ZRGlobalSmtp& smtp = Smtp();
    for (const std::string& folder :
         {zrsmtp::SettingPath(smtp.m_ReceivedDirectory), zrsmtp::SettingPath(smtp.m_SmtpDoneDirectory)})
      if (!ZRMailStore::SyncFolder(folder)) DSP_LOG("DSP: Unable to Sync Folder %s", folder.c_str());
  }
  for (const Pending& p : batch) {
    zrsmtp::ReleaseMessage(ZRFindFileName(p.message.c_str()));
    // A recipient still waiting for a name server may yet be queued: the
    // message's entries wait with it.
    if (!p.waitsForAnswer) zrsmtp::ReleaseQueueEntries(ZRFindFileName(p.message.c_str()));
  }
  batch.clear();
  // Recorded: the mover may take the copies, the mailer the queue entries.
  if (copied || m_bLocalCopies || m_bRulesActed) {
    zrsmtp::NoteCopies(copies, m_bRulesActed);
    Smtp().m_EventMover.Set("ZRSmtpDispatcher", __LINE__);
  }
  if (m_bQueued) Smtp().m_EventMailer.Set("ZRSmtpDispatcher", __LINE__);
  m_bLocalCopies = false;
  m_bQueued = false;
  m_bRulesActed = false;
}

char ZRSmtpDispatcher::DecideAsking(const std::string& address, std::string* mailbox) {
  auto known = m_Decisions.find(address);
  if (known != m_Decisions.end()) {
    *mailbox = known->second.mailbox;
    return known->second.code;
  }
  char out[kLineCapacity];
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  std::string domain;
  char code = CheckLocalUsersByTables(address.c_str(), out, sizeof out, &domain);
  if (code == kAskNameServers) {
    zrsmtp::DomainAnswer answer = zrsmtp::AskWhetherLocal(domain);
    if (answer == zrsmtp::DomainAnswer::kPending) {
      DSP_LOG("DSP: <%s> Waits for the Name Servers", address.c_str());
      // The pass keeps this recipient for the one after the answer (it
      // wakes the dispatcher); no step of this pass asks again.
      m_Decisions.emplace(address, Decision{code, ""});
      return code;
    }
    code = DomainCode(answer == zrsmtp::DomainAnswer::kLocal, out, sizeof out);
  }
  *mailbox = out;
  // A decision made without the data server's tables is not kept.
  if (ZRDataClient::ThreadBreaks() == breaks) m_Decisions.emplace(address, Decision{code, out});
  return code;
}

char ZRSmtpDispatcher::Decide(const std::string& address, std::string* mailbox) {
  auto known = m_Decisions.find(address);
  if (known == m_Decisions.end()) {
    char out[kLineCapacity];
    uint64_t breaks = ZRDataClient::ThreadBreaks();
    char code = CheckLocalUsers(address.c_str(), out, sizeof out);
    *mailbox = out;
    // A decision made without the data server's tables is not kept.
    if (ZRDataClient::ThreadBreaks() != breaks) return code;
    known = m_Decisions.emplace(address, Decision{code, out}).first;
  }
  *mailbox = known->second.mailbox;
  return known->second.code;
}

bool ZRSmtpDispatcher::MayHear(const std::string& message) {
  auto known = m_MayHear.find(message);
  if (known != m_MayHear.end()) return known->second;
  bool may = zrnotice::SenderMayHear(
      message, [](const std::string& address) { return ZRSmtpUtility::IsAllowedHost(address.c_str()); });
  m_MayHear[message] = may;
  return may;
}

void ZRSmtpDispatcher::Prepare() {
  ZRSmtpMailboxUses::Pass().Begin();  // before the tables are asked
  m_Prepared.clear();
  m_Decisions.clear();
  m_MayHear.clear();
  m_Texts.clear();
  std::string folder = zrsmtp::SettingPath(Smtp().m_ReceivedDirectory);
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*.rcpt", &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (Stopping()) break;
    if ((e.attributes & zr::sys::kAttributeDirectory) || e.name[0] == '.') continue;
    std::string rcpt = folder + "/" + e.name;
    std::string text;
    if (!zr::sys::ReadWholeFile(rcpt, text)) continue;
    std::string sender;
    bool unknown = false, asking = false, going = false;
    uint64_t breaks = ZRDataClient::ThreadBreaks();
    std::string message = rcpt.substr(0, rcpt.size() - strlen(ZRFindFileType(rcpt.c_str()))) + "in";
    // A message that is gone reaches nobody: nothing to decide.
    bool missing = !zrsmtp::Exists(message);
    for (const Line& line : ReadLines(text)) {
      if (missing) break;
      if (line.kind == '<') sender = line.address;
      if (line.kind != '>' && line.kind != '+') continue;
      std::string mailbox;
      char code = DecideAsking(line.address, &mailbox);
      asking = asking || code == kAskNameServers;
      going = going || code != kAskNameServers;
      unknown = code == 'P' || unknown;
    }
    // A recipient waits only for the answer it needs: the message's other
    // recipients go on now (the waiting ones are kept for a later pass);
    // a message whose recipients all wait is left as it is.
    if (asking && !going) continue;
    // Whether the sender may hear of unknown users is asked only where
    // there are some.
    if (unknown && !sender.empty() && Smtp().m_PostMasterReply != 0) MayHear(message);
    // Decisions made without the tables the data server did not give (an
    // unknown user for the postmaster, a local one sent away) are none:
    // the message waits in Received for a pass that has them.
    if (ZRDataClient::ThreadBreaks() != breaks) {
      m_MayHear.erase(message);
      DSP_LOG("DSP: The Data Server Did Not Answer: %s Waits for the Next Pass", e.name.c_str());
      continue;
    }
    m_Prepared.push_back(e.name);
    m_Texts[rcpt] = std::move(text);
  }
  ZRGenericHandlerContext context;
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  m_Rules = ZRTableRegistry::Get<ZRDispatchingRules>().Rows(&context);
  if (ZRDataClient::ThreadBreaks() != breaks) {
    DSP_LOG("DSP: The Data Server Did Not Answer: the Pass Waits for the Dispatching Rules");
    m_Prepared.clear();
    m_Texts.clear();
  }
  m_bPrepared = true;
}

void ZRSmtpDispatcher::Dispatch() {
  m_MailsFolders.clear();
  std::string folder = zrsmtp::SettingPath(Smtp().m_ReceivedDirectory);
  std::vector<std::string> names;
  if (m_bPrepared) {
    names.swap(m_Prepared);
  } else {
    // Called alone (not in a pass): everything is asked as it comes.
    std::vector<zr::sys::ListedEntry> entries;
    zr::sys::ListDirectory(folder, "*.rcpt", &entries);
    for (const zr::sys::ListedEntry& e : entries)
      if (!(e.attributes & zr::sys::kAttributeDirectory) && e.name[0] != '.') names.push_back(e.name);
    ZRGenericHandlerContext context;
    m_Rules = ZRTableRegistry::Get<ZRDispatchingRules>().Rows(&context);
  }
  // Messages are treated in batches: the folders that received their
  // queue entries are synced once per batch, before the batch's sets
  // leave Received.
  std::set<std::string> touched;
  std::vector<Pending> batch;
  bool held = true;
  for (const std::string& name : names) {
    Pending pending;
    if (TreatFile((folder + "/" + name).c_str(), touched, &pending)) batch.push_back(std::move(pending));
    if (batch.size() >= kBatch) {
      Finish(batch, touched);
      // The mailer lists what this batch queued while the next is made.
      if (m_bPrepared && !(held = LetOthersIn())) break;
    }
    if (Stopping()) break;
  }
  if (held) Finish(batch, touched);
  m_bPrepared = false;
  m_Decisions.clear();
  m_MayHear.clear();
  m_Texts.clear();
  m_Rules.clear();
  ZRSmtpMailboxUses::Pass().End();
}

uint32_t ZRSmtpDispatcher::OverridableExecution() {
  uint32_t code = ZRSmtpSpoolThread::OverridableExecution();
  MakeDurable();
  return code;
}
