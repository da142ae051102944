// The outbound worker, phase side (see ZRSmtpMailerThread.h).
#include "ZRSmtpMailerThread.h"

#include <algorithm>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZRDirList.h"
#include "ZREmail.h"
#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRDispatchingRules.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRRunProcess.h"
#include "ZRScheduler.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpPass.h"
#include "ZRSmtpRtc.h"
#include "ZRSmtpSpool.h"
#include "ZRSocketConnect.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTextFile.h"
#include "ZRAppendFile.h"
#include "ZRRtlFile.h"
#include "ZRSmtpLinks.h"

#define SMT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMailerThread", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

std::mutex g_LastRunLock;
std::array<int64_t, zroutbound::kPhaseCount> g_LastRun{};
bool g_LastRunFilled = false;

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string MessagePathOf(const std::string& recipientsPath) {
  return recipientsPath.substr(0, recipientsPath.size() - 5) + ".in";
}

// How long a queued text without its recipients file stays untouched before
// it counts as left behind: far longer than any writer takes to put the
// recipients file beside it.
constexpr int64_t kOrphanQuietSeconds = 3600;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsDirectory(const zr::sys::ListedEntry& e) {
  return (e.attributes & zr::sys::kAttributeDirectory) && !(e.attributes & zr::sys::kAttributeReparsePoint);
}

// Moves one file into a folder under its own name without replacing, keeps
// its mtime, and syncs the target folder before the source name goes.
bool MoveKeepingAge(const std::string& from, const std::string& folder) {
  std::string to = folder + "/" + LastComponent(from);
  zr::sys::FileDates dates;
  bool dated = zr::sys::GetFileDates(from.c_str(), &dates);
  if (!zr::sys::MoveFileNoReplace(from, to)) return false;
  if (dated) zr::sys::SetFileWriteTime(to.c_str(), dates.written.seconds);
  // A rename a crash takes back leaves the file where it was: sent again
  // from there, never lost.
  (void)zr::sys::SyncFolder(folder);
  (void)zr::sys::SyncFolder(FolderOf(from));
  return true;
}

}  // namespace

ZRSmtpMailerThread::ZRSmtpMailerThread(int number, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number), m_Name(name && *name ? name : "Ova Application") {
  std::lock_guard<std::mutex> guard(g_LastRunLock);
  if (!g_LastRunFilled) {
    int64_t now = zr::sys::Now();
    for (int i = 0; i < zroutbound::kPhaseRetry; ++i) g_LastRun[size_t(i)] = now;
    g_LastRun[zroutbound::kPhaseRetry] = 0;
    g_LastRunFilled = true;
  }
}

ZRSmtpMailerThread::~ZRSmtpMailerThread() {
  CloseKeptConnection();
  SMT_LOG("SMT: Terminating Mailer Thread #%02d...", m_iNumber);
}

void ZRSmtpMailerThread::SetDirectory(int phase, const std::string& directory) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_iPhase = phase;
  m_Directory = directory;
}

std::string ZRSmtpMailerThread::GetDirectory() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Directory;
}

void ZRSmtpMailerThread::SetPhase(int phase) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_iPhase = phase;
}

int ZRSmtpMailerThread::GetPhase() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_iPhase;
}

void ZRSmtpMailerThread::SetActive(bool active) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bActive = active;
}

bool ZRSmtpMailerThread::GetActive() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_bActive;
}

int64_t ZRSmtpMailerThread::GetLastRetry(int phase) {
  if (phase < 0 || phase >= zroutbound::kPhaseCount) return 0;
  std::lock_guard<std::mutex> guard(g_LastRunLock);
  return g_LastRun[size_t(phase)];
}

void ZRSmtpMailerThread::SetLastRetry(int phase, int64_t time) {
  if (phase < 0 || phase >= zroutbound::kPhaseCount) return;
  std::lock_guard<std::mutex> guard(g_LastRunLock);
  g_LastRun[size_t(phase)] = time;
}

bool ZRSmtpMailerThread::PhaseDirectory(int phase, std::string* directory) {
  ZRGlobalSmtp& s = Smtp();
  const std::string* folders[] = {&s.m_DomainsDirectory,      &s.m_DomainsMail1Directory, &s.m_DomainsMail2Directory,
                                  &s.m_DomainsMail3Directory, &s.m_DomainsMail4Directory, &s.m_DomainsMail5Directory,
                                  &s.m_DomainsRetryDirectory};
  bool known = phase >= -1 && phase < zroutbound::kPhaseCount;
  int index = phase >= 0 && phase < zroutbound::kPhaseCount ? phase : zroutbound::kPhaseRetry;
  if (directory) *directory = *folders[index];
  return known;
}

bool ZRSmtpMailerThread::Stopping() const { return zrsmtp::Stopping(*this); }

void ZRSmtpMailerThread::RequestStop() {
  size_t index = size_t(m_iNumber);
  auto& events = Smtp().m_EventMailerMail;
  if (m_iNumber >= 0 && index < events.size() && events[index]) events[index]->Set("ZRSmtpMailerThread", __LINE__);
}

uint32_t ZRSmtpMailerThread::OverridableExecution() {
  ZRGlobalSmtp& s = Smtp();
  size_t index = size_t(m_iNumber);
  if (m_iNumber < 0 || index >= s.m_EventMailerMail.size() || !s.m_EventMailerMail[index]) return 0;
  ZREvent& wake = *s.m_EventMailerMail[index];
  SetActive(false);
  // A master that found this worker still starting waits on its event: it
  // need not wait out its time (holding the serialize mutex meanwhile).
  s.m_EventMailerMaster.Set("ZRSmtpMailerThread", __LINE__);
  SMT_LOG("SMT: Mailer #%02d Waiting for Work", m_iNumber);
  wake.Lock("ZRSmtpMailerThread", __LINE__);
  while (!Stopping()) {
    m_PassStart = zr::sys::Now();
    SetActive(true);
    int phase = GetPhase();
    std::string directory = GetDirectory();
    if (!directory.empty()) {
      std::string domain = LastComponent(directory);
      SMT_LOG("SMT: Mailer #%02d Started for Domain <%s>", m_iNumber, domain.c_str());
      // The folder is listed again while each look gave this worker an
      // entry to send (others may have come in meanwhile), so the
      // connection goes on serving them rather than wait for the master's
      // next pass.
      m_Seen.clear();
      m_bRelist = true;
      int left = 0;
      do {
        m_bSawNew = false;
        left = TreatDirectory(phase, directory);
      } while (m_bSawNew && !Stopping());
      m_bRelist = false;
      m_Seen.clear();
      if (left == 0) {
        zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
        if (step.Held()) ZRDeleteDirectory(directory.c_str());
      }
      CloseKeptConnection();
      SMT_LOG("SMT: Mailer #%02d Completed for Domain <%s>", m_iNumber, domain.c_str());
    }
    SetDirectory(phase, "");
    SetActive(false);
    s.m_EventMailerMaster.Set("ZRSmtpMailerThread", __LINE__);
    if (m_bPassWhenDone.exchange(false)) s.m_EventMailer.Set("ZRSmtpMailerThread", __LINE__);
    SMT_LOG("SMT: Mailer #%02d Waiting for Work", m_iNumber);
    wake.Lock("ZRSmtpMailerThread", __LINE__);
  }
  SetActive(false);
  return 0;
}

void ZRSmtpMailerThread::MonoThreadRoutine() {
  ZRGlobalSmtp& s = Smtp();
  m_PassStart = zr::sys::Now();
  for (;;) {
    ExecutionLoop();
    SMT_LOG("SML: MonoThread Mailer Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("MAILER", m_PassStart, s.m_DispatcherTimer);
    if (!zrsmtp::WaitForPass(*this, s.m_EventMailer, wait)) return;
    m_PassStart = zr::sys::Now();
  }
}

bool ZRSmtpMailerThread::ExecutionLoop() {
  ZRGlobalSmtp& s = Smtp();
  SMT_LOG("SML: MonoThread Mailer Thread Waiting...");
  zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
  if (!step.Held()) {
    SMT_LOG("SML: MonoThread Mailer Thread Locking Problems...");
    static zrsmtp::LockFailures failures;
    failures.Failed();
    return true;
  }
  SMT_LOG("SML: MonoThread Mailer Thread Starting...");
  // Each folder's steps take the mutex again (TreatDirectory); the
  // dialogues run without it.
  step.Release();
  if (s.m_UnderRtcControl != 0 && !zrsmtp::RtcUp()) {
    SMT_LOG("SMT: RTC Not Currently Active.");
  } else {
    int64_t now = zr::sys::Now();
    for (int phase = 0; phase < zroutbound::kPhaseCount && !Stopping(); ++phase) {
      if (!zroutbound::PhaseIsDue(phase, now, GetLastRetry(phase), s.m_MailerShortTimer, s.m_MailerRetryTimer))
        continue;
      SetLastRetry(phase, now);
      std::string directory;
      PhaseDirectory(phase, &directory);
      TreatDirectory(phase, directory);
    }
    CloseKeptConnection();
  }
  zrsmtp::DisconnectRtc();
  s.m_EventMover.Set("ZRSmtpMailerThread", __LINE__);
  SMT_LOG("SML: MonoThread Mailer Thread Ending...");
  return true;
}

bool ZRSmtpMailerThread::SendFailureNotice(const std::string& recipientsPath, ZREmail& mail) {
  std::string messagePath = MessagePathOf(recipientsPath);
  if (ZREmail::CheckEmail(messagePath.c_str())) return true;  // an automatic message gets no answer
  mail.SetUsingMailMsg(recipientsPath.c_str(), true);
  // A null sender ("<" alone) is never answered.
  if (!*mail.GetEmail()) return true;
  mail.SetNotice();
  mail.SetSubject("Unable to Send the Mail");
  mail.SetTemplate(Smtp().m_MailErrorTemplate.c_str());
  mail.SetAttach(messagePath.c_str());
  return mail.SendEmail(false, false, nullptr);
}

bool ZRSmtpMailerThread::DeletePair(const std::string& recipientsPath, bool sync,
                                    const std::vector<std::string>* known) {
  ZRDispatchingRules::EntryLock lock(recipientsPath);
  ZRSmtpQueueEntry now;
  if (known && now.Read(recipientsPath)) {
    for (const std::string& r : now.Recipients()) {
      if (std::find(known->begin(), known->end(), r) != known->end()) continue;
      SMT_LOG("SMT: %s Got Recipients Since: Kept", recipientsPath.c_str());
      return true;
    }
  }
  bool ok = true;
  for (const std::string& path : {recipientsPath, MessagePathOf(recipientsPath)}) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      SMT_LOG("SMT: Unable to delete %s", path.c_str());
      ok = false;
    }
  }
  // A removal a crash takes back sends the message again, never loses it.
  if (sync) (void)zr::sys::SyncFolder(FolderOf(recipientsPath));
  return ok;
}

bool ZRSmtpMailerThread::JoinCutPair(int phase, const std::string& directory, const std::string& rcpt) {
  // A move cut short: N.in went ahead into the next phase; N.rcpt follows.
  std::string next;
  if (phase < 0 || phase >= zroutbound::kPhaseRetry || !PhaseDirectory(phase + 1, &next)) return false;
  std::string target = next + "/" + LastComponent(directory) + "/" + LastComponent(MessagePathOf(rcpt));
  if (!zr::sys::FileExists(target)) return false;
  MoveKeepingAge(rcpt, FolderOf(target));
  return true;
}

bool ZRSmtpMailerThread::AfterFailure(int phase, const std::string& rcpt, ZREmail& mail) {
  ZRGlobalSmtp& s = Smtp();
  zr::sys::FileDates dates;
  int64_t age = zr::sys::GetFileDates(rcpt.c_str(), &dates) ? dates.written.seconds : zr::sys::Now();
  bool expired = zr::sys::Now() > age + s.m_MailerTimeOut;
  zroutbound::FailureAction action = zroutbound::DecideFailure(phase, s.m_MailerNotifyPhase, expired);
  // A notice that could not be queued keeps the message where it is: the
  // next pass tells the sender.
  if (action.notify && !SendFailureNotice(rcpt, mail)) {
    SMT_LOG("SMT: The notice for %s could not be queued: the message is kept", rcpt.c_str());
    return true;
  }
  if (action.kind == zroutbound::FailureAction::kLeave) return true;
  // The pair leaves its folder under the mutex (another worker may be
  // emptying the next phase's folder of the domain).
  zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
  if (!step.Held()) return true;
  if (action.kind == zroutbound::FailureAction::kMove) return !MoveFilesToNextPhase(phase, rcpt);
  SMT_LOG("SMT: Deleting file %s", rcpt.c_str());
  DeletePair(rcpt);
  return false;
}

bool ZRSmtpMailerThread::ClaimPair(int phase, const std::string& directory, const std::string& rcpt, bool* stays) {
  // The pair was listed under the mutex and only this worker holds its
  // claim (TreatPair): its own files need no mutex; a move into another
  // phase's folder does.
  *stays = true;
  if (!zr::sys::FileExists(rcpt)) return false;
  // An entry of a message the dispatcher has not finished treating (one a
  // killed pass queued, before the pass that follows) waits for it.
  std::string message = MessagePathOf(rcpt);
  if (zrsmtp::QueueEntriesHeld(message.substr(message.rfind('/') + 1))) return false;
  // A rewrite a crash cut short says nothing of the server's answer: the
  // entry stays as it was.
  ZRSmtpQueueEntry::RemoveLeftOver(rcpt);
  if (zr::sys::FileExists(MessagePathOf(rcpt))) return true;
  zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
  *stays = !step.Held() || !JoinCutPair(phase, directory, rcpt);
  return false;
}

namespace {

// The queue entries the workers have in hand. Several workers may work one
// destination's folder at once (ZRSmtpMailer); each entry goes to one of
// them, from its claim until its result is written.
struct Claims {
  std::mutex lock;
  std::set<std::string> entries;
};

Claims& InHand() {
  static Claims* claims = new Claims;  // used until the last exit
  return *claims;
}

class EntryClaim {
 public:
  explicit EntryClaim(const std::string& rcpt) : m_Entry(rcpt) {
    Claims& c = InHand();
    std::lock_guard<std::mutex> guard(c.lock);
    m_bHeld = c.entries.insert(m_Entry).second;
  }
  ~EntryClaim() {
    if (!m_bHeld) return;
    Claims& c = InHand();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries.erase(m_Entry);
  }
  EntryClaim(const EntryClaim&) = delete;
  EntryClaim& operator=(const EntryClaim&) = delete;
  bool Held() const { return m_bHeld; }

 private:
  std::string m_Entry;
  bool m_bHeld = false;
};

}  // namespace

bool ZRSmtpMailerThread::TreatPair(int phase, const std::string& directory, const std::string& rcpt) {
  // Another worker on the same folder has it: its result is that worker's.
  EntryClaim claim(rcpt);
  if (!claim.Held()) return false;
  bool stays = true;
  if (!ClaimPair(phase, directory, rcpt, &stays)) return stays;
  m_bSawNew = m_bRelist;
  // The dialogues run without the mutex: the claimed pair is this worker's
  // until its result is written (AfterFailure, DeletePair).
  ZREmail mail;
  m_Outcome = Outcome::kNone;
  if (!SendMessageToServers(phase, rcpt, mail)) return AfterFailure(phase, rcpt, mail);
  if (m_Outcome == Outcome::kDelivered)
    SMT_LOG("SMT: Message %s has been sent successfully", rcpt.c_str());
  else if (m_Outcome == Outcome::kReturned)
    SMT_LOG("SMT: Message %s has been returned to its sender", rcpt.c_str());
  else
    SMT_LOG("SMT: Message %s has been dropped", rcpt.c_str());
  return false;
}

bool ZRSmtpMailerThread::WindowClosed() {
  if (ZRTableRegistry::Get<ZRScheduler>().CheckTreatment("MAILER", m_PassStart)) return false;
  SMT_LOG("SMT: Time is Over for MAILER");
  return true;
}

int ZRSmtpMailerThread::TreatDirectory(int phase, const std::string& directory) {
  int left = 0;
  // The folder's names, read under the mutex; each pair is claimed again
  // under it when its turn comes (it may have gone meanwhile).
  std::vector<std::string> folders, pairs;
  {
    zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
    if (!step.Held()) return 1;
    std::vector<zr::sys::ListedEntry> entries;
    zr::sys::ListDirectory(directory, "*.*", &entries);
    for (const auto& e : entries)
      if (!e.name.empty() && e.name[0] != '.' && IsDirectory(e)) folders.push_back(directory + "/" + e.name);
    entries.clear();
    zr::sys::ListDirectory(directory, "*.rcpt", &entries);
    for (const auto& e : entries)
      if (!e.name.empty() && e.name[0] != '.' && !IsDirectory(e)) pairs.push_back(directory + "/" + e.name);
  }
  for (const std::string& sub : folders) {
    if (TreatDirectory(phase, sub) == 0) {
      zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
      if (step.Held()) ZRDeleteDirectory(sub.c_str());
    }
    if (WindowClosed()) return left + 1;
    if (Stopping()) return 0;
  }
  for (const std::string& rcpt : pairs) {
    if (m_bRelist && !m_Seen.insert(rcpt).second) {
      // Tried in an earlier look of this worker's: left for the next pass.
      if (zr::sys::FileExists(rcpt)) ++left;
      continue;
    }
    if (TreatPair(phase, directory, rcpt)) ++left;
    if (WindowClosed()) return left + 1;
    if (Stopping()) return 0;
  }
  zrsmtp::SerializedStep step("ZRSmtpMailerThread", __LINE__);
  if (!step.Held()) return left + 1;
  return left + RemoveOrphanTexts(directory);
}

int ZRSmtpMailerThread::RemoveOrphanTexts(const std::string& directory) {
  // A copy or a recipients file a killed writer left half-made is litter:
  // its writer makes it again from its source.
  if (int removed = zr::sys::RemoveStaleCopies(directory); removed > 0)
    SMT_LOG("SMT: %d File(s) Left Half-Made in %s by a Program That Is Gone Removed", removed, directory.c_str());
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(directory, "*", &entries);
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(Lower(e.name));
  std::string domain = LastComponent(directory);
  int64_t now = zr::sys::Now();
  int kept = 0;
  for (const auto& e : entries) {
    std::string name = Lower(e.name);
    if (name.size() <= 3 || name[0] == '.' || IsDirectory(e) || name.compare(name.size() - 3, 3, ".in") != 0) continue;
    std::string rcpt = name.substr(0, name.size() - 3) + ".rcpt";
    if (names.count(rcpt)) continue;
    // Its pair may still be in the making: a writer's hidden file of the
    // recipients file beside it (the dispatcher's first lines, a copy, a
    // rewrite), or the recipients file in another phase (a move cut short
    // sends the text ahead; JoinCutPair brings the rest).
    auto hidden = names.lower_bound("." + rcpt);
    bool pairing = hidden != names.end() && hidden->compare(0, rcpt.size() + 1, "." + rcpt) == 0;
    for (int phase = 0; phase < zroutbound::kPhaseCount && !pairing; ++phase) {
      std::string folder;
      PhaseDirectory(phase, &folder);
      pairing = zr::sys::FileExists(folder + "/" + domain + "/" + e.name.substr(0, e.name.size() - 3) + ".rcpt");
    }
    if (pairing || now - e.dates.changed.seconds < kOrphanQuietSeconds) {
      ++kept;
      continue;
    }
    std::string path = directory + "/" + e.name;
    SMT_LOG("SMT: Deleting file %s: its recipients file is gone", path.c_str());
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      SMT_LOG("SMT: Unable to delete %s", path.c_str());
      ++kept;
    }
  }
  return kept;
}

bool ZRSmtpMailerThread::MoveFilesToNextPhase(int phase, const std::string& recipientsPath) {
  std::string next;
  PhaseDirectory(phase + 1, &next);
  std::string folder = next + "/" + LastComponent(FolderOf(recipientsPath));
  if (!ZRVerifyDirectory(folder.c_str())) {
    ZRCreateDirectory(folder.c_str());
    (void)zr::sys::SyncFolder(next);  // the moves below fail on their own when the folder is not there
  }
  for (const std::string& path : {MessagePathOf(recipientsPath), recipientsPath}) {
    if (!MoveKeepingAge(path, folder)) {
      SMT_LOG("SMT: Unable to Move %s", path.c_str());
      SMT_LOG("SMT:             to %s", folder.c_str());
      return false;
    }
  }
  return true;
}
