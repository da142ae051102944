// The spool pair N.in + N.rcpt (see ZRSpoolPair.h).
#include "ZRSpoolPair.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <vector>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"

namespace {

std::atomic<ZRSpoolPair::Mover> g_Mover{nullptr};

// A rename within one file system; across two (a queue folder mounted
// apart), a synced copy renamed into place before the source goes.
bool Move(const std::string& from, const std::string& to) {
  ZRSpoolPair::Mover mover = g_Mover.load();
  return mover ? mover(from, to) : zr::sys::MoveFileNoReplace(from, to);
}

std::string Join(const std::string& folder, const std::string& name) { return zr::sys::JoinPath(folder, name); }

// The machine's run as the kernel names it (hex digits of its boot id).
const std::string& BootMark() {
  static const std::string mark = [] {
    std::string id, hex;
    if (zr::sys::ReadSmallFile("/proc/sys/kernel/random/boot_id", id, 128))
      for (char c : id)
        if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 16) hex += c;
    return hex.empty() ? std::string("0") : hex;
  }();
  return mark;
}

constexpr const char* kHeldEnd = ".held";

// The hidden name a recipients file has in the queue folder between the
// folder's sync and its producer's answer: ".N.rcpt.<pid>.<boot>.held".
std::string HeldName(const std::string& visible) {
  return "." + visible + "." + std::to_string(getpid()) + "." + BootMark() + kHeldEnd;
}

// A held name's parts: the visible name, the writer and the machine's run.
bool ParseHeld(const std::string& name, std::string* visible, long* writer, std::string* boot) {
  size_t end = std::char_traits<char>::length(kHeldEnd);
  if (name.size() < 2 + end || name[0] != '.' || name.compare(name.size() - end, end, kHeldEnd) != 0) return false;
  std::string rest = name.substr(1, name.size() - 1 - end);
  size_t bootDot = rest.rfind('.');
  if (bootDot == std::string::npos || bootDot == 0) return false;
  size_t pidDot = rest.rfind('.', bootDot - 1);
  if (pidDot == std::string::npos || pidDot == 0) return false;
  std::string digits = rest.substr(pidDot + 1, bootDot - pidDot - 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *visible = rest.substr(0, pidDot);
  *writer = std::stol(digits);
  *boot = rest.substr(bootDot + 1);
  return true;
}

// Syncs files on a few threads of its own, so that a pair's two files are
// synced side by side: the caller syncs one while a helper syncs the
// other, and the pair waits for the slower instead of for both in turn.
// The helpers are started on demand (at most kHelpers) and live as long as
// the process; a job that finds no helper is synced by its caller.
class SideSyncs {
 public:
  struct Job {
    FILE* stream = nullptr;
    bool done = false;
    bool ok = false;
  };

  static SideSyncs& Get() {
    static SideSyncs* syncs = new SideSyncs;  // never destroyed: helpers may outlive static destruction
    return *syncs;
  }

  // Hands the job to a helper; false when there is none to take it.
  bool Start(Job* job) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_iIdle <= int(m_Queue.size())) {
      if (m_iHelpers >= kHelpers || !Spawn()) return false;
    }
    m_Queue.push_back(job);
    m_Work.notify_one();
    return true;
  }

  // The result of a started job, once its sync returned.
  bool Wait(Job* job) {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Done.wait(guard, [job] { return job->done; });
    return job->ok;
  }

 private:
  static constexpr int kHelpers = 16;

  bool Spawn() {
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++m_iHelpers;
    ++m_iIdle;
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
      m_Work.wait(guard, [this] { return !m_Queue.empty(); });
      Job* job = m_Queue.front();
      m_Queue.pop_front();
      --m_iIdle;
      guard.unlock();
      bool ok = zr::sys::SyncStream(job->stream);
      guard.lock();
      job->ok = ok;
      job->done = true;
      ++m_iIdle;
      m_Done.notify_all();
    }
  }

  std::mutex m_Lock;
  std::condition_variable m_Work;
  std::condition_variable m_Done;
  std::deque<Job*> m_Queue;
  int m_iHelpers = 0;
  int m_iIdle = 0;
};

// Syncs both streams (second may be null); true when every sync succeeded.
bool SyncBoth(FILE* first, FILE* second) {
  if (!second) return zr::sys::SyncStream(first);
  SideSyncs::Job job;
  job.stream = second;
  if (!SideSyncs::Get().Start(&job)) {
    bool ok = zr::sys::SyncStream(first);
    return zr::sys::SyncStream(second) && ok;
  }
  bool ok = zr::sys::SyncStream(first);
  return SideSyncs::Get().Wait(&job) && ok;
}

}  // namespace

void ZRSpoolPair::SetMover(Mover mover) { g_Mover = mover; }

ZRSpoolPair::ZRSpoolPair(std::string writeFolder, std::string queueFolder, std::string counterPath)
    : m_WriteFolder(std::move(writeFolder)),
      m_QueueFolder(std::move(queueFolder)),
      m_CounterPath(std::move(counterPath)) {}

ZRSpoolPair::~ZRSpoolPair() {
  if (m_bCreated && !m_bFinished && !m_bKept) Discard();
}

std::string ZRSpoolPair::MessagePath() const { return Join(m_WriteFolder, m_Name + ".in"); }

std::string ZRSpoolPair::RecipientsPath() const { return Join(m_WriteFolder, m_Name + m_RecipientsSuffix); }

bool ZRSpoolPair::Draw(std::string* name) const {
  char text[64];
  ZRGetUniqueNumber(text, sizeof text, m_CounterPath.empty() ? nullptr : m_CounterPath.c_str());
  *name = text;
  return !name->empty();
}

// A name is taken when either file of the pair exists in the queue folder.
bool ZRSpoolPair::Taken(const std::string& name) const {
  if (m_QueueFolder.empty()) return false;
  return zr::sys::FileExists(Join(m_QueueFolder, name + ".in")) ||
         zr::sys::FileExists(Join(m_QueueFolder, name + ".rcpt"));
}

void ZRSpoolPair::SetLogFile(std::string folder, ZRFile* log) {
  m_LogFolder = std::move(folder);
  m_pLog = log;
}

std::string ZRSpoolPair::LogPath() const { return Join(m_LogFolder, m_Name + ".log"); }

int ZRSpoolPair::OpenFiles(const char* mode) {
  if (!m_Message.FileOpen(MessagePath().c_str(), mode, false)) {
    m_iError = errno;
    return zr::sys::FileExists(MessagePath()) ? 0 : -1;
  }
  // The mark tells a later start-up that this pair still has its writer.
  if (FILE* stream = m_Message.GetStream()) zr::sys::MarkWriting(fileno(stream));
  if (m_bRecipients && !m_Recipients.FileOpen(RecipientsPath().c_str(), mode, false)) {
    m_iError = errno;
    bool taken = zr::sys::FileExists(RecipientsPath());
    m_Message.FileCloseSafe();
    unlink(MessagePath().c_str());
    return taken ? 0 : -1;
  }
  if (FILE* stream = m_bRecipients ? m_Recipients.GetStream() : nullptr) zr::sys::MarkWriting(fileno(stream));
  m_bLogOpened = false;
  if (m_pLog && !m_LogFolder.empty()) {
    if (m_pLog->FileOpen(LogPath().c_str(), "wx", false)) {
      m_bLogOpened = true;
    } else if (zr::sys::FileExists(LogPath())) {
      m_Message.FileCloseSafe();
      m_Recipients.FileCloseSafe();
      unlink(MessagePath().c_str());
      if (m_bRecipients) unlink(RecipientsPath().c_str());
      return 0;
    }
  }
  return 1;
}

bool ZRSpoolPair::Create(const char* recipientsSuffix, bool text) {
  if (m_bCreated) return false;
  m_bRecipients = recipientsSuffix != nullptr;
  m_RecipientsSuffix = recipientsSuffix ? recipientsSuffix : "";
  const char* mode = text ? "wx" : "wbx";
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::string name;
    if (!Draw(&name)) return false;
    if (Taken(name)) continue;
    m_Name = name;
    int opened = OpenFiles(mode);
    if (opened < 0) return false;
    if (opened == 0) continue;
    m_bCreated = true;
    m_QueuedName = m_Name;
    return true;
  }
  return false;
}

bool ZRSpoolPair::Finish() {
  if (!m_bCreated) return false;
  if (m_bFinished) return true;
  // Both files are synced side by side (see SideSyncs).
  bool ok = SyncBoth(m_Message.GetStream(), m_bRecipients ? m_Recipients.GetStream() : nullptr);
  if (!ok) m_iError = errno ? errno : EIO;
  // Synced and checked: the closes lose nothing.
  m_Message.FileCloseSafe();
  m_Recipients.FileCloseSafe();
  if (!ok) {
    Discard();
    return false;
  }
  m_bFinished = true;
  return true;
}

void ZRSpoolPair::Discard() {
  if (!m_bCreated) return;
  m_Message.FileCloseSafe();
  m_Recipients.FileCloseSafe();
  if (!m_bMessageMoved) unlink(MessagePath().c_str());
  if (m_bRecipients) unlink(RecipientsPath().c_str());
  m_bCreated = false;
}

void ZRSpoolPair::Keep() {
  if (!m_bCreated) return;
  m_Message.FileCloseSafe();
  m_Recipients.FileCloseSafe();
  m_bKept = true;
}

std::string ZRSpoolPair::QueuedMessagePath() const {
  return Join(m_QueueFolder.empty() ? m_WriteFolder : m_QueueFolder, m_QueuedName + ".in");
}

// Draws a number whose pair of names is free in the queue folder.
bool ZRSpoolPair::DrawFree(std::string* name) const {
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    if (!Draw(name)) return false;
    if (!Taken(*name)) return true;
  }
  return false;
}

bool ZRSpoolPair::SyncQueue() {
  if (zr::sys::SyncFolder(m_QueueFolder)) return true;
  m_iError = errno;
  m_FailedSource.clear();
  m_FailedTarget = m_QueueFolder;
  return false;
}

bool ZRSpoolPair::Queue() { return QueueMessage() && QueueRecipients(); }

bool ZRSpoolPair::QueueMessage() {
  if (m_bMessageMoved) return true;
  if (!Finish()) return false;
  if (m_QueueFolder.empty()) {
    m_bQueued = zr::sys::SyncFolder(m_WriteFolder);
    m_bMessageMoved = m_bQueued;
    return m_bQueued;
  }
  // A taken name draws a new number.
  std::string name = m_Name;
  m_FailedSource = MessagePath();
  for (int draw = 0;; ++draw) {
    m_FailedTarget = Join(m_QueueFolder, name + ".in");
    if (Move(MessagePath(), m_FailedTarget)) break;
    m_iError = errno;
    if (errno != EEXIST || draw + 1 >= kMaxDraws || !DrawFree(&name)) return false;
  }
  m_bMessageMoved = true;
  m_QueuedName = name;
  // The queue folder is synced once, after the recipients file follows: a
  // crash before that sync may keep the recipients file's name without the
  // message's (a file system without a journal writes the folder's blocks
  // in any order), and the next start moves the message after it
  // (RemoveAbandoned); nothing was answered yet.
  m_FailedSource.clear();
  m_FailedTarget.clear();
  return true;
}

bool ZRSpoolPair::QueueRecipients() {
  if (m_bQueued) return true;
  if (!m_bMessageMoved) return false;
  if (!m_bRecipients) {
    m_bQueued = SyncQueue();
    return m_bQueued;
  }
  // N.rcpt last. When its name is taken, the message moves on to a new
  // number first, so a recipients file never waits without its message.
  std::string name = m_QueuedName;
  m_FailedSource = RecipientsPath();
  for (int draw = 0;; ++draw) {
    m_FailedTarget = Join(m_QueueFolder, HeldName(name + m_RecipientsSuffix));
    errno = EEXIST;
    if (!zr::sys::FileExists(Join(m_QueueFolder, name + m_RecipientsSuffix)) &&
        Move(RecipientsPath(), m_FailedTarget))
      break;
    m_iError = errno;
    if (errno != EEXIST || draw + 1 >= kMaxDraws) return false;
    std::string next;
    if (!DrawFree(&next)) return false;
    std::string queued = Join(m_QueueFolder, name + ".in");
    if (Move(queued, Join(m_QueueFolder, next + ".in"))) {
      // The message's new name is on stable storage before its recipients
      // file takes the old one's place.
      name = next;
      if (!SyncQueue()) return false;
    } else if (errno == ENOENT) {
      // A check moved the message away: the recipients file goes alone.
      name = next;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  m_QueuedName = name;
  m_bRecipientsMoved = true;
  if (!SyncQueue()) return false;
  // Readable by the dispatcher only now, just before its producer answers:
  // a producer killed before this step answered nothing, and the next
  // start on this machine's run takes the pair back (RemoveAbandoned).
  std::string held = Join(m_QueueFolder, HeldName(name + m_RecipientsSuffix));
  m_FailedSource = held;
  m_FailedTarget = Join(m_QueueFolder, name + m_RecipientsSuffix);
  if (!zr::sys::RenameNoReplace(held, m_FailedTarget)) {
    m_iError = errno;
    return false;
  }
  m_bRecipientsShown = true;
  m_FailedSource.clear();
  m_FailedTarget.clear();
  m_bQueued = true;
  return true;
}

bool ZRSpoolPair::Withdraw() {
  if (m_bQueued) return false;
  if (!m_bCreated && !m_bMessageMoved) return true;
  bool clean = true;
  auto remove = [&clean](const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) clean = false;
  };
  if (m_bRecipientsMoved)
    remove(Join(m_QueueFolder, m_bRecipientsShown ? m_QueuedName + m_RecipientsSuffix
                                                  : HeldName(m_QueuedName + m_RecipientsSuffix)));
  if (m_bMessageMoved && !m_QueueFolder.empty()) remove(QueuedMessagePath());
  if (!m_QueueFolder.empty() && !zr::sys::SyncFolder(m_QueueFolder)) clean = false;
  m_Message.FileCloseSafe();
  m_Recipients.FileCloseSafe();
  remove(MessagePath());
  if (m_bRecipients) remove(RecipientsPath());
  m_bCreated = false;
  m_bMessageMoved = m_bRecipientsMoved = m_bRecipientsShown = false;
  return clean;
}

ZRSpoolPair::Cleared ZRSpoolPair::RemoveAbandoned(const std::string& writeFolder, const std::string& queueFolder,
                                                  int64_t minimumAge) {
  Cleared cleared;
  std::vector<std::string> names;
  zr::sys::ForEachName(writeFolder, "*", [&names](const char* name, uint32_t attributes) {
    if (*name != '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      names.emplace_back(name);
  });
  // The pairs by their number: "N.in", "N.rcpt", "N.rcpt.simulate" ...
  std::map<std::string, std::vector<std::string>> pairs;
  for (const std::string& name : names) pairs[name.substr(0, name.find('.'))].push_back(name);
  int64_t now = zr::sys::Now();
  for (const auto& [stem, files] : pairs) {
    bool abandoned = true;
    for (const std::string& name : files) {
      std::string path = Join(writeFolder, name);
      zr::sys::FileDates dates;
      bool recent = zr::sys::GetFileDates(path.c_str(), &dates) && now - dates.written.seconds < minimumAge;
      if (recent || zr::sys::BeingWritten(path)) abandoned = false;
    }
    if (!abandoned) continue;
    std::string rcpt = Join(writeFolder, stem + ".rcpt");
    std::string message = Join(writeFolder, stem + ".in");
    // A writer gone between its two moves answered nothing: the message it
    // moved ahead goes with the rest (its producer makes it again, or its
    // sender sends it again).
    bool queued = !queueFolder.empty() && zr::sys::FileExists(Join(queueFolder, stem + ".in")) &&
                  !zr::sys::FileExists(Join(queueFolder, stem + ".rcpt")) && zr::sys::FileExists(rcpt);
    // A crash before the queue folder's one sync kept the recipients
    // file's move and not the message's: both were complete (synced before
    // the first move), the message follows.
    bool followed = !queueFolder.empty() && !queued && zr::sys::FileExists(message) &&
                    zr::sys::FileExists(Join(queueFolder, stem + ".rcpt")) &&
                    !zr::sys::FileExists(Join(queueFolder, stem + ".in"));
    if (followed && Move(message, Join(queueFolder, stem + ".in"))) {
      // A completion a crash takes back is made again at the next start.
      (void)zr::sys::SyncFolder(queueFolder);
      ++cleared.completed;
      continue;
    }
    if (queued) unlink(Join(queueFolder, stem + ".in").c_str());
    for (const std::string& name : files) unlink(Join(writeFolder, name).c_str());
    ++cleared.removed;
  }
  // Recipients files held back from the queue's readers (QueueRecipients):
  // one held on this machine's run by a writer that is gone was never
  // answered, and goes with its message; after a restart of the machine
  // its answer may have gone out before the name that shows it reached
  // the disk, so it is shown.
  bool queueChanged = false;
  if (!queueFolder.empty()) {
    std::vector<std::string> held;
    zr::sys::ForEachName(queueFolder, "*", [&held](const char* name, uint32_t attributes) {
      if (*name == '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
        held.emplace_back(name);
    });
    for (const std::string& name : held) {
      std::string visible, boot;
      long writer = 0;
      if (!ParseHeld(name, &visible, &writer, &boot)) continue;
      std::string path = Join(queueFolder, name);
      if (boot == BootMark()) {
        if (writer <= 0 || writer == long(getpid()) || kill(pid_t(writer), 0) == 0 || errno != ESRCH) continue;
        std::string stem = visible.substr(0, visible.find('.'));
        unlink(Join(queueFolder, stem + ".in").c_str());
        unlink(path.c_str());
        ++cleared.removed;
      } else if (zr::sys::RenameNoReplace(path, Join(queueFolder, visible))) {
        ++cleared.completed;
      } else {
        continue;
      }
      queueChanged = true;
    }
  }
  // Removals a crash takes back are made again at the next start.
  if (queueChanged) (void)zr::sys::SyncFolder(queueFolder);
  if (cleared.completed + cleared.removed > 0) (void)zr::sys::SyncFolder(writeFolder);
  return cleared;
}
