// One remote-retrieval worker and its account sessions (see ZRThreadRetr.h).
#include "ZRThreadRetr.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cctype>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <set>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRDirList.h"
#include "ZRDispatchingRules.h"
#include "ZRExecuteCommand.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRMailboxLock.h"
#include "ZRNetSys.h"
#include "ZRPlainTables.h"
#include "ZRPop3Answers.h"
#include "ZRPop3Uid.h"
#include "ZRRtlCounter.h"
#include "ZRScheduler.h"
#include "ZRShare.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpPass.h"
#include "ZRSmtpRtc.h"
#include "ZRSmtpSpool.h"
#include "ZRSocketConnect.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRUserTables.h"

namespace {

constexpr const char* kWhere = "ZRThreadRetr";
constexpr const char* kCollectorVersion = "4.9.07.020";
// How often a wait for a silent server looks whether a change wants the
// mailbox: well inside the change's own wait (ZRSmtpMailboxChange).
constexpr int kWantedLookMs = 250;
constexpr int32_t kIpTable = 8;
// Attempts at a free spool name before a download gives up.
constexpr int kNameAttempts = 100;
// Pieces of one over-long reply line read before the rest is dropped.
constexpr int kReplyPieces = 64;
// UIDL lines read beyond the STAT count before the listing counts as broken.
constexpr int64_t kUidlSlack = 100000;
// Reply lines of one IMAP command read at most.
constexpr int64_t kImapLines = 10'000'000;

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

#define TRT_LOG(...) WriteLogDll(__FILE__, __LINE__, kWhere, __VA_ARGS__)

// A mailbox name of the account table as one folder below the spool roots.
bool IsSafeMailbox(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 255) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

void AddToCounter(int32_t id, int32_t n) { ZRShareSetCounter(id, ZRShareGetCounter(id) + n); }

std::string Unique() {
  char number[64] = {};
  ZRGetUniqueNumber(number, sizeof number, Smtp().m_CountFilename.c_str());
  return number;
}

// The accounts whose sessions run now, in the whole program: the key of an
// account (its host without case, port and user) is held from connect to
// close, so two workers, or two rows naming one account, never collect
// one maildrop at once.
std::mutex g_accountsLock;
std::set<std::string> g_accountsInSession;

std::string AccountKey(const ZRThreadRetr::Account& a) {
  std::string host = a.host;
  for (char& c : host) c = char(tolower(static_cast<unsigned char>(c)));
  return host + '\n' + std::to_string(a.port) + '\n' + a.user;
}

class AccountLock {
 public:
  explicit AccountLock(const ZRThreadRetr::Account& account) : m_Key(AccountKey(account)) {
    std::lock_guard<std::mutex> lock(g_accountsLock);
    m_bHeld = g_accountsInSession.insert(m_Key).second;
  }
  ~AccountLock() {
    if (!m_bHeld) return;
    std::lock_guard<std::mutex> lock(g_accountsLock);
    g_accountsInSession.erase(m_Key);
  }
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;
  bool Held() const { return m_bHeld; }

 private:
  std::string m_Key;
  bool m_bHeld = false;
};

bool SameAccount(const ZRThreadRetr::Account& a, const ZRThreadRetr::Account& b) {
  return a.port == b.port && a.user == b.user && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 &&
         strcasecmp(a.mailbox.c_str(), b.mailbox.c_str()) == 0;
}

std::string DateText() {
  time_t now = time_t(zr::sys::Now());
  struct tm local {};
  localtime_r(&now, &local);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

}  // namespace

// The connection, transcript and last reply of one account session.
struct ZRThreadRetr::Session {
  ZRSocketConnect socket;
  FILE* transcript = nullptr;
  std::string transcriptPath;
  std::vector<char> buffer = std::vector<char>(kLineSize);
  std::string reply;
  const Account* account = nullptr;
  ZRMailboxLock::Use* mailbox = nullptr;  // the account's mailbox, held while its folders are written

  void Write(std::string_view line) const {
    if (!transcript) return;
    fwrite(line.data(), 1, line.size(), transcript);
    fputc('\n', transcript);
  }
  // One read into the buffer; the length, 0 or below when it failed. While
  // the server is silent, a rename or delete that waits for the mailbox is
  // looked for every kWantedLookMs: the read then fails at once (the
  // session ends without its QUIT, so the server keeps what this session
  // did not record), and the change never waits for a network time-out.
  int Read() {
    ZRStreamInSocket* input = socket.GetInputStream();
    int64_t end = zr::sys::MonotonicMs() + int64_t(std::max(1, Smtp().m_SmtpTimeOutRetrRecv)) * 1000;
    while (mailbox && input && input->PendingInput() == 0 && zr::sys::MonotonicMs() < end) {
      zr::sys::SocketWait wait;
      wait.socket = socket.GetConnectSocket();
      wait.wantRead = true;
      if (zr::sys::WaitForSockets(&wait, 1, kWantedLookMs) != 0) break;
      if (mailbox->Wanted()) {
        reply = "the mailbox is wanted by a change";
        return -1;
      }
    }
    return socket.ReadLine(buffer.data(), int(buffer.size()));
  }
  bool Complete() const { return socket.GetInputStream() && socket.GetInputStream()->LastLineComplete(); }
};

ZRThreadRetr::ZRThreadRetr(int number, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number), m_Name(name && *name ? name : "Ova Application") {}

ZRThreadRetr::~ZRThreadRetr() { TRT_LOG("TRT: Terminating Pop3 Retriever Thread #%02d...", m_iNumber); }

void ZRThreadRetr::SetWorkOrder(WorkOrder order) {
  std::lock_guard<std::mutex> lock(m_Guard);
  m_Order = std::move(order);
  m_bOrdered = true;
}

std::string ZRThreadRetr::GetPop3Host() {
  std::lock_guard<std::mutex> lock(m_Guard);
  return m_Order.host + ":" + std::to_string(m_Order.port);
}

void ZRThreadRetr::SetActive(bool active) {
  std::lock_guard<std::mutex> lock(m_Guard);
  m_bActive = active;
}

bool ZRThreadRetr::GetActive() {
  std::lock_guard<std::mutex> lock(m_Guard);
  return m_bActive;
}

void ZRThreadRetr::RequestStop() {
  // A session blocked on the server ends at once.
  std::lock_guard<std::mutex> lock(m_SocketGuard);
  if (m_pSocket && m_pSocket->GetConnectSocket() >= 0) shutdown(m_pSocket->GetConnectSocket(), SHUT_RDWR);
  ZRGlobalSmtp& smtp = Smtp();
  if (m_iNumber >= 0 && size_t(m_iNumber) < smtp.m_EventRetrieverMail.size())
    smtp.m_EventRetrieverMail[size_t(m_iNumber)]->Set(kWhere, __LINE__);
}

int ZRThreadRetr::ClearAbandonedDownloads() {
  // A download is marked the moment after its creation: a second is ample.
  constexpr int64_t kQuietSeconds = 1;
  std::string root = zrsmtp::SettingPath(Smtp().m_Pop3RetrieverDirectory);
  std::vector<std::string> folders;
  zr::sys::ForEachName(root, "*", [&](const char* name, uint32_t attributes) {
    if (*name != '.' && (attributes & zr::sys::kAttributeDirectory) && !(attributes & zr::sys::kAttributeReparsePoint))
      folders.push_back(root + "/" + name);
  });
  int64_t now = zr::sys::Now();
  int removed = 0;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    zr::sys::ForEachName(folder, "*.in", [&](const char* name, uint32_t attributes) {
      if (*name != '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
        names.emplace_back(name);
    });
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      zr::sys::FileDates dates;
      if (!zr::sys::GetFileDates(path.c_str(), &dates) || now - dates.written.seconds < kQuietSeconds) continue;
      if (zr::sys::BeingWritten(path) || unlink(path.c_str()) != 0) continue;
      ++removed;
    }
  }
  if (removed > 0)
    TRT_LOG("TRT: %d Download(s) Left in %s by a Program That Is Gone Removed", removed, root.c_str());
  return removed;
}

std::vector<ZRThreadRetr::Account> ZRThreadRetr::Accounts() {
  std::vector<Account> accounts;
  uint64_t generation = ZRUserTables::FreshView();
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRLocalUsersRetr>().VisitRows(&context, [&](const ZRGenericItem& row) {
    Account a;
    a.mailbox = row.Get(0);
    a.keep = row.GetInt(1) != 0;
    a.host = row.Get(2);
    a.port = row.GetInt(3);
    a.user = row.Get(4);
    a.password = row.Get(5);
    a.implicitTls = row.GetInt(6) != 0;
    a.stls = row.GetInt(7) != 0;
    a.limit = row.GetInt(8);
    if (a.port <= 0) a.port = a.implicitTls ? 995 : 110;
    a.generation = generation;
    accounts.push_back(std::move(a));
    return true;
  });
  MarkOldListOwners(&accounts);
  return accounts;
}

void ZRThreadRetr::MarkOldListOwners(std::vector<Account>* accounts) {
  auto standard = [](const Account& a) { return a.port == (a.implicitTls ? 995 : 110); };
  auto sameOldList = [](const Account& a, const Account& b) {
    return a.user == b.user && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 &&
           strcasecmp(a.mailbox.c_str(), b.mailbox.c_str()) == 0;
  };
  auto samePortList = [](const Account& a, const Account& b) {
    return a.port == b.port && zrretr::FileNamePart(a.user) == zrretr::FileNamePart(b.user) &&
           strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && strcasecmp(a.mailbox.c_str(), b.mailbox.c_str()) == 0;
  };
  for (Account& a : *accounts) a.takesOldList = a.takesPortList = false;
  for (size_t i = 0; i < accounts->size(); ++i) {
    Account& a = (*accounts)[i];
    bool oldOwned = false, portOwned = false;
    for (size_t j = 0; j < i; ++j) {
      oldOwned = oldOwned || sameOldList((*accounts)[j], a);
      portOwned = portOwned || samePortList((*accounts)[j], a);
    }
    // Each group's owner is chosen at its first row.
    if (!portOwned) a.takesPortList = true;
    if (oldOwned) continue;
    size_t owner = i;
    for (size_t j = i; j < accounts->size(); ++j) {
      if (sameOldList((*accounts)[j], a) && standard((*accounts)[j])) {
        owner = j;
        break;
      }
    }
    (*accounts)[owner].takesOldList = true;
  }
}

std::vector<ZRThreadRetr::WorkOrder> ZRThreadRetr::WorkOrders(const std::vector<Account>& accounts) {
  std::vector<WorkOrder> orders;
  for (const Account& account : accounts) {
    if (account.host.empty()) continue;
    auto order = std::find_if(orders.begin(), orders.end(), [&](const WorkOrder& o) {
      return o.port == account.port && strcasecmp(o.host.c_str(), account.host.c_str()) == 0;
    });
    if (order == orders.end()) {
      orders.push_back({account.host, account.port, {}});
      order = orders.end() - 1;
    }
    bool repeated = std::any_of(order->accounts.begin(), order->accounts.end(),
                                [&](const Account& a) { return SameAccount(a, account); });
    if (!repeated) order->accounts.push_back(account);
  }
  return orders;
}

// --- the worker's rhythm ---------------------------------------------------------------

uint32_t ZRThreadRetr::OverridableExecution() {
  ZRGlobalSmtp& smtp = Smtp();
  ZREvent* wake = size_t(m_iNumber) < smtp.m_EventRetrieverMail.size()
                      ? smtp.m_EventRetrieverMail[size_t(m_iNumber)].get()
                      : nullptr;
  if (!wake) return 0;
  SetActive(false);
  smtp.m_EventRetrieverMaster.Set(kWhere, __LINE__);  // a master waiting for a free worker takes this one
  TRT_LOG("TRT: Retriever #%02d Sleeping", m_iNumber);
  for (;;) {
    wake->Lock(kWhere, __LINE__, 5000);
    if (zrsmtp::Stopping(*this)) return 0;
    WorkOrder order;
    {
      std::lock_guard<std::mutex> lock(m_Guard);
      if (!m_bOrdered) continue;
      order = m_Order;
    }
    m_iPassStart = zr::sys::Now();
    TRT_LOG("TRT: Retriever #%02d Host <%s:%d> Started", m_iNumber, order.host.c_str(), order.port);
    RunWorkOrder(order, m_iPassStart);
    TRT_LOG("TRT: Retriever #%02d Host <%s:%d> Completed in %d second(s)", m_iNumber, order.host.c_str(), order.port,
            int(zr::sys::Now() - m_iPassStart));
    {
      std::lock_guard<std::mutex> lock(m_Guard);
      m_bOrdered = false;
      m_bActive = false;
    }
    smtp.m_EventRetrieverMaster.Set(kWhere, __LINE__);
    TRT_LOG("TRT: Retriever #%02d Sleeping", m_iNumber);
  }
}

void ZRThreadRetr::RunWorkOrder(const WorkOrder& order, int64_t passStart) {
  ZRScheduler& scheduler = ZRTableRegistry::Get<ZRScheduler>();
  ZRGlobalSmtp& smtp = Smtp();
  for (const Account& account : order.accounts) {
    if (zrsmtp::Stopping(*this)) return;
    int64_t start = zr::sys::Now();
    TRT_LOG("TRT: Retriever #%02d User <%s> Started", m_iNumber, account.user.c_str());
    int32_t slot = ZRShareSetIp(kIpTable, order.host.c_str());
    int collected = ReadExternal(account);
    TRT_LOG("TRT: Retriever #%02d User <%s> Completed in %d second(s)", m_iNumber, account.user.c_str(),
            int(zr::sys::Now() - start));
    if (slot >= 0) ZRShareResetIp(kIpTable, slot);
    // Delivered now, not after the slowest provider of the pass.
    if (collected > 0) smtp.m_EventMover.Set(kWhere, __LINE__);
    if (!scheduler.CheckTreatment("RETRIEVER", passStart)) {
      TRT_LOG("TRT: Time is Over for RETRIEVER");
      return;
    }
  }
}

void ZRThreadRetr::MonoThreadRoutine() {
  ZRGlobalSmtp& smtp = Smtp();
  if (smtp.m_SleepBeforePop3Retriever > 0 &&
      !zrsmtp::WaitForPass(*this, smtp.m_EventRetriever, smtp.m_SleepBeforePop3Retriever))
    return;
  for (;;) {
    m_iPassStart = zr::sys::Now();
    ExecutionLoop();
    TRT_LOG("TRT: Pop3 Retriever Mono Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("RETRIEVER", m_iPassStart, smtp.m_Pop3Timer);
    if (!zrsmtp::WaitForPass(*this, smtp.m_EventRetriever, wait)) return;
  }
}

bool ZRThreadRetr::ExecutionLoop() {
  ZRGlobalSmtp& smtp = Smtp();
  TRT_LOG("TRT: Pop3 Retriever Mono Thread Waiting...");
  // The tables (and the data server, where they live there) are asked
  // before the mutex: no pass waits behind them.
  ZRGlobalSmtp::ReLoadIfEvent();
  std::vector<WorkOrder> orders = WorkOrders(Accounts());
  zrsmtp::SerializedStep step(kWhere, __LINE__);
  TRT_LOG("TRT: Pop3 Retriever Mono Thread Starting...");
  if (!step.Held()) {
    TRT_LOG("TRT: Pop3 Retriever Mono Thread Locking Problems...");
    if (++m_iLockFailures >= smtp.m_RestartProgramOnLockError && smtp.m_RestartProgramOnLockError > 0) {
      m_iLockFailures = 0;
      ZRThread::RestartProgram();
    }
    return true;
  }
  // The sessions touch nothing the other passes use: the mover may take
  // what they collect while they run. An RTC line stays up for the whole
  // pass (RtcUse), not through the mutex.
  step.Release();
  zrsmtp::RtcUse line;
  zrsmtp::ConnectRtc();
  // The mono pass checks no scheduler window between rows.
  for (const WorkOrder& order : orders) {
    for (const Account& account : order.accounts) {
      if (zrsmtp::Stopping(*this)) break;
      int32_t slot = ZRShareSetIp(kIpTable, account.host.c_str());
      int collected = ReadExternal(account);
      if (slot >= 0) ZRShareResetIp(kIpTable, slot);
      if (collected > 0) smtp.m_EventMover.Set(kWhere, __LINE__);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  smtp.m_EventMover.Set(kWhere, __LINE__);
  smtp.m_EventMailer.Set(kWhere, __LINE__);
  TRT_LOG("TRT: Pop3 Retriever Mono Thread Ending...");
  m_iLockFailures = 0;
  return true;
}

// --- one account -----------------------------------------------------------------------

void ZRThreadRetr::WriteW3C(const char* method, const char* status, const char* text1, const char* text2,
                            const char* text3) {
  m_W3C.m_pMethod = method;
  zrsmtp::CopyText(m_W3C.m_szStatus, sizeof m_W3C.m_szStatus, status);
  m_W3C.m_pText1 = text1;
  m_W3C.m_pText2 = text2;
  m_W3C.m_pText3 = text3;
  if (Smtp().m_SmtpW3CLogEnabled != 0) WriteW3CDll("RETR", __FILE__, __LINE__, &m_W3C, false);
  std::string user = m_W3C.m_szUser;
  ResetW3CDll(&m_W3C);
  zrsmtp::CopyText(m_W3C.m_szUser, sizeof m_W3C.m_szUser, user);
}

void ZRThreadRetr::Fail(Session& s, const char* method, const char* what, const Account& account) {
  WriteLogDll(__FILE__, __LINE__, kWhere, "%s <%s> User: %s/%s", what, s.reply.c_str(), account.user.c_str(),
              account.host.c_str());
  WriteW3C(method, "500", s.reply.c_str());
}

int ZRThreadRetr::ReadExternal(const Account& account) {
  if (account.mailbox.empty() || account.host.empty() || account.user.empty()) return 0;
  TRT_LOG("TRT: Retrieve <%s> From %s:%d (User %s, Keep %d, SSL %d, TLS %d, Limit %d)", account.mailbox.c_str(),
          account.host.c_str(), account.port, account.user.c_str(), int(account.keep), int(account.implicitTls),
          int(account.stls), int(account.limit));
  if (!IsSafeMailbox(account.mailbox)) {
    TRT_LOG("TRT: Mailbox <%s> is not a Folder Name - Account Skipped", account.mailbox.c_str());
    return 0;
  }
  AccountLock held(account);
  if (!held.Held()) {
    TRT_LOG("TRT: Account %s/%s:%d is being Collected - Skipped", account.user.c_str(), account.host.c_str(),
            account.port);
    return 0;
  }
  // Nothing is written under a name that is changing, or that changed since
  // the row was read.
  ZRMailboxLock::Use mailbox(account.mailbox, account.generation);
  if (!mailbox.Held()) {
    TRT_LOG(mailbox.GetState() == ZRMailboxLock::Use::State::kChanged
                ? "TRT: Mailbox <%s> Changed Since The Pass Began - Account Skipped"
                : "TRT: Mailbox <%s> is being Changed - Account Skipped",
            account.mailbox.c_str());
    return 0;
  }
  ZRGlobalSmtp& smtp = Smtp();
  ResetW3CDll(&m_W3C);
  m_W3C = ZRW3CRecord{};
  zrsmtp::CopyText(m_W3C.m_szServerAddress, sizeof m_W3C.m_szServerAddress, account.host);
  m_W3C.m_iServerPort = account.port;
  if (account.implicitTls) zrsmtp::CopyText(m_W3C.m_szSsl, sizeof m_W3C.m_szSsl, "SSL");
  if (account.stls) zrsmtp::CopyText(m_W3C.m_szTls, sizeof m_W3C.m_szTls, "TLS");
  zrsmtp::CopyText(m_W3C.m_szUser, sizeof m_W3C.m_szUser, account.user);

  Session s;
  s.account = &account;
  s.mailbox = &mailbox;
  if (!s.socket.Connect(account.port, account.host.c_str(), account.implicitTls, smtp.m_SmtpTimeOutRetrRecv,
                        smtp.m_SmtpTimeOutRetrSend, ZRSocket::kRestrictNone, true)) {
    TRT_LOG("TRT: Unable to Connect Host %s:%d", account.host.c_str(), account.port);
    return 0;
  }
  if (smtp.m_StrictCrlfOnRetr != 0) s.socket.SetInpDelimiters("\r\n");
  {
    std::lock_guard<std::mutex> lock(m_SocketGuard);
    m_pSocket = &s.socket;
  }
  if (smtp.m_MailDebugEnable != 0) {
    char number[64] = {};
    ZRGetUniqueNumberNS(number, sizeof number);
    s.transcriptPath = zrsmtp::SettingPath(smtp.m_Pop3LogDirectory) + "/RETR" + number + ".log";
    int fd = open(s.transcriptPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    s.transcript = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!s.transcript) {
      if (fd >= 0) close(fd);
      TRT_LOG("TRT: Error Opening Output File %s", s.transcriptPath.c_str());
    }
  }
  bool keepTranscript = true;
  int collected = 0;
  if (!ReadReply(s)) {
    TRT_LOG("TRT: No Announce Error <%s>", s.reply.c_str());
  } else if (s.reply.compare(0, 3, "+OK") == 0) {
    collected = ReadPop3(s, account);
    keepTranscript = smtp.m_MailDebugEnableRetr != 0;
  } else if (s.reply.compare(0, 4, "* OK") == 0) {
    ReadImap(s, account);
    keepTranscript = smtp.m_MailDebugEnableRetr != 0;
  } else {
    TRT_LOG("TRT: Unknown Announce <%s> From %s:%d", s.reply.c_str(), account.host.c_str(), account.port);
  }
  if (s.transcript) {
    fclose(s.transcript);
    if (!keepTranscript) unlink(s.transcriptPath.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(m_SocketGuard);
    m_pSocket = nullptr;
  }
  s.socket.CloseSocketConnect();
  return collected;
}

bool ZRThreadRetr::ReadReply(Session& s) {
  s.reply.clear();
  int n = s.Read();
  if (n <= 0) return false;
  s.reply = std::string(zrretr::StripLineEnd(std::string_view(s.buffer.data(), size_t(n))));
  s.Write(s.reply);
  // The rest of an over-long reply line is read and dropped.
  for (int piece = 0; !s.Complete() && piece < kReplyPieces; ++piece)
    if (s.Read() <= 0) return false;
  return s.Complete();
}

bool ZRThreadRetr::Command(Session& s, const std::string& command, const char* shown) {
  s.Write(shown ? std::string_view(shown) : std::string_view(command));
  if (s.socket.WriteLine((command + "\r\n").c_str()) < 0) {
    s.reply = "(write failed)";
    return false;
  }
  return ReadReply(s);
}

// --- the POP3 collection -----------------------------------------------------------------

int ZRThreadRetr::ReadPop3(Session& s, const Account& account) {
  if (account.mailbox.empty() || account.host.empty() || account.user.empty()) return 0;
  int32_t n = 0;
  if (!Pop3Secure(s, account) || !Pop3Login(s, account) || !Pop3Count(s, account, &n)) return 0;
  UidList list;
  if (!Pop3ReadUidList(s, account, n, &list)) return 0;
  AddToCounter(ZR_SHARE_RETR_TRIED, n);
  // What an earlier session stored and could not hand on (killed before
  // its list was written, or before the message left): recorded, then on
  // to Pop3External, before anything is collected or deleted.
  std::string storedFolder = ZRPop3Uid::StoredFolder(list.path);
  if (!HandOnStored(storedFolder, account, list.use ? &list.rows : nullptr, [this, &list] { return SaveUidList(list); }))
    return 0;
  Pop3Collection got;
  if (!Pop3Collect(s, account, n, storedFolder, &list, &got)) return got.collected;
  Pop3Finish(s, account, n, list, got);
  return got.collected;
}

// STLS. A refusal with "TLS" 1 ends the session: the password never goes
// out in the clear.
bool ZRThreadRetr::Pop3Secure(Session& s, const Account& account) {
  if (!account.stls || s.socket.GetSSL() || s.socket.GetTLS()) return true;
  s.Write("STLS");
  FILE* transcript = s.transcript;
  s.transcript = nullptr;  // the STLS reply stays out of the transcript
  bool read = Command(s, "STLS");
  s.transcript = transcript;
  if (!read || !zrretr::IsPositive(s.reply)) {
    Fail(s, "STLS", "TRT: STLS Error", account);
    return false;
  }
  TRT_LOG("TRT: Switching to TLS");
  if (!s.socket.SwitchToTLS(true)) {
    s.reply = "TLS handshake failed";
    Fail(s, "STLS", "TRT: STLS Error", account);
    return false;
  }
  zrsmtp::CopyText(m_W3C.m_szTls, sizeof m_W3C.m_szTls, "TLS");
  WriteW3C("TLS/SSL", "100");
  return true;
}

bool ZRThreadRetr::Pop3Login(Session& s, const Account& account) {
  if (!Command(s, "USER " + account.user) || !zrretr::IsPositive(s.reply)) {
    Fail(s, "USER", "TRT: POP3 USER Error", account);
    return false;
  }
  if (!Command(s, "PASS " + account.password, "PASS ****") || !zrretr::IsPositive(s.reply)) {
    Fail(s, "PASS", "TRT: POP3 PASS Error", account);
    return false;
  }
  return true;
}

bool ZRThreadRetr::Pop3Count(Session& s, const Account& account, int32_t* n) {
  if (!Command(s, "STAT") || !zrretr::ParseStat(s.reply, n)) {
    Fail(s, "STAT", "TRT: POP3 STAT Error", account);
    return false;
  }
  TRT_LOG("TRT: On Host %s:%d - %d Messages for %s", account.host.c_str(), account.port, int(*n),
          account.user.c_str());
  return true;
}

bool ZRThreadRetr::Pop3ReadUidList(Session& s, const Account& account, int32_t n, UidList* list) {
  ZRGlobalSmtp& smtp = Smtp();
  std::string retriever = zrsmtp::SettingPath(smtp.m_Pop3RetrieverDirectory);
  list->path = ZRPop3Uid::FilePath(retriever, account.mailbox, account.host, account.port, account.user);
  list->use = smtp.m_MaintainPop3UidList != 0;
  if (!list->use) return true;
  zr::sys::MakeSharedFolder(retriever + "/" + account.mailbox);
  // The lists kept under earlier names, newest first: the first one there
  // becomes the account's (when it has none yet).
  std::vector<std::string> earlier;
  if (account.takesPortList)
    earlier.push_back(ZRPop3Uid::PortFilePath(retriever, account.mailbox, account.host, account.port, account.user));
  if (account.takesOldList)
    earlier.push_back(ZRPop3Uid::OldFilePath(retriever, account.mailbox, account.host, account.user));
  // A name the file system cannot hold (a very long login) is said as
  // such: the account collects nothing until its row changes.
  if (!zrretr::NameFits(list->path) || !zrretr::NameFits(ZRPop3Uid::StoredFolder(list->path))) {
    TRT_LOG("TRT: UID List of User %s on %s:%d Not Kept: name too long (%s)", account.user.c_str(),
            account.host.c_str(), account.port, list->path.c_str());
    return false;
  }
  for (const std::string& oldPath : earlier) {
    bool taken = false;
    if (!list->table.TakeOver(oldPath, list->path, &taken)) {
      TRT_LOG(errno == ENAMETOOLONG ? "TRT: Unable to Take Over UID List %s: name too long"
                                    : "TRT: Unable to Take Over UID List %s",
              oldPath.c_str());
      return false;
    }
    if (taken) {
      TRT_LOG("TRT: UID List %s Taken Over as %s", oldPath.c_str(), list->path.c_str());
      break;
    }
  }
  std::vector<ZRPop3Uid::Row> previous;
  if (!list->table.ReadList(list->path, &previous)) {
    TRT_LOG("TRT: Unable to Read UID List %s", list->path.c_str());
    return false;
  }
  if (!Command(s, "UIDL")) {
    Fail(s, "UIDL", "TRT: POP3 UIDL Error", account);
    return false;
  }
  if (!zrretr::IsPositive(s.reply)) {
    // Without a listing every message is collected; the old list stays.
    Fail(s, "UIDL", "TRT: POP3 UIDL Error", account);
    list->use = false;
    return true;
  }
  bool lineStart = true;
  // A listing longer than the maildrop by far is no listing.
  int64_t lineLimit = int64_t(n) + kUidlSlack;
  for (int64_t lines = 0;; ++lines) {
    int got = s.Read();
    if (got <= 0 || lines > lineLimit) {
      if (got > 0) s.reply = "listing too long";
      Fail(s, "UIDL", "TRT: POP3 UIDL Error", account);
      return false;
    }
    std::string_view line(s.buffer.data(), size_t(got));
    bool complete = s.Complete();
    s.Write(zrretr::StripLineEnd(line));
    bool wasStart = lineStart;
    lineStart = complete;
    if (!wasStart) continue;
    if (complete && zrretr::StripLineEnd(line) == ".") break;
    ZRPop3Uid::Row row;
    if (zrretr::ParseUidlLine(line, &row.number, &row.reference)) {
      row.done = "0";
      list->rows.push_back(std::move(row));
    }
  }
  ZRPop3Uid::Adopt(previous, &list->rows);
  return true;
}

// The list on disk always covers every collected message.
bool ZRThreadRetr::SaveUidList(UidList& list) {
  if (!list.use) return true;
  if (list.table.WriteList(list.path, list.rows)) return true;
  TRT_LOG("TRT: Unable to Write UID List %s", list.path.c_str());
  return false;
}

bool ZRThreadRetr::Pop3Collect(Session& s, const Account& account, int32_t n, const std::string& storedFolder,
                               UidList* list, Pop3Collection* got) {
  ZRGlobalSmtp& smtp = Smtp();
  int32_t handled = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (account.limit > 0 && handled >= account.limit) break;
    if (smtp.m_MaximumGlobalRetrieval > 0 && handled >= smtp.m_MaximumGlobalRetrieval) break;
    if (zrsmtp::Stopping(*this)) {
      (void)SaveUidList(*list);  // a failed save is logged; the next session collects again, nothing is lost
      return false;
    }
    // A rename or delete of the mailbox waits: the session ends as a limit
    // ends it, with what is stored so far.
    if (s.mailbox && s.mailbox->Wanted()) {
      TRT_LOG("TRT: Mailbox <%s> is Wanted by a Change - Collection of %s Ends Here", account.mailbox.c_str(),
              account.user.c_str());
      break;
    }
    ZRPop3Uid::Row* row = nullptr;
    if (list->use) {
      row = ZRPop3Uid::Find(&list->rows, i);
      if (row && ZRPop3Uid::IsDone(*row)) {
        if (!account.keep)
          TRT_LOG("TRT: Already Retrieved <%s> in UID List (User:'%s', Host:'%s')", row->reference.c_str(),
                  account.user.c_str(), account.host.c_str());
        // Seen as collected stays so: only the account's own mark says the
        // message is stored here.
        if (ZRPop3Uid::IsStored(*row)) got->stored.push_back(i);
        ++handled;
        continue;
      }
      if (!row && account.keep) {
        // Nothing would say at the next pass that it was collected: a
        // message the server gives no id stays there, uncollected, rather
        // than reach the mailbox again at every pass.
        std::string number = std::to_string(i);
        TRT_LOG("TRT: Message <%s> Has No Unique Id in UID List - Left on the Server (User:'%s', Host:'%s')",
                number.c_str(), account.user.c_str(), account.host.c_str());
        continue;
      }
      if (!row) {
        std::string number = std::to_string(i);
        TRT_LOG("TRT: Unable to Find Message <%s> in UID List (User:'%s', Host:'%s')", number.c_str(),
                account.user.c_str(), account.host.c_str());
      }
    }
    // The stored file's name comes from the remote id: a store repeated
    // after a kill finds the first copy.
    std::string keep;
    if (row && !(keep = ZRPop3Uid::StoredName(row->reference)).empty()) keep = storedFolder + "/" + keep;
    if (!Collect(s, account, i, &got->bytes, keep)) {
      ZRShareSetCounter(ZR_SHARE_RETR_TRIED, 0);
      (void)SaveUidList(*list);  // the list stays what it was: a failed save loses no message
      return false;
    }
    if (row) row->done = "1";
    // The list records the message before it leaves the stored folder.
    if (!SaveUidList(*list)) {
      ZRShareSetCounter(ZR_SHARE_RETR_TRIED, 0);
      return false;
    }
    if (!keep.empty() && !Publish(keep, account.mailbox, "")) {
      ZRShareSetCounter(ZR_SHARE_RETR_TRIED, 0);
      return false;
    }
    got->stored.push_back(i);
    ++handled;
    ++got->collected;
  }
  return true;
}

void ZRThreadRetr::Pop3Finish(Session& s, const Account& account, int32_t n, UidList& list,
                              const Pop3Collection& got) {
  // Counters and the journal.
  ZRShareSetCounter(ZR_SHARE_RETR_TRIED, 0);
  AddToCounter(ZR_SHARE_RETR_DONE, n);
  if (n > 0) {
    std::string read = std::to_string(got.bytes), collected = std::to_string(got.collected),
                total = std::to_string(n);
    WriteW3C("RETRIEVE", "100", read.c_str(), collected.c_str(), total.c_str());
  }
  // The list, on disk before any message it names is deleted: a session
  // cut after a DELE then never collects that message again.
  if (!SaveUidList(list)) return;
  // Nothing more is written under the mailbox's name: a rename need not
  // wait for the server's answers to DELE and QUIT.
  if (s.mailbox) s.mailbox->Release();
  // Deletions: the messages stored here, and no other.
  if (!account.keep) {
    for (int32_t i : got.stored) {
      if (!Command(s, "DELE " + std::to_string(i)) || !zrretr::IsPositive(s.reply)) {
        Fail(s, "DELE", "TRT: POP3 DELE Error", account);
        return;
      }
    }
  }
  if (got.bytes > 0) UpdateStatistics(account.mailbox, got.bytes);
  if (!Command(s, "QUIT") || !zrretr::IsPositive(s.reply)) Fail(s, "QUIT", "TRT: POP3 QUIT Error", account);
}

bool ZRThreadRetr::Collect(Session& s, const Account& account, int32_t i, int64_t* bytes, const std::string& keep) {
  ZRGlobalSmtp& smtp = Smtp();
  if (!keep.empty() && zr::sys::FileExists(keep)) {
    TRT_LOG("TRT: Message #%d of %s on %s:%d Stored Before - Not Collected Again", int(i), account.user.c_str(),
            account.host.c_str(), account.port);
    return true;
  }
  if (!Command(s, "RETR " + std::to_string(i)) || !zrretr::IsPositive(s.reply)) {
    Fail(s, "RETR", "TRT: POP3 RETR Error", account);
    return false;
  }
  std::string retriever = zrsmtp::SettingPath(smtp.m_Pop3RetrieverDirectory) + "/" + account.mailbox;
  std::string external = zrsmtp::SettingPath(smtp.m_Pop3ExternalDirectory) + "/" + account.mailbox;
  zr::sys::MakeSharedFolder(retriever);
  zr::sys::MakeSharedFolder(external);
  std::string number, path;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    number = Unique();
    path = retriever + "/" + number + ".in";
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0 && errno != EEXIST) break;
  }
  TRT_LOG("TRT: On Host %s:%d - Message #%d (%s) for %s", account.host.c_str(), account.port, int(i), number.c_str(),
          account.user.c_str());
  if (fd < 0) {
    TRT_LOG("TRT: Error Opening Output File %s", path.c_str());
    WriteW3C("WRITE", "500", path.c_str());
    return false;
  }
  // Marked while it is written: what a killed program leaves is found.
  zr::sys::MarkWriting(fd);
  std::vector<std::string> extra;
  if (smtp.m_HideSoftwareTitle == 0) {
    if (smtp.m_AddExtraHeaders != 0)
      extra.push_back(std::string("X-Ova-Collector-Program: Quillmere; Version ") + kCollectorVersion);
    if (smtp.m_AddExtraPop3Headers != 0) {
      extra.push_back("X-Ova-POP3-Info: Usr: " + account.user + "; Srv " + account.host);
      extra.push_back("X-Ova-POP3-Date: Collect Date " + DateText());
    }
  }
  zrretr::MessageLines lines(std::move(extra), smtp.m_CutLinesTooLongInHeader != 0 ? smtp.m_CutLinesTooLongAtColumn : 0);
  auto abandon = [&](const char* method, const char* what, bool withReply) {
    if (withReply) {
      Fail(s, method, what, account);
    } else {
      TRT_LOG("%s %s", what, path.c_str());
      WriteW3C(method, "500", path.c_str());
    }
    close(fd);
    unlink(path.c_str());  // the message is still on the server
    return false;
  };
  std::string out;
  const int64_t before = *bytes;
  for (;;) {
    int got = s.Read();
    if (got <= 0) {
      s.reply = got == 0 ? "connection closed" : "read failed";
      return abandon("READLINE", "TRT: POP3 ReadLine Error", true);
    }
    *bytes += got;
    std::string_view piece(s.buffer.data(), size_t(got));
    bool complete = s.Complete();
    out.clear();
    bool ended = lines.Feed(piece, complete, out);
    if (!out.empty() && !zr::sys::WriteAll(fd, out.data(), out.size()))
      return abandon("WRITE", "TRT: Problem On Writing File", false);
    if (ended) break;
  }
  // The message stands in the transcript as its size, never its text.
  s.Write("[" + std::to_string(*bytes - before) + " bytes of message text]");
  out.clear();
  lines.Finish(out);
  if ((!out.empty() && !zr::sys::WriteAll(fd, out.data(), out.size())) || fsync(fd) != 0)
    return abandon("WRITE", "TRT: Problem On Writing File", false);
  close(fd);
  if (keep.empty()) return Publish(path, account.mailbox, number);
  // Into the stored folder under the remote id's name; a copy there already
  // (a store repeated after a kill) is the one kept.
  std::string folder = keep.substr(0, keep.rfind('/'));
  if (!zr::sys::MakeSharedFolder(folder) || !zr::sys::RenameNoReplace(path, keep)) {
    int error = errno;
    unlink(path.c_str());
    if (error != EEXIST) {
      zrsmtp::LogMoveFailure("TRT: ", path, keep);
      return false;
    }
  }
  if (!zr::sys::SyncFolder(folder)) {
    TRT_LOG("TRT: Problem On Writing File %s", keep.c_str());
    return false;
  }
  return true;
}

bool ZRThreadRetr::Publish(const std::string& path, const std::string& mailbox, const std::string& number) {
  // The virus scan before the mover can see the message: one the scanner
  // said nothing of stays where it is (on the server, or in the stored
  // folder) for the next session.
  switch (zrsmtp::AnalyzeAntiVirus(path.c_str())) {
    case zrsmtp::VirusScan::kInfected: return true;
    case zrsmtp::VirusScan::kUnanswered:
      TRT_LOG("TRT: Message %s Not Scanned: Kept for a Later Session", path.c_str());
      if (!number.empty()) unlink(path.c_str());
      return false;
    default: break;
  }
  std::string external = zrsmtp::SettingPath(Smtp().m_Pop3ExternalDirectory) + "/" + mailbox;
  zr::sys::MakeSharedFolder(external);
  // Into Pop3External, never replacing a file there.
  std::string target = external + "/" + (number.empty() ? Unique() : number) + ".in";
  bool moved = zr::sys::RenameNoReplace(path, target);
  for (int attempt = 0; !moved && errno == EEXIST && attempt < kNameAttempts; ++attempt) {
    target = external + "/" + Unique() + ".in";
    moved = zr::sys::RenameNoReplace(path, target);
  }
  if (!moved) {
    zrsmtp::LogMoveFailure("TRT: ", path, target);
    // A download of this session is still on the server; a stored file
    // waits for the next session.
    if (!number.empty()) unlink(path.c_str());
    return false;
  }
  if (!zr::sys::SyncFolder(external)) {
    TRT_LOG("TRT: Problem On Writing File %s", target.c_str());
    return false;
  }
  PostReception(target, mailbox);
  return true;
}

bool ZRThreadRetr::HandOnStored(const std::string& folder, const Account& account, std::vector<ZRPop3Uid::Row>* rows,
                                const std::function<bool()>& saveList) {
  std::vector<std::string> names;
  zr::sys::ForEachName(folder, "*.in", [&](const char* name, uint32_t attributes) {
    if (*name != '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      names.emplace_back(name);
  });
  if (names.empty()) return true;
  std::sort(names.begin(), names.end());
  bool marked = false;
  if (rows) {
    for (ZRPop3Uid::Row& row : *rows) {
      std::string name = ZRPop3Uid::StoredName(row.reference);
      if (name.empty() || row.done == "1" || !std::binary_search(names.begin(), names.end(), name)) continue;
      row.done = "1";
      marked = true;
    }
  }
  if (marked && !saveList()) return false;
  TRT_LOG("TRT: %zu Message(s) of %s on %s:%d Stored Before - Handed On", names.size(), account.user.c_str(),
          account.host.c_str(), account.port);
  for (const std::string& name : names)
    if (!Publish(folder + "/" + name, account.mailbox, "")) return false;
  return true;
}

void ZRThreadRetr::PostReception(const std::string& path, const std::string& mailbox) {
  ZRGlobalSmtp& smtp = Smtp();
  if (smtp.m_AnalyzerDangerousFile != 0 && zrsmtp::AnalyzeDangerous(path.c_str())) {
    TRT_LOG("TRT: Message %s is considered as dangerous", path.c_str());
    if (!zrsmtp::Exists(path)) return;
  }
  if (!smtp.m_ExtraCommand.empty()) {
    ZRExecuteCommand command;
    command.ExecuteCommand(path.c_str(), smtp.m_ExtraCommand.c_str(), "POP3", smtp.m_ExtraCommandHide != 0,
                           smtp.m_ExtraCommandMinimize != 0, smtp.m_ExtraCommandByPath != 0,
                           smtp.m_ExtraCommandTimeOut, false);
  }
  if (!zrsmtp::Exists(path)) return;
  ZRGenericHandlerContext context;
  std::string root = zrsmtp::SettingPath(smtp.m_Pop3ExternalDirectory);
  ZRTableRegistry::Get<ZRDispatchingRules>().DispatchOneMessage(&context, path.c_str(), root.c_str(),
                                                                mailbox.c_str(), mailbox.c_str(), "pop3", true);
}

void ZRThreadRetr::UpdateStatistics(const std::string& mailbox, int64_t bytes) {
  TRT_LOG("TRT: Updating Retrieve count for %s : %" PRId64, mailbox.c_str(), bytes);
  constexpr int32_t kTime = 9, kTotal = 10;
  ZRGenericHandlerContext context;
  ZRLocalUserMailbox& boxes = ZRTableRegistry::Get<ZRLocalUserMailbox>();
  int32_t row = boxes.FindI(&context, 0, mailbox.c_str());
  uint32_t key = row >= 0 ? boxes.GetKey(&context, row, false) : 0;
  // Another thread may add the mailbox's row first: the table then refuses
  // a second one, and that row is counted.
  if (key == 0) key = boxes.Add(&context, mailbox.c_str(), true);
  if (key == 0 && (row = boxes.FindI(&context, 0, mailbox.c_str())) >= 0) key = boxes.GetKey(&context, row, false);
  if (key == 0) return;
  int64_t total = int64_t(boxes.GetLongByKey(&context, key, kTotal, false)) + bytes;
  boxes.SetLongByKey(&context, key, kTotal, int32_t(total > INT32_MAX ? INT32_MAX : total), true);
  if (boxes.GetTimeByKey(&context, key, kTime, false) == 0) boxes.SetTimeByKey(&context, key, kTime, zr::sys::Now(), true);
  (void)boxes.SaveIfModified(&context, false, __FILE__, __LINE__);  // unforced: saved when due, or at stop
}

// --- the IMAP listing --------------------------------------------------------------------

int ZRThreadRetr::ReadImap(Session& s, const Account& account) {
  if (account.mailbox.empty() || account.host.empty() || account.user.empty()) return 0;
  std::string user, password;
  bool quotable = zrretr::QuoteImap(account.user, &user) && zrretr::QuoteImap(account.password, &password);
  // The password goes out only over TLS when the account asks for it.
  bool login = quotable && (!account.stls || s.socket.GetSSL() || s.socket.GetTLS());
  if (!login)
    TRT_LOG("TRT: IMAP LOGIN not Sent for %s/%s", account.user.c_str(), account.host.c_str());
  struct Step {
    const char* tag;
    std::string command;
    std::string shown;
  };
  const Step steps[] = {
      {"0010", "0010 CAPABILITY", ""},
      {"0020", "0020 LOGIN " + user + " " + password, "0020 LOGIN " + user + " ****"},
      {"0030", "0030 SELECT \"INBOX\"", ""},
      {"0040", "0040 UID FETCH 1:* (UID)", ""},
      {"0050", "0050 LOGOUT", ""},
  };
  for (const Step& step : steps) {
    if (!login && std::string_view(step.tag) == "0020") continue;
    s.Write(step.shown.empty() ? step.command : step.shown);
    if (s.socket.WriteLine((step.command + "\r\n").c_str()) < 0) return 0;
    if (!ReadImapReponse(s, step.tag)) return 0;
  }
  return 0;
}

bool ZRThreadRetr::ReadImapReponse(Session& s, const char* tag) {
  std::string prefix = std::string(tag) + " ";
  bool lineStart = true;
  for (int64_t count = 0; count < kImapLines; ++count) {
    int got = s.Read();
    if (got <= 0) return false;
    std::string_view line(s.buffer.data(), size_t(got));
    bool complete = s.Complete();
    s.Write(zrretr::StripLineEnd(line));
    bool wasStart = lineStart;
    lineStart = complete;
    if (wasStart && line.substr(0, prefix.size()) == prefix) {
      for (int piece = 0; !s.Complete() && piece < kReplyPieces; ++piece)
        if (s.Read() <= 0) return false;
      return true;
    }
  }
  return false;
}
