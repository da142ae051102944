// The OvaData program: registration, the start-up that loads both sides,
// activation by the first call, one server for racing clients, idle exit,
// the close request, a server killed under a call, changes on disk when
// their save returns, the service mode, and peers outside the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "OvaDataTestSupport.h"
#include "ZRAbstractHandler.h"
#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZRDataServer.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRIni.h"
#include "ZRLibrarySettings.h"
#include "ZRLocalSocket.h"
#include "ZRServiceManager.h"
#include "ZRTableChange.h"

using namespace zr::test;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizesTell = false;
#else
constexpr bool kResidentSizesTell = true;
#endif

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True once the thread `tid` of this process sleeps in a receive (or a poll
// before one): a call it made has left and waits for its answer. On a loaded
// machine a fixed pause does not prove that.
bool WaitsForAnswer(pid_t tid, int ms) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (auto start = Clock::now(); MsSince(start) < ms;) {
    FILE* file = fopen(path.c_str(), "r");
    long number = -1;
    if (file) {
      if (fscanf(file, "%ld", &number) != 1) number = -1;
      fclose(file);
    }
    if (number == SYS_recvfrom || number == SYS_read || number == SYS_poll || number == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// GetCount of "Distribution List" through this process's interface.
HRESULT Count(int32_t* count = nullptr) {
  ZRCOMClient client;
  IZRDataHandler* handler = client.GetDataHandler();
  if (!handler) return E_FAIL;
  ZRBstr set("Distribution List");
  int32_t n = 0;
  HRESULT status = handler->GetCount(set.GetBstr(), &n);
  if (count) *count = n;
  return status;
}

class OvaDataProcess : public ::testing::Test {
 protected:
  void SetUp() override { ZRLibrarySettings::SetUseActiveTemplate(true); }
  void TearDown() override {
    ZRDataClient::Instance().CloseIdle();
    EndServer();
    ZRLibrarySettings::SetUseActiveTemplate(false);
  }
};

}  // namespace

TEST_F(OvaDataProcess, RegServerLoadsEverythingThenWritesTheRecord) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  std::string log = ServerLog();
  EXPECT_TRUE(Contains(log, "Starting Process"));
  EXPECT_TRUE(Contains(log, "GHD:    0 Record(s) Loaded from File DistributionList.txt"));
  EXPECT_TRUE(Contains(log, "DTT: Initialisation of Instances Has Been Done"));
  EXPECT_TRUE(Contains(log, "STP: Stopper Thread Sleeping..."));
  EXPECT_LT(log.find("DTT: Initialisation of Instances Has Been Done"), log.find("STP: Stopper Thread Sleeping..."));
  ZRDataActivation::Record record;
  ASSERT_TRUE(ZRDataActivation::Read(&record));
  EXPECT_EQ(record.serverPath, OvaDataPath());
  EXPECT_EQ(record.localService, "");
  std::string text = ReadFile(ZRDataActivation::RecordPath());
  for (const char* part : {"ProgID=OvaData.ZRDataHandler.1", "VersionIndependentProgID=OvaData.ZRDataHandler",
                           "CLSID={6C9A1E52-", "AppID={6C9A1E55-"})
    EXPECT_TRUE(Contains(text, part)) << part;
}

TEST_F(OvaDataProcess, StartedAloneItLoadsBothSidesAsTheServicesDo) {
  ASSERT_TRUE(zr::sys::MakeDirs(Home() + "/Config"));
  ASSERT_TRUE(WriteFile(Home() + "/Config/MessagesRules.rules", "bool R() { Return true; }\n"));
  ASSERT_EQ(OvaData("-RegServer"), 0);
  std::string archive = ReadFile(Home() + "/Config/ArchivePurge.txt");
  EXPECT_TRUE(Contains(archive, "1100|SMTP|CLEAN|SENT|*.sent|")) << archive;
  EXPECT_TRUE(Contains(archive, "2140|POP3|ARCHIVE|POP3DONE|")) << archive;
  EXPECT_TRUE(Contains(ServerLog(), "RPG: Syntax Error <1110 - Function name is unknown at line 1, column ")) << "the rule compiled";
  EXPECT_TRUE(Contains(ServerLog(), "Record(s) Loaded from File LocalPop3Users.txt"));
}

TEST_F(OvaDataProcess, AChangeIsOnDiskWhenItsSaveReturnsAndAFailedSaveSaysSo) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ZRGenericHandlerContext context;
  ZRAbstractHandler& lists = *ZRAbstractHandler::GetHandler("Distribution List");
  std::string file = Home() + "/Config/DistributionList.txt";
  ASSERT_NE(lists.Add(&context, {"kept", "k@x.invalid"}, true), 0u);
  EXPECT_FALSE(Contains(ReadFile(file), "kept|")) << "the rows are the server's until a save";
  EXPECT_TRUE(lists.SaveIfModified(&context, true, __FILE__, __LINE__));
  EXPECT_TRUE(Contains(ReadFile(file), "kept|k@x.invalid|"));
  EXPECT_FALSE(lists.IsModified());

  // The server cannot write the file: the save is a failure, not a success,
  // and the rows this program added since the last write go, so no
  // program sees a row its maker was told was not saved.
  ASSERT_EQ(mkdir((file + ".new").c_str(), 0700), 0);
  ASSERT_NE(lists.Add(&context, "pending", true), 0u);
  EXPECT_FALSE(lists.SaveIfModified(&context, true, __FILE__, __LINE__));
  EXPECT_TRUE(lists.IsModified()) << "a failed save keeps the table modified";
  EXPECT_TRUE(Contains(ClientLog(), "CCL: COM Error In File: ZRGenericHandler::Save - Line: "));
  EXPECT_TRUE(Contains(ClientLog(), "Status: 0x8003001d"));
  EXPECT_FALSE(Contains(ReadFile(file), "pending|"));
  ZRGenericItem row(&lists, lists.GetMaxCols());
  EXPECT_FALSE(lists.FindI(&context, 0, "pending", &row, true));
  EXPECT_TRUE(lists.FindI(&context, 0, "kept", &row, true));
  EXPECT_TRUE(Contains(ServerLog(), "GHD: Unsaved Changes of One Client Taken Back from Distribution List: "
                                    "1 Row(s) Removed"));

  // What is still unsaved when the last client has gone is the server's
  // last write; what a failed save took back is not.
  ASSERT_EQ(rmdir((file + ".new").c_str()), 0);
  ASSERT_NE(lists.Add(&context, "unsaved", true), 0u);
  pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  ZRDataClient::Instance().CloseIdle();
  ASSERT_TRUE(WaitGone(server, 12000));
  EXPECT_TRUE(Contains(ReadFile(file), "unsaved|"));
  EXPECT_FALSE(Contains(ReadFile(file), "pending|"));
}

// Two client programs each change a row of the users table; the save of
// the first cannot be written: its change is taken back, the other's stays
// and is on disk after that other's own save.
TEST_F(OvaDataProcess, AFailedSaveTakesBackTheChangesOfItsClientAlone) {
  ASSERT_TRUE(zr::sys::MakeDirs(Home() + "/Config"));
  std::string file = Home() + "/Config/LocalPop3Users.txt";
  ASSERT_TRUE(WriteFile(file, "ann|pw|ann|0||0|0|0||\r\nbob|pw|bob|0||0|0|0||\r\n"));
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ZRAbstractHandler& users = *ZRAbstractHandler::GetHandler("Local Pop3 Users");
  ZRGenericHandlerContext context;
  ZRGenericItem row(&users, users.GetMaxCols());
  ASSERT_TRUE(users.FindI(&context, 0, "ann", &row, true));
  ASSERT_TRUE(users.SetByKey(&context, row.GetKey(), 2, "ann-moved", true));
  std::string ready = TempRoot() + "/other-changed", go = TempRoot() + "/other-saves";
  pid_t other = Spawn({HelperPath("zrdata_client"), "change", "Local Pop3 Users", "bob", "2", "bob-moved", ready, go});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(Eventually([&] { return Exists(ready); })) << "the other program changed its row";

  ASSERT_EQ(mkdir((file + ".new").c_str(), 0700), 0);
  EXPECT_FALSE(users.SaveIfModified(&context, true, __FILE__, __LINE__));
  ASSERT_TRUE(users.FindI(&context, 0, "ann", &row, true));
  EXPECT_EQ(row.Get(2), "ann") << "this program's change is taken back";
  ASSERT_TRUE(users.FindI(&context, 0, "bob", &row, true));
  EXPECT_EQ(row.Get(2), "bob-moved") << "the other's stays";
  EXPECT_TRUE(Contains(ServerLog(), "GHD: Unsaved Changes of One Client Taken Back from Local Pop3 Users: "
                                    "0 Row(s) Removed, 1 Cell(s) Restored"));

  ASSERT_EQ(rmdir((file + ".new").c_str()), 0);
  ASSERT_TRUE(WriteFile(go, ""));
  int status = WaitChild(other, 30000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "its own save succeeded";
  std::string saved = ReadFile(file);
  EXPECT_TRUE(Contains(saved, "\r\nbob|")) << saved;
  EXPECT_TRUE(Contains(saved, "|bob-moved|")) << saved;
  EXPECT_FALSE(Contains(saved, "ann-moved")) << saved;
}

TEST_F(OvaDataProcess, AReloadByOneClientKeepsTheOthersUnsavedRowsForTheirSave) {
  ASSERT_TRUE(zr::sys::MakeDirs(Home() + "/Config"));
  std::string users = Home() + "/Config/LocalPop3Users.txt";
  ASSERT_TRUE(WriteFile(users, "ann|pw|ann|0||0|0|0||\r\nbob|pw|bob|0||0|0|0||\r\n"));
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ZRAbstractHandler& pop3 = *ZRAbstractHandler::GetHandler("Local Pop3 Users");
  ZRAbstractHandler& lists = *ZRAbstractHandler::GetHandler("Distribution List");
  ZRGenericHandlerContext context;
  // This program's own unsaved change: its reload drops it, as asked.
  ZRGenericItem row(&pop3, pop3.GetMaxCols());
  ASSERT_TRUE(pop3.FindI(&context, 0, "ann", &row, true));
  ASSERT_TRUE(pop3.SetByKey(&context, row.GetKey(), 2, "ann-moved", true));
  // Two other programs: one adds a row, one changes a cell; neither saves yet.
  std::string ready1 = TempRoot() + "/added", go1 = TempRoot() + "/add-saves";
  std::string ready2 = TempRoot() + "/changed", go2 = TempRoot() + "/change-saves";
  pid_t adder = Spawn({HelperPath("zrdata_client"), "append", "Distribution List", "pending-list", ready1, go1});
  pid_t changer = Spawn({HelperPath("zrdata_client"), "change", "Local Pop3 Users", "bob", "2", "bob-moved", ready2, go2});
  ASSERT_GT(adder, 0);
  ASSERT_GT(changer, 0);
  ASSERT_TRUE(Eventually([&] { return Exists(ready1) && Exists(ready2); })) << "both changed the server's copy";

  // The reload a desktop program makes at its start or on Reload.
  ASSERT_TRUE(lists.Load(&context));
  ASSERT_TRUE(pop3.Load(&context));
  EXPECT_TRUE(lists.FindI(&context, 0, "pending-list", &row, true)) << "the other's row is still there";
  ASSERT_TRUE(pop3.FindI(&context, 0, "bob", &row, true));
  EXPECT_EQ(row.Get(2), "bob-moved") << "the other's cell is still changed";
  ASSERT_TRUE(pop3.FindI(&context, 0, "ann", &row, true));
  EXPECT_EQ(row.Get(2), "ann") << "this program's own change went with its reload";
  EXPECT_TRUE(Contains(ServerLog(), "Unsaved Change(s) of Other Programs Kept Across the Load of Local Pop3 Users"));

  // Each other program's save writes what it made.
  ASSERT_TRUE(WriteFile(go1, ""));
  ASSERT_TRUE(WriteFile(go2, ""));
  for (pid_t child : {adder, changer}) {
    int status = WaitChild(child, 30000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "its save succeeded";
  }
  std::string list = ReadFile(Home() + "/Config/DistributionList.txt");
  EXPECT_TRUE(Contains(list, "\r\npending-list|")) << list;
  std::string saved = ReadFile(users);
  EXPECT_TRUE(Contains(saved, "|bob-moved|")) << saved;
  EXPECT_FALSE(Contains(saved, "ann-moved")) << saved;
}

// A program that takes a table's lock for a compound change (read, change,
// save) while the table lives in the server: the server writes the file
// under that same lock, so the program's lock leaves it to the server, and
// the save is written at once instead of waiting out the server's lock
// time-out and failing. Unlocked, the semaphore is free for anyone.
TEST_F(OvaDataProcess, ASaveAskedUnderTheTablesOwnLockIsWrittenAtOnce) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ZRAbstractHandler& lists = *ZRAbstractHandler::GetHandler("Distribution List");
  std::string file = Home() + "/Config/DistributionList.txt";
  ZRGenericHandlerContext context;
  ASSERT_TRUE(lists.LockOrReturn("test", __LINE__, 1000));
  context.SetLocked(true);
  ASSERT_NE(lists.Add(&context, {"locked", "l@x.invalid"}, true), 0u);
  auto start = Clock::now();
  EXPECT_TRUE(lists.SaveIfModified(&context, true, __FILE__, __LINE__));
  EXPECT_LT(MsSince(start), ZRDataClient::kServiceCallBoundMs);
  context.SetLocked(false);
  EXPECT_TRUE(lists.UnLock());
  EXPECT_TRUE(Contains(ReadFile(file), "locked|l@x.invalid|"));
  EXPECT_FALSE(Contains(ServerLog(), "due to Locking problem")) << ServerLog();

  // Nothing of the lock stays behind: the server saves again, and a
  // program working on its own rows gets the semaphore at once.
  ASSERT_NE(lists.Add(&context, {"after", "a@x.invalid"}, true), 0u);
  EXPECT_TRUE(lists.SaveIfModified(&context, true, __FILE__, __LINE__));
  ZRLibrarySettings::SetUseActiveTemplate(false);
  EXPECT_TRUE(lists.LockOrReturn("test", __LINE__, 200));
  EXPECT_TRUE(lists.UnLock());
  ZRLibrarySettings::SetUseActiveTemplate(true);
}

// The server's resident memory in KiB (0 when it cannot be read).
long ResidentKiB(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

// Forty local clients each leave a nearly whole frame of the biggest size:
// the server holds at most its budget of them (the others are refused and
// closed), answers a normal call all the while, and gives the memory back
// once they left.
TEST_F(OvaDataProcess, FortyBigFramesLeftHalfSentHoldNoMoreThanTheBudget) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ASSERT_EQ(Count(), S_OK);
  pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  long before = ResidentKiB(server);
  const size_t body = ZRDataWire::kMaxFrame;
  std::vector<int> clients;
  std::vector<size_t> sent;
  for (int i = 0; i < 40; ++i) {
    int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
    ASSERT_GE(fd, 0);
    std::string hello = ZRDataWire::HelloFrame();
    char welcome[9];
    ASSERT_TRUE(zr::sys::SendAll(fd, hello.data(), hello.size()) && zr::sys::ReceiveAll(fd, welcome, sizeof welcome));
    uint32_t length = uint32_t(body);
    ASSERT_TRUE(zr::sys::SendAll(fd, &length, 4));
    zr::sys::SetNonBlocking(fd, true);
    clients.push_back(fd);
    sent.push_back(0);
  }
  std::string chunk(1 << 20, 'x');
  long most = 0;
  for (auto start = Clock::now(); MsSince(start) < 60000;) {
    bool busy = false;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (clients[i] < 0 || sent[i] == body - 1) continue;
      busy = true;
      ssize_t n = zr::sys::SendSome(clients[i], chunk.data(), std::min(chunk.size(), body - 1 - sent[i]));
      if (n > 0) sent[i] += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        zr::sys::CloseFd(clients[i]);  // refused
        clients[i] = -1;
      }
    }
    most = std::max(most, ResidentKiB(server));
    if (!busy) break;
  }
  int refused = 0;
  for (int fd : clients) refused += fd < 0;
  EXPECT_GT(refused, 0);
  // What the budget lets the frames hold, beside what the server had. (A
  // sanitizer's allocator keeps freed memory in quarantine and maps its
  // shadow: resident sizes say nothing of the budget there; the plain
  // build's run checks them, every build the refusal and the service.)
  const long boundKiB = before + long(ZRDataServer::kPendingBudget / 1024) + 32 * 1024;
  if (kResidentSizesTell) {
    EXPECT_LT(most, boundKiB) << "resident KiB at most, before: " << before;
    EXPECT_LT(ResidentKiB(server), boundKiB);
  }
  int32_t count = -1;
  EXPECT_EQ(Count(&count), S_OK) << "a normal client is served";
  EXPECT_TRUE(Contains(ServerLog(), "DTT: Frame of 16777220 Bytes of Pid ")) << ServerLog().substr(0, 3000);
  for (int fd : clients)
    if (fd >= 0) zr::sys::CloseFd(fd);
  long after = 0;
  for (auto start = Clock::now(); MsSince(start) < 10000; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if ((after = ResidentKiB(server)) < before + 16 * 1024) break;
  if (kResidentSizesTell) {
    EXPECT_LT(after, before + 16 * 1024) << "the memory goes back; before: " << before << " most: " << most;
  }
}

TEST_F(OvaDataProcess, AChangeAcrossTablesIsSavedWholeOrNotAtAll) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ZRAbstractHandler& lists = *ZRAbstractHandler::GetHandler("Distribution List");
  ZRAbstractHandler& keywords = *ZRAbstractHandler::GetHandler("Friend Keywords");
  std::string listsFile = Home() + "/Config/DistributionList.txt";
  std::string keywordsFile = Home() + "/Config/FriendKeywords.txt";
  ZRGenericHandlerContext context;
  ZRGenericItem row(&lists, lists.GetMaxCols());

  // The second table cannot be written: the first one's row, already
  // saved, goes again, from the server and from its file.
  ASSERT_EQ(mkdir((keywordsFile + ".new").c_str(), 0700), 0);
  ZRTableChange failing;
  failing.Add(lists, {"both", "b@x.invalid"});
  failing.Add(keywords, {"bothword"});
  ZRTableChange::Result result = failing.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kNotSaved);
  EXPECT_EQ(result.table, &keywords);
  EXPECT_TRUE(result.undone);
  EXPECT_FALSE(Contains(ReadFile(listsFile), "both|"));
  EXPECT_FALSE(lists.FindI(&context, 0, "both", &row, true));
  EXPECT_FALSE(keywords.FindI(&context, 0, "bothword", &row, true));

  ASSERT_EQ(rmdir((keywordsFile + ".new").c_str()), 0);
  ZRTableChange working;
  working.Add(lists, {"both", "b@x.invalid"});
  working.Add(keywords, {"bothword"});
  result = working.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kSaved);
  EXPECT_TRUE(Contains(ReadFile(listsFile), "both|b@x.invalid|"));
  EXPECT_TRUE(Contains(ReadFile(keywordsFile), "bothword|"));
}

TEST_F(OvaDataProcess, UnderADeadlineAServerThatNeverAnswersEndsTheCallInTime) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ASSERT_EQ(Count(), S_OK);
  pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  uint64_t breaks = ZRDataClient::Instance().Breaks();
  ASSERT_TRUE(StopProcess(server)) << "every thread of the server stopped before the clock starts";
  struct Unbound {
    ~Unbound() { ZRDataClient::Instance().SetDeadline(0); }
  } unbound;
  ZRDataClient::Instance().SetBound(700);
  auto start = Clock::now();
  // The server never answers: only the deadline ends the call, and after
  // it the next call (which would wait as long) fails without waiting.
  EXPECT_EQ(Count(), RPC_E_TIMEOUT);
  EXPECT_GE(MsSince(start), 500);
  EXPECT_EQ(Count(), RPC_E_TIMEOUT) << "after the deadline a call fails at once";
  EXPECT_GE(ZRDataClient::Instance().Breaks(), breaks + 2);
  EXPECT_EQ(ZRDataClient::Instance().LastBreak(), RPC_E_TIMEOUT);
  EXPECT_EQ(ZRDataClient::BreakText(RPC_E_TIMEOUT),
            "the data server OvaData failed: This operation returned because the timeout period expired. "
            "(0x8001011f)");
  kill(server, SIGKILL);
  ASSERT_TRUE(WaitGone(server, 5000));
}

// A long console tool: each call has the bound from its own start, so a
// tool that worked a while without calling still gets its answers; a call
// that meets a silent server fails in time, and the ones after it at once.
TEST_F(OvaDataProcess, UnderAProgressBoundEachCallHasItsTimeUntilOneTimedOut) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  struct Unbound {
    ~Unbound() {
      ZRDataClient::Instance().SetBound(0);
      ZRDataClient::Instance().SetDeadline(0);
    }
  } unbound;
  // A bound a busy machine's scheduling cannot reach, so only a stopped
  // server times out.
  ZRDataClient::Instance().SetProgressBound(2000);
  ASSERT_EQ(Count(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(Count(), S_OK) << "a pause longer than the bound is no silence of the server";
  pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  ASSERT_TRUE(StopProcess(server)) << "every thread of the server stopped before the clock starts";
  EXPECT_EQ(Count(), RPC_E_TIMEOUT);
  // The server answers again: a next call that tried would succeed.
  kill(server, SIGCONT);
  EXPECT_EQ(Count(), RPC_E_TIMEOUT) << "after a call timed out, the next fails at once";
}

TEST_F(OvaDataProcess, AServerThatDiesBeforeItAnswersIsStartedAgain) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  // Every server a client starts is killed the moment it shows, twice.
  std::atomic<bool> done{false};
  std::atomic<int> killed{0};
  std::thread killer([&] {
    std::vector<pid_t> seen;
    while (!done && killed < 2) {
      for (pid_t pid : zr::test::ProcessesNamed("OvaData")) {
        if (std::find(seen.begin(), seen.end(), pid) != seen.end()) continue;
        seen.push_back(pid);
        kill(pid, SIGKILL);
        ++killed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto start = Clock::now();
  HRESULT status = Count();
  done = true;
  killer.join();
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(killed.load(), 2);
  EXPECT_LT(MsSince(start), ZRDataClient::ActivationWait()) << "not a whole wait per dead server";
}

TEST_F(OvaDataProcess, WithoutARecordAServerDoesNotRun) {
  ASSERT_EQ(OvaData("/REGSERVER"), 0) << "the switch after '/', in any case";
  ASSERT_EQ(OvaData("-UnregServer"), 0);
  EXPECT_FALSE(Exists(ZRDataActivation::RecordPath()));
  EXPECT_EQ(zr::test::Run({OvaDataPath()}), 2);
  EXPECT_EQ(zr::test::Run({OvaDataPath(), "-Embedding"}), 2);
  EXPECT_EQ(Count(), REGDB_E_CLASSNOTREG) << "a client finds no class";
}

TEST_F(OvaDataProcess, AShortConfigurationPointerGivesTheDefaultFolder) {
  ASSERT_TRUE(zr::sys::IniPutString("ZRPop3Server", "Config Directory", "abc", "ZRPop3Init.ini"));
  ASSERT_EQ(OvaData("-RegServer"), 0);
  EXPECT_TRUE(Contains(ServerLog(), "Configuration Directory Found: 'abc' (3)"));
  EXPECT_TRUE(Contains(ServerLog(), "Using Default Configuration Directory: '" + Home() + "/Config'"));
}

TEST_F(OvaDataProcess, TheFirstCallStartsOneServerForRacingClients) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  std::vector<pid_t> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(Spawn({HelperPath("zrdata_client"), "count"}));
  for (pid_t pid : clients) {
    int status = WaitChild(pid, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(CountOf(ServerLog(), "DTT: Serving"), 1u) << "one server";
  EXPECT_NE(ServerPid(), 0);
}

TEST_F(OvaDataProcess, AnIdleServerEndsByItselfNoSoonerThanFiveSecondsAfterItsLastClient) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ASSERT_EQ(zr::test::Run({HelperPath("zrdata_client"), "count"}), 0);
  pid_t server = ServerPid();  // connects and goes, as a last client
  auto start = Clock::now();
  ASSERT_NE(server, 0);
  ASSERT_TRUE(WaitGone(server, 60000));
  EXPECT_GE(MsSince(start), 5000);
  // It ended because no client was left, not for another reason.
  EXPECT_TRUE(Contains(ServerLog(), "DTT: No Client Left, Ending"));
  EXPECT_EQ(zr::test::Run({HelperPath("zrdata_client"), "count"}), 0) << "the next client starts a new one";
}

TEST_F(OvaDataProcess, TheCloseRequestEndsTheServerWithZero) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  pid_t server = Spawn({OvaDataPath(), "-Embedding"});
  for (int i = 0; i < 500 && ServerPid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Count(), S_OK);
  SetStopper();
  int status = WaitChild(server, 10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Contains(ServerLog(), "STP: Stopper Thread Waking for Exit..."));
}

TEST_F(OvaDataProcess, AServerKilledUnderACallFailsThatCallAndTheNextStartsAnother) {
  ASSERT_EQ(OvaData("-RegServer"), 0);
  ASSERT_EQ(Count(), S_OK) << "the first call starts the server";
  pid_t first = ServerPid();
  ASSERT_NE(first, 0);
  // The server is held while a call is on its way, then killed.
  ASSERT_TRUE(StopProcess(first));
  std::atomic<int32_t> count{-1};
  std::atomic<pid_t> caller{0};
  std::thread call([&] {
    caller = gettid();
    ZRGenericHandlerContext context;
    count = ZRAbstractHandler::GetHandler("Distribution List")->GetCount(&context);
  });
  while (caller == 0) std::this_thread::yield();
  EXPECT_TRUE(WaitsForAnswer(caller, 10000)) << "the call is on its way";
  kill(first, SIGKILL);
  call.join();
  EXPECT_EQ(count.load(), 0) << "the first value";
  std::string log = ClientLog();
  EXPECT_TRUE(Contains(log, "CCL: COM Error In File: ZRGenericHandler::GetCount - Line:"));
  EXPECT_TRUE(Contains(log, "Status: 0x800706be"));
  EXPECT_TRUE(Contains(log, "CCL: COM Error Message: The remote procedure call failed."));
  ASSERT_TRUE(WaitGone(first, 5000));
  EXPECT_EQ(Count(), S_OK) << "the next call activates a new server";
  EXPECT_NE(ServerPid(), first);
}

TEST_F(OvaDataProcess, InServiceModeClientsStartTheService) {
  setenv("ZR_SERVICE_BACKEND", "local", 1);
  ASSERT_EQ(OvaData("-Service"), 0);
  ZRDataActivation::Record record;
  ASSERT_TRUE(ZRDataActivation::Read(&record));
  EXPECT_EQ(record.localService, "OvaData");
  EXPECT_TRUE(Exists(zr::sys::LocalServiceRecordPath("OvaData")));
  ASSERT_EQ(Count(), S_OK) << "the client starts the service";
  auto manager = zr::sys::ServiceManager::Open(true);
  ASSERT_TRUE(manager);
  zr::sys::ServiceStatus status;
  ASSERT_TRUE(manager->Query("OvaData", status));
  EXPECT_EQ(status.state, zr::sys::kServiceRunning);
  EXPECT_EQ(ServerPid(), status.pid);
  EXPECT_TRUE(Contains(ServerLog(), "Initialize Security"));
  ASSERT_EQ(OvaData("-UnregServer"), 0) << "stops and removes the service";
  EXPECT_TRUE(WaitGone(status.pid, 10000));
  EXPECT_FALSE(Exists(zr::sys::LocalServiceRecordPath("OvaData")));
  EXPECT_FALSE(Exists(ZRDataActivation::RecordPath()));
  unsetenv("ZR_SERVICE_BACKEND");
}

TEST_F(OvaDataProcess, PeersOutsideTheSuiteAreRefusedAndTouchNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  ASSERT_EQ(OvaData("-RegServer"), 0);
  int32_t before = -1;
  ASSERT_EQ(Count(&before), S_OK);
  // Open the way to the socket, so that the server's own check decides
  // (for others and for the group: the peer may be in the suite's).
  for (std::string folder = zr::sys::RunDir(); folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0055);
    if (folder == "/tmp") break;
  }
  chmod(ZRDataActivation::SocketPath().c_str(), 0666);
  // Another user is refused even in the suite's group.
  std::string group = "--regid=" + std::to_string(unsigned(zr::sys::SuiteGroup()));
  int code = zr::test::Run({"/usr/bin/setpriv", "--reuid=65534", group, "--clear-groups",
                            HelperPath("zrdata_client"), "add", "intruder"});
  EXPECT_EQ(code, 10) << "E_ACCESSDENIED";
  EXPECT_TRUE(Contains(ServerLog(), "DTT: Connection Refused - Uid 65534"));
  int32_t after = -1;
  ASSERT_EQ(Count(&after), S_OK);
  EXPECT_EQ(after, before) << "no row added";
}
