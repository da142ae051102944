// The mover (see ZRSmtpMover.h).
#include "ZRSmtpMover.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <strings.h>
#include <vector>

#include "ZRAntiSpamAside.h"
#include "ZRAppendFile.h"
#include "ZRCheckSpam.h"
#include "ZRDataClient.h"
#include "ZRDirList.h"
#include "ZRDispatchingRules.h"
#include "ZRDnsBL.h"
#include "ZREmail.h"
#include "ZRExecuteActionMail.h"
#include "ZRExecuteCommand.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRLockWaitCheck.h"
#include "ZRMailStore.h"
#include "ZRMessage.h"
#include "ZRPostmasterNotice.h"
#include "ZRPlainTables.h"
#include "ZRReturnReceipt.h"
#include "ZRRuleContext.h"
#include "ZRRuleProgram.h"
#include "ZRSmtpMailboxUses.h"
#include "ZRSmtpSpool.h"
#include "ZRSmtpUtility.h"
#include "ZRTableRegistry.h"

#define MOV_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMover", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr size_t kHeaderLimit = 1u << 20;  // bytes read for the main header
constexpr const char* kMailsOrder = "Mails order lock";

using UserRow = ZRSmtpMover::UserRow;

UserRow FindUser(ZRGenericHandlerContext* context, const std::string& mailbox) {
  UserRow user;
  auto& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  int32_t row = users.FindI(context, 1, mailbox.c_str());
  if (row < 0) return user;
  user.found = true;
  user.email = users.Get(context, row, 0);
  user.mailbox = users.Get(context, row, 1);
  user.reply = users.Get(context, row, 2);
  user.forward = users.Get(context, row, 3);
  user.nsc = users.GetInt(context, row, 4);
  return user;
}

// Adds one to the address's counter in the spammer table; the row is made
// (and the table saved) when add is set and there is none. True when the
// address had a row.
bool CountSpammer(ZRGenericHandlerContext* context, const char* address, bool add) {
  auto& spammers = ZRTableRegistry::Get<ZRSpammersAddress>();
  int32_t row = spammers.FindI(context, 0, address);
  if (row >= 0) {
    spammers.IncrementIntByKey(context, spammers.GetKey(context, row, true), 1, true);
    return true;
  }
  if (add && spammers.Add(context, {address, "1"}, true) != 0 &&
      !spammers.SaveIfModified(context, true, __FILE__, __LINE__))
    MOV_LOG("MOV: Unable to Save %s", spammers.GetFilePath().c_str());
  return false;
}

void StoreSpammer(ZRGenericHandlerContext* context, const char* address) {
  if (Smtp().m_StoreSpammerAddresses != 0) CountSpammer(context, address, true);
}

// Moves a refused message into a special mailbox folder.
void Refuse(ZRMailStore& store, const std::string& path, const std::string& folderSetting) {
  std::string folder = zrsmtp::SettingPath(folderSetting);
  zr::sys::MakeSharedFolder(folder);
  if (!store.Enter(path, folder, ZRMailStore::How::kMove, nullptr, false))
    zrsmtp::LogMoveFailure("MOV: ", path, folder + "/" + ZRFindFileName(path.c_str()));
}

void AddHeader(const std::string& path, const std::string& line) {
  if (Smtp().m_AddExtraSpamHeaders == 0) return;
  std::string text = line.size() > 127 ? line.substr(0, 127) : line;
  ZRSmtpUtility utility;
  utility.AddExtraHeaders(path.c_str(), (text + "\r\n").c_str());
}

bool PlugIn(ZRGlobalSmtp::DllCheck check, const std::string& path, const char* name) {
  if (!check || check(path.c_str()) == 0) return false;
  MOV_LOG("MOV: %s returns true", name);
  return true;
}

// The user's automatic reply and forward. False when the forward was due
// and could not be queued: the forward is a delivery, so the message waits
// for the next pass (a reply that could not be queued is only logged).
bool AutomaticMails(const UserRow& user, const std::string& path) {
  ZRGlobalSmtp& smtp = Smtp();
  const char* name = ZRFindFileName(path.c_str());
  if (!user.email.empty() && !user.reply.empty()) {
    std::string why;
    std::string sender = ZREmail::ReplyAddress(path.c_str(), user.email, &why);
    if (sender.empty()) {
      MOV_LOG("MOV: Will not Reply to Mail %s (%s)", name, why.c_str());
    } else {
      ZREmail mail;
      mail.SetSubject("Automatic Reply");
      mail.SetUsingMailMsg(path.c_str(), true);
      mail.SetFROM(user.email.c_str());
      mail.SetRCPT(user.email.c_str());
      mail.SetTemplate(user.reply.c_str());
      mail.SetAutoReply(sender);
      if (!mail.SendEmail(false, true, nullptr)) MOV_LOG("MOV: Unable to Queue the Reply to Mail %s", name);
    }
  }
  if (!user.email.empty() && !user.forward.empty()) {
    ZREmail::Answerable answerable = ZREmail::MayAnswer(path.c_str());
    if (!answerable.allowed) {
      MOV_LOG("MOV: Will not Transfer Mail %s (%s)", name, answerable.why.c_str());
    } else {
      ZREmail mail;
      mail.SetSubject("Automatic Forward");
      mail.SetUsingMailMsg(path.c_str(), true);
      mail.SetFROM(user.email.c_str());
      mail.SetRCPT(user.email.c_str());
      mail.SetEmail(user.forward.c_str());
      mail.SetAttach(path.c_str());
      mail.SetTemplate(smtp.m_MailTransferTemplate.c_str());
      if (!mail.SendEmail(false, true, nullptr)) {
        MOV_LOG("MOV: Unable to Queue the Forward of Mail %s: Kept for The Next Pass", name);
        return false;
      }
    }
  }
  return true;
}

bool IsItemSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// The mailbox and folder of a copy below the Mails root: the first name
// below the root is the mailbox; names between it and the file, a folder
// of that mailbox ("" for its INBOX).
void FiledCopy(const std::string& path, std::string* mailbox, std::string* filed) {
  std::string root = zrsmtp::SettingPath(Smtp().m_MailsDirectory) + "/";
  if (path.compare(0, root.size(), root) != 0) return;
  std::string relative = path.substr(root.size());
  size_t first = relative.find('/'), last = relative.rfind('/');
  if (first == std::string::npos || first == last) return;
  *mailbox = relative.substr(0, first);
  *filed = relative.substr(first + 1, last - first - 1);
}

// The folder of a mailbox a filed copy goes into, each name resolved
// without case and made when missing; "" when a name is not safe.
std::string FiledFolder(const std::string& mailboxFolder, const std::string& filed) {
  std::string folder = mailboxFolder;
  for (size_t start = 0; start <= filed.size();) {
    size_t end = filed.find('/', start);
    if (end == std::string::npos) end = filed.size();
    folder = ZRMailStore::MakeFolder(folder, std::string_view(filed).substr(start, end - start));
    if (folder.empty()) return {};
    start = end + 1;
  }
  return folder;
}

}  // namespace

ZRSmtpMover::ZRSmtpMover(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRSmtpSpoolThread(identifier, name, manager, autoDelete) {}

ZRSmtpMover::~ZRSmtpMover() { MOV_LOG("MOV: Terminating Mover Thread..."); }

ZRSmtpSpoolThread::Rhythm ZRSmtpMover::GetRhythm() const {
  return {"MOVER", "MOV: Mover Thread ", &Smtp().m_EventMover};
}

char ZRSmtpMover::CheckSpam(ZRGenericHandlerContext* context, const char* path, bool addHeaders, bool console) {
  ZRCheckSpam check;
  return check.Check(context, path, addHeaders, console);
}

namespace {

// The dispatcher's extra command works on a copy in Mails once it is
// visible: the mover then takes copies only under the serializing mutex.
bool MailsUnderMutex() { return !Smtp().m_ExtraDispatcherCommand.empty(); }

}  // namespace

void ZRSmtpMover::Pass() {
  // Under the mutex only the names are read: the checks and deliveries
  // (block lists, the anti-spam command, the plug-in) run after it is let
  // go, so no other pass waits behind a name server.
  m_External.clear();
  m_Mails.clear();
  Collect(zrsmtp::SettingPath(Smtp().m_Pop3ExternalDirectory), 0, &m_External);
  if (MailsUnderMutex()) Collect(zrsmtp::SettingPath(Smtp().m_MailsDirectory), 0, &m_Mails);
}

void ZRSmtpMover::PassOutsideMutex() {
  if (Stopping()) return;
  ZRSmtpMailboxUses::Pass().Begin();  // before any user's row is read
  {
    // One store for the walk: the INBOXes' syncs and state files are
    // written once at its end.
    ZRMailStore store(Smtp().m_CountFilename);
    m_pStore = &store;
    m_Inboxes.clear();
    m_bFromMails = false;
    Treat(m_External);
    m_pStore = nullptr;
    // A move a crash takes back delivers its message again: logged, never lost.
    if (!store.Flush()) MOV_LOG("MOV: Unable to Sync the Mailboxes of This Pass");
  }
  if (Stopping()) return;
  // A pass the dispatcher woke for copies it made looks in their folders
  // alone; any other walks every folder.
  std::set<std::string> noted;
  bool some = zrsmtp::TakeNotedCopies(&noted);
  // Every folder is walked now and then all the same: a copy that waits
  // for a later pass (a forward not yet queued, a data server that did not
  // answer) is never left behind by a dispatcher that keeps the mover busy.
  bool walkDue = zr::sys::MonotonicMs() - m_LastWalkMs >= kWalkAllMs;
  if (MailsUnderMutex()) {
    TreatMails(&m_Mails);
  } else if (some && !walkDue) {
    std::vector<Folder> folders;
    for (const std::string& folder : noted) Collect(folder, 1, &folders);
    TreatMails(&folders);
  } else {
    m_LastWalkMs = zr::sys::MonotonicMs();
    TreatMails(nullptr);
  }
}

void ZRSmtpMover::TreatMails(const std::vector<Folder>* claimed) {
  ZRMailStore store(Smtp().m_CountFilename);
  m_pStore = &store;
  m_bFromMails = true;
  if (claimed)
    Treat(*claimed);
  else
    TreatDirectory(zrsmtp::SettingPath(Smtp().m_MailsDirectory), 0);
  Settle();
  m_bFromMails = false;
  m_pStore = nullptr;
}

void ZRSmtpMover::Hold() {
  if (m_bFromMails && m_pStore && !m_Order.owns_lock()) {
    m_Order = std::unique_lock<std::mutex>(zrsmtp::MailsOrder());
    zr::sys::NoteSuiteLock(1, kMailsOrder);
  }
}

void ZRSmtpMover::Settle(bool now) {
  if (!m_Order.owns_lock()) return;
  // The mailboxes' folders are synced with the dispatcher's next group of
  // received files (whose copies they hold), before any of those leaves;
  // noted before the order lock goes, so that group finds them.
  std::vector<std::string> later;
  if (m_pStore && !m_pStore->Flush(now ? nullptr : &later)) MOV_LOG("MOV: Unable to Sync the Mailboxes of This Pass");
  for (const std::string& folder : later) zrsmtp::NoteUnsynced(folder, zrsmtp::SyncTier::kFinal);
  zr::sys::NoteSuiteLock(-1, kMailsOrder);
  m_Order.unlock();
}

std::string ZRSmtpMover::InboxOf(const std::string& pop3, const std::string& mailbox) {
  if (m_pStore) {
    auto known = m_Inboxes.find(mailbox);
    if (known != m_Inboxes.end()) return known->second;
  }
  std::string box = ZRMailStore::MakeFolder(pop3, mailbox);
  std::string inbox = box.empty() ? "" : ZRMailStore::MakeFolder(box, "INBOX");
  if (m_pStore && !inbox.empty()) m_Inboxes[mailbox] = inbox;
  return inbox;
}

void ZRSmtpMover::Collect(const std::string& directory, int depth, std::vector<Folder>* out) {
  // One look at the names (no file is opened or examined): the folders,
  // the messages and whether a copy was cut short here.
  std::vector<std::string> folders;
  Folder here{directory, {}, false};
  zr::sys::ForEachName(directory, "*", [&](const char* name, uint32_t attributes) {
    std::string_view text(name);
    if (text.empty() || text[0] == '.') {
      // Dot-names are files still being written (copies, rewrites).
      here.cutShort = here.cutShort || text.ends_with(".part");
    } else if ((attributes & zr::sys::kAttributeDirectory) && !(attributes & zr::sys::kAttributeReparsePoint)) {
      folders.emplace_back(text);
    } else if (!(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) &&
               zr::sys::MatchFileName("*.in*", name)) {
      here.messages.emplace_back(text);
    }
  });
  auto byName = [](const std::string& a, const std::string& b) { return zr::sys::CompareFileNames(a, b) < 0; };
  std::sort(folders.begin(), folders.end(), byName);
  for (const std::string& name : folders) {
    Collect(directory + "/" + name, depth + 1, out);
    if (Stopping()) return;
  }
  if (depth <= 0) return;
  std::sort(here.messages.begin(), here.messages.end(), byName);
  out->push_back(std::move(here));
}

void ZRSmtpMover::Treat(const std::vector<Folder>& folders) {
  for (const Folder& folder : folders) {
    if (Stopping()) return;
    if (folder.cutShort) zr::sys::RemoveStaleCopies(folder.path);  // copies a crash cut short are made again from their source
    for (const std::string& name : folder.messages) {
      // A copy of a message the dispatcher has in hand is taken once its
      // treatment is recorded (the dispatcher wakes the mover then).
      if (m_bFromMails && zrsmtp::MessageInHand(name)) continue;
      MoveOneFile(folder.path + "/" + name);
      if (Stopping()) break;
    }
    // This folder's takings are on disk before the dispatcher syncs it again.
    Settle();
  }
}

void ZRSmtpMover::TreatDirectory(const std::string& directory, int depth) {
  std::vector<Folder> folders;
  Collect(directory, depth, &folders);
  Treat(folders);
}

// The source address of a message: the first public address of its
// Received: lines, and its range's action letters.
ZRSmtpMover::Source ZRSmtpMover::SourceOf(ZRGenericHandlerContext* context, const std::string& path) {
  Source source;
  {
    ZRMessage header;
    header.LoadHeader(path.c_str());
    header.FileCloseSafe();
    header.SearchReceivedIP(source.address, sizeof source.address);
  }
  MOV_LOG("MOV: Message Originating address is <%s>", source.address);
  ZRTableRegistry::Get<ZRInternicRanges>().CheckAddress(context, source.address, source.action, sizeof source.action);
  // No public address in the Received lines: the message came from inside.
  source.checkable = *source.address && !strchr(source.action, 'N') && !strchr(source.action, 'n') &&
                     !ZRCheckPrivateNetworkA(source.address);
  return source;
}

// The spam and abuse checks, in their order: a banned range, the keywords
// (a friend skips the next three), the DNS block lists, a spam range, the
// external anti-spam command, the plug-in's second point. kRefused when
// the message went to a special mailbox (or a check took it).
ZRSmtpMover::Verdict ZRSmtpMover::Checks(ZRGenericHandlerContext* context, ZRMailStore& store,
                                         const std::string& path, const Source& source) {
  ZRGlobalSmtp& smtp = Smtp();
  const char* address = source.address;
  Settle();  // the checks may wait on name servers and commands
  if (strchr(source.action, 'B') || strchr(source.action, 'b')) {
    MOV_LOG("MOV: Address has been Banned <%s>", address);
    CountSpammer(context, address, false);
    Hold();
    Refuse(store, path, smtp.m_BannedDirectory);
    StoreSpammer(context, address);
    return Verdict::kRefused;
  }
  MOV_LOG("MOV: Checking Spam in %s", ZRFindFileName(path.c_str()));
  char verdict = CheckSpam(context, path.c_str(), true, false);
  MOV_LOG("MOV: Checking Spam Done");
  if (verdict == 'S') {
    Hold();
    Refuse(store, path, smtp.m_SpamDirectory);
    return Verdict::kRefused;
  }
  if (verdict != 'F') {
    if (smtp.m_CheckEmailDnsBL != 0) {
      MOV_LOG("MOV: Checking Black List for IP <%s>", address);
      // The answer the client's session had (kept), else asked on a thread
      // of its own: the message waits for it in its folder while the
      // messages from other addresses go on, and the answer wakes the mover.
      std::string answer;
      std::string folder = path.substr(0, path.rfind('/'));
      ZRDnsBL::Answer known = ZRTableRegistry::Get<ZRDnsBL>().AskAddress(address, &answer, [folder] {
        zrsmtp::NoteCopies({folder}, false);
        ZRGlobalSmtp::GetInstance()->m_EventMover.Set("ZRSmtpMover", __LINE__);
      });
      if (known == ZRDnsBL::Answer::kPending) {
        MOV_LOG("MOV: %s Waits for the Black Lists' Answer", ZRFindFileName(path.c_str()));
        return Verdict::kWait;
      }
      bool listed = known == ZRDnsBL::Answer::kListed;
      MOV_LOG("MOV: Checking Black List Done");
      if (listed) {
        MOV_LOG("MOV: Address %s is considered as SPAM by DnsBL", address);
        AddHeader(path, std::string("X-Ova-Reject-Reason: IP [") + address + "] in DNSBL (" + answer + ")");
        Hold();
        Refuse(store, path, smtp.m_SpamDirectory);
        StoreSpammer(context, address);
        return Verdict::kRefused;
      }
    }
    if (strchr(source.action, 'S') || strchr(source.action, 's')) {
      AddHeader(path, std::string("X-Ova-Spam-Range: IP=(") + address + ")");
      Hold();
      Refuse(store, path, smtp.m_SpamDirectory);
      return Verdict::kRefused;
    }
    if (!smtp.m_SpamAssassinCommand.empty()) {
      // The command runs beside the mover: this message waits for its
      // verdict in its folder while the others go on, and the verdict
      // wakes the mover.
      std::string folder = path.substr(0, path.rfind('/'));
      zrantispam::Answer answer = zrantispam::Ask(path, [folder] {
        zrsmtp::NoteCopies({folder}, false);
        ZRGlobalSmtp::GetInstance()->m_EventMover.Set("ZRSmtpMover", __LINE__);
      });
      if (answer == zrantispam::Answer::kPending) {
        MOV_LOG("MOV: %s Waits for the Anti-Spam Command", ZRFindFileName(path.c_str()));
        return Verdict::kWait;
      }
      if (answer == zrantispam::Answer::kSpam && smtp.m_AntiSpamUseSpamAssassin != 0) {
        Hold();
        Refuse(store, path, smtp.m_SpamAssassinDirectory);
        return Verdict::kRefused;
      }
    }
  }
  if (PlugIn(smtp.m_pDllCheckSpam, path, "DllCheckSpam")) return Verdict::kRefused;
  return Verdict::kDeliver;
}

// The user's automatic reply and forward and the message rule; true when
// the rule answered true (it may have moved or deleted the file). *kept:
// the forward could not be queued, the message waits where it is.
bool ZRSmtpMover::UserActions(const UserRow& user, const std::string& path, std::string* mailbox, bool* kept) {
  ZRGlobalSmtp& smtp = Smtp();
  *kept = false;
  if (!user.found) return false;
  if (!user.mailbox.empty()) *mailbox = user.mailbox;
  if (!AutomaticMails(user, path)) {
    *kept = true;
    return false;
  }
  if (!smtp.m_pRuleProgram) return false;
  ZRRuleContext rule;
  rule.address = user.email.c_str();
  rule.userName = mailbox->c_str();
  rule.loadSize = smtp.m_MessageFileSizeUnder;
  return smtp.m_pRuleProgram->Execute(path.c_str(), &rule);
}

// What runs on a delivered message: the extra mover command, the
// mailbox's dispatching rules, and administration by mail for an allowed,
// authenticated sender.
void ZRSmtpMover::AfterDelivery(ZRGenericHandlerContext* context, const UserRow& user, const std::string& target,
                                const std::string& mailbox) {
  ZRGlobalSmtp& smtp = Smtp();
  if (!smtp.m_ExtraMoverCommand.empty()) {
    Settle();
    ZRExecuteCommand command;
    command.ExecuteCommand(target.c_str(), smtp.m_ExtraMoverCommand.c_str(), "MOVE", smtp.m_ExtraMoverCommandHide != 0,
                           smtp.m_ExtraMoverCommandMinimize != 0, smtp.m_ExtraMoverCommandByPath != 0,
                           smtp.m_ExtraMoverCommandTimeOut, false);
  }
  std::string pop3 = zrsmtp::SettingPath(smtp.m_Pop3Directory);
  // The rules (and administration by mail) ask the data server where the
  // tables live there: the order lock is let go first.
  if (ZRLibrarySettings::UseActiveTemplate()) Settle();
  ZRTableRegistry::Get<ZRDispatchingRules>().DispatchOneMessage(context, target.c_str(), pop3.c_str(), mailbox.c_str(),
                                                                mailbox.c_str(), "smtp", true);
  if (!user.found || user.email.empty() || smtp.m_ExecutionEnable == 0 ||
      strcasecmp(user.email.c_str(), smtp.m_ExecutionEmail.c_str()) != 0)
    return;
  const char* name = ZRFindFileName(target.c_str());
  std::string sender = m_bFromMails ? AuthenticatedUser(target.c_str()) : std::string();
  if (!m_bFromMails) {
    MOV_LOG("MOV: Execution Refused for %s (not received by SMTP)", name);
  } else if (!ExecutionAllowed(sender)) {
    MOV_LOG("MOV: Execution Refused for %s (sender <%s> not allowed)", name, sender.c_str());
  } else {
    ZRExecuteActionMail action;
    action.ExecuteAction(target.c_str());
  }
}

void ZRSmtpMover::MoveOneFile(const std::string& path) {
  ZRGlobalSmtp& smtp = Smtp();
  // Alone (not in a pass) the delivery syncs its folder at once.
  ZRMailStore own(smtp.m_CountFilename);
  ZRMailStore& store = m_pStore ? *m_pStore : own;
  ZRGenericHandlerContext context;
  std::string folder = path.substr(0, path.rfind('/'));
  std::string mailbox = ZRFindFileName(folder.c_str());
  // A copy a recipient's rule filed (Mails/<mailbox>/<folder>/N.in)
  // belongs to that mailbox and goes into that folder of it.
  std::string filed;
  FiledCopy(path, &mailbox, &filed);
  // Nothing enters a mailbox that a rename or delete holds or changed since
  // the pass read its tables; a message whose folder moved is gone here.
  ZRMailboxLock::Use held(mailbox, ZRSmtpMailboxUses::Pass().Generation());
  if (!held.Held()) {
    MOV_LOG("MOV: Mailbox %s %s: %s Waits for the Next Pass", mailbox.c_str(),
            ZRSmtpMailboxUses::Why(held.GetState()), path.c_str());
    return;
  }
  if (!zr::sys::FileExists(path)) return;

  // The INBOX is made even when the message ends elsewhere.
  std::string inbox = InboxOf(zrsmtp::SettingPath(smtp.m_Pop3Directory), mailbox);
  if (!inbox.empty() && !filed.empty()) inbox = FiledFolder(inbox.substr(0, inbox.rfind('/')), filed);
  if (inbox.empty()) {
    MOV_LOG("MOV: Invalid Mailbox Name %s", (filed.empty() ? mailbox : mailbox + "/" + filed).c_str());
    return;
  }
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  UserRow user = FindUser(&context, mailbox);
  // Without the user's row the data server did not give, the message
  // would miss the user's settings: it waits for the next pass.
  if (ZRDataClient::ThreadBreaks() != breaks) {
    MOV_LOG("MOV: The Data Server Did Not Answer: %s Waits for the Next Pass", path.c_str());
    return;
  }
  if (smtp.m_pDllCheckSpamBefore) Settle();
  // A message that is not delivered gets no notice of its unknown users.
  bool refused = PlugIn(smtp.m_pDllCheckSpamBefore, path, "DllCheckSpamBefore");
  if (!refused) {
    Source source = SourceOf(&context, path);
    // An exempt mailbox (NSC) and a source inside skip the checks.
    Verdict verdict = user.nsc == 0 && source.checkable ? Checks(&context, store, path, source) : Verdict::kDeliver;
    // A message that waits for an answer stays where it is.
    if (verdict == Verdict::kWait) return;
    refused = verdict == Verdict::kRefused;
  }
  if (!refused && smtp.m_pDllCheckSpamAfter) Settle();
  if (refused || PlugIn(smtp.m_pDllCheckSpamAfter, path, "DllCheckSpamAfter")) {
    zrnotice::Drop(path);
    zrreceipt::Drop(path);
    return;
  }

  bool kept = false;
  bool ruled = UserActions(user, path, &mailbox, &kept);
  if (kept) return;
  std::string target;
  Hold();
  if (!store.Enter(path, inbox, ZRMailStore::How::kMove, &target, false)) {
    if (!ruled) zrsmtp::LogMoveFailure("MOV: ", path, inbox + "/" + ZRFindFileName(path.c_str()));
    // A copy the user's rule took elsewhere was not delivered here.
    if (!zr::sys::FileExists(path)) zrreceipt::Drop(path);
    return;
  }
  if (zr::sys::FileExists(zrnotice::NotePath(path))) {
    Settle(true);  // the message is on disk before its notice is composed
    zrnotice::Send(path, target);
  }
  // The receipts a trusted client asked for, one per recipient this copy
  // delivered to, once the message is on disk there (only the dispatcher
  // notes them, beside its copies in Mails).
  if (m_bFromMails && zr::sys::FileExists(zrreceipt::NotePath(path))) {
    Settle(true);
    zrreceipt::Deliver(path, target);
  }
  AfterDelivery(&context, user, target, mailbox);
}

std::string ZRSmtpMover::AuthenticatedUser(const char* path) {
  std::string text;
  if (!path || !zr::sys::ReadSmallFile(path, text, kHeaderLimit)) return {};
  return AuthenticatedUserOf(text);
}

std::string ZRSmtpMover::AuthenticatedUserOf(std::string_view text) {
  static const char kField[] = "X-Ova-Smtp-Auth:";
  static const char kWords[] = "Authenticated As ";
  std::string user;
  int found = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the main header
    if (line.size() < sizeof kField - 1 || strncasecmp(line.data(), kField, sizeof kField - 1) != 0) continue;
    ++found;
    std::string_view value = line.substr(sizeof kField - 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    if (value.size() < sizeof kWords - 1 || strncasecmp(value.data(), kWords, sizeof kWords - 1) != 0) return {};
    value.remove_prefix(sizeof kWords - 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    user.assign(value.data(), value.size());
  }
  // A name with a control character (a bare CR left inside the line, a NUL) names nobody.
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f) return {};
  return found == 1 ? user : std::string();
}

bool ZRSmtpMover::ExecutionAllowed(const std::string& user) {
  if (user.empty()) return false;
  const std::string& list = Smtp().m_ExecutionAllowedUsers;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsItemSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsItemSeparator(list[i])) ++i;
    if (i > start && strncasecmp(list.c_str() + start, user.c_str(), i - start) == 0 && user.size() == i - start)
      return true;
  }
  return false;
}
