// Archive and purge on a temporary installation tree: the age boundary,
// monthly archive folders with and without "Archive Directory", prefixed
// folders, every mailbox, REMOVE into Pop3Done, the scheduler window and
// the stop event, the default rows, and the rows that must do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRArchivePurge.h"
#include "ZRDirectory.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRMailStore.h"
#include "ZRRuleTestSupport.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

using zr::test::ReadFile;
using zr::test::WriteFile;

// How often the daily logs hold the text (the pinned clock spreads a test's
// lines over several dated files).
size_t Logged(const std::string& text) { return zr::test::Count(zr::test::DailyLog(), text); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// 2027-03-15 12:00:00 UTC, after every file of the tests was born.
constexpr int64_t kMarch2027 = 1805112000;

class ZRArchivePurgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    m_Base = zr::test::MakeTempDir("arc");
    ZRGlobalData::SetConfigDirectory((m_Base + "/Config").c_str());
    m_Mail = m_Base + "/Pop3Mail";
    smtp = ZRGlobalSmtp::GetInstance();
    pop3 = ZRGlobalPop3::GetInstance();
    smtp->m_Pop3Directory = m_Mail;
    smtp->m_SpamDirectory = m_Mail + "/SPAM/INBOX";
    smtp->m_ArchiveDirectory = "";
    smtp->m_ArchiveWithCurrentDate = 1;
    pop3->m_MailDirectory = m_Mail;
    pop3->m_Pop3DoneDirectory = m_Base + "/Pop3Done";
    ASSERT_TRUE(zr::sys::MakeDirs(smtp->m_SpamDirectory));
    ZRArchivePurge::SetWindowCheck(nullptr);
    ZRArchivePurge::SetStopCheck(nullptr);
  }
  void TearDown() override {
    zr::sys::ClearNow();
    ZRArchivePurge::SetWindowCheck(nullptr);
    ZRArchivePurge::SetStopCheck(nullptr);
  }

  // A file and its creation time as the executor sees it.
  int64_t File(const std::string& path, const std::string& text = "x") {
    zr::sys::MakeDirs(path.substr(0, path.rfind('/')));
    EXPECT_TRUE(WriteFile(path, text));
    ZRDirectory d;
    EXPECT_TRUE(d.First(path.substr(0, path.rfind('/')).c_str(), path.substr(path.rfind('/') + 1).c_str()));
    return d.GetTimeCreateUTC();
  }

  void Row(const char* phase, const char* action, const std::string& directory, const char* files, int64_t after) {
    table.Add(&context, {"1", phase, action, directory.c_str(), files, std::to_string(after).c_str()}, true);
  }

  // Runs the phase with the clock pinned long after every file's birth.
  void Run(const char* phase, int64_t now = 0) {
    zr::sys::SetNow(now ? now : zr::sys::Now() + 1000000);
    table.ExecuteArchiveAndPurge(&context, phase, zr::sys::Now());
  }

  std::string m_Base;
  std::string m_Mail;
  ZRGlobalSmtp* smtp = nullptr;
  ZRGlobalPop3* pop3 = nullptr;
  ZRArchivePurge table;
  ZRGenericHandlerContext context;
};

TEST_F(ZRArchivePurgeTest, AFileExactlyAfterSecondsOldStaysAndOneSecondLaterGoes) {
  int64_t born = File(m_Base + "/logs/a.log");
  Row("SMTP", "CLEAN", "[Ova]logs", "*.log", 3600);
  Run("SMTP", born + 3600);
  EXPECT_TRUE(Exists(m_Base + "/logs/a.log"));
  std::string line = "ARC: Deleting file " + m_Base + "/logs/a.log";
  size_t before = Logged(line);
  Run("SMTP", born + 3601);
  EXPECT_FALSE(Exists(m_Base + "/logs/a.log"));
  EXPECT_EQ(Logged(line), before + 1);
}

TEST_F(ZRArchivePurgeTest, SpamArchivesGoIntoMonthlyFoldersBesideTheFolderOrUnderArchiveDirectory) {
  const std::string name = "20240105093000000000042.in";
  struct Case {
    const char* what;
    std::string archive;
    int currentDate;
    std::string expected;
  } cases[] = {
      {"beside the folder, current month", "", 1, m_Mail + "/SPAM/INBOX-Archives/2027-03/" + name},
      {"beside the folder, the name's month", "", 0, m_Mail + "/SPAM/INBOX-Archives/2024-01/" + name},
      {"under Archive Directory", m_Base + "/Archive", 1, m_Base + "/Archive/SPAM-Archives/2027-03/" + name},
      // An archive folder in the mail root would be a mailbox of its own.
      {"Archive Directory in the mail root", m_Mail, 1, m_Mail + "/SPAM/INBOX-Archives/2027-03/" + name},
  };
  Row("SMTP", "ARCHIVE", "SPAM", "", 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smtp->m_ArchiveDirectory = c.archive;
    smtp->m_ArchiveWithCurrentDate = c.currentDate;
    unlink(c.expected.c_str());  // an earlier case's archive would be kept
    File(smtp->m_SpamDirectory + "/" + name, "spam");
    File(smtp->m_SpamDirectory + "/notes.txt");  // no "in" in it: not a message of the mask
    Run("SMTP", kMarch2027);
    EXPECT_FALSE(Exists(smtp->m_SpamDirectory + "/" + name));
    EXPECT_EQ(ReadFile(c.expected), "spam");
    EXPECT_TRUE(Exists(smtp->m_SpamDirectory + "/notes.txt"));
  }
}

// A mailbox's archive stays among its own folders: no folder of the mail
// root (which an account of that name would open) is made for it.
TEST_F(ZRArchivePurgeTest, AMailboxsArchiveStaysAmongItsOwnFolders) {
  const std::string name = "20240105093000000000042.in";
  File(m_Mail + "/alice/INBOX/" + name, "alice's");
  File(m_Mail + "/alice/Sent/" + name, "sent");
  pop3->m_ArchiveWithCurrentDate = 1;
  Row("POP3", "ARCHIVE", "[MAILBOX]alice\\INBOX", "*.in", 60);
  Row("POP3", "ARCHIVE", "[ALLMAILBOXES]\\Sent", "*.in", 60);
  Run("POP3", kMarch2027);
  EXPECT_EQ(ReadFile(m_Mail + "/alice/INBOX-Archives/2027-03/" + name), "alice's");
  EXPECT_EQ(ReadFile(m_Mail + "/alice/Sent-Archives/2027-03/" + name), "sent");
  EXPECT_FALSE(Exists(m_Mail + "/alice-Archives"));
  EXPECT_FALSE(Exists(m_Mail + "/INBOX-Archives"));
  // The folders an IMAP session of alice lists, and no one else's.
  std::vector<std::string> folders = ZRMailStore::ListFolders(m_Mail + "/alice");
  EXPECT_NE(std::find(folders.begin(), folders.end(), "INBOX-Archives/2027-03"), folders.end());
}

// Mail on its way leaves its folder only by delivery or a bounce: rows over
// the spool and queue folders do nothing but say so, a CLEAN above them
// does not enter them, and REMOVE never runs over Pop3Done.
TEST_F(ZRArchivePurgeTest, RowsOverMailOnItsWayAreRefused) {
  const std::string pair = "20240105093000000000042";
  smtp->m_IncomingDirectory = m_Base + "/Incoming";
  smtp->m_ReceivedDirectory = m_Base + "/Received";
  smtp->m_MailsDirectory = m_Base + "/Mails";
  smtp->m_DomainsMail1Directory = m_Base + "/DomainsMail1";
  smtp->m_Pop3ExternalDirectory = m_Base + "/Pop3External";
  smtp->m_WorkingDirectory = m_Base + "/Working";
  const char* folders[] = {"Incoming", "Received", "Mails/bob", "DomainsMail1/remote.example", "Pop3External/bob",
                           "Working"};
  for (const char* folder : folders) {
    File(m_Base + "/" + folder + "/" + pair + ".in", "queued");
    File(m_Base + "/" + folder + "/" + pair + ".rcpt", ">bob@remote.example");
  }
  File(pop3->m_Pop3DoneDirectory + "/" + pair + ".in", "done");
  for (const char* folder : folders) {
    for (const char* action : {"ARCHIVE", "REMOVE", "CLEAN"}) {
      SCOPED_TRACE(std::string(action) + " " + folder);
      table.InitRows(&context, 0);
      Row("SMTP", action, std::string("[Ova]") + folder, "*.*in*,*.*rcpt*", 0);
      size_t before = Logged("Mail on Its Way Leaves Only by Delivery");
      Run("SMTP");
      EXPECT_EQ(ReadFile(m_Base + "/" + folder + "/" + pair + ".in"), "queued");
      EXPECT_TRUE(Exists(m_Base + "/" + folder + "/" + pair + ".rcpt"));
      EXPECT_GT(Logged("Mail on Its Way Leaves Only by Delivery"), before);
    }
  }
  // REMOVE over Pop3Done itself.
  table.InitRows(&context, 0);
  Row("POP3", "REMOVE", "[Ova]Pop3Done", "*.in", 0);
  Run("POP3");
  EXPECT_EQ(ReadFile(pop3->m_Pop3DoneDirectory + "/" + pair + ".in"), "done");
  // A CLEAN of the whole base does not enter them.
  table.InitRows(&context, 0);
  File(m_Base + "/old/" + pair + ".in");
  Row("SMTP", "CLEAN", "[Ova]", "*.in", 0);
  Run("SMTP");
  EXPECT_FALSE(Exists(m_Base + "/old/" + pair + ".in"));
  for (const char* folder : folders) EXPECT_TRUE(Exists(m_Base + "/" + folder + "/" + pair + ".in")) << folder;
}

TEST_F(ZRArchivePurgeTest, AnArchiveTargetThatExistsIsKept) {
  const std::string name = "20240105093000000000042.in";
  File(smtp->m_SpamDirectory + "/" + name, "new");
  File(m_Mail + "/SPAM/INBOX-Archives/2027-03/" + name, "archived before");
  Row("SMTP", "ARCHIVE", "SPAM", "", 60);
  std::string line = "ARC: Unable to move " + smtp->m_SpamDirectory + "/" + name;
  size_t before = Logged(line);
  Run("SMTP", kMarch2027);
  EXPECT_EQ(ReadFile(m_Mail + "/SPAM/INBOX-Archives/2027-03/" + name), "archived before");
  EXPECT_EQ(ReadFile(smtp->m_SpamDirectory + "/" + name), "new");
  EXPECT_EQ(Logged(line), before + 1);
}

TEST_F(ZRArchivePurgeTest, APlainPathDoesNothingWhereTheSameFolderUnderOvaWorks) {
  File(m_Base + "/old/a.log");
  Row("SMTP", "CLEAN", m_Base + "/old", "*.log", 60);
  Run("SMTP");
  EXPECT_TRUE(Exists(m_Base + "/old/a.log"));
  table.InitRows(&context, 0);
  Row("SMTP", "CLEAN", "[Ova]\\old", "*.log", 60);
  Run("SMTP");
  EXPECT_FALSE(Exists(m_Base + "/old/a.log"));
}

TEST_F(ZRArchivePurgeTest, RowsThatLeaveTheirFoldersDoNothing) {
  std::string outside = m_Base + "/../" + m_Base.substr(m_Base.rfind('/') + 1) + "-outside";
  zr::sys::MakeDirs(outside);
  File(outside + "/x.log");
  ASSERT_EQ(symlink(outside.c_str(), (m_Base + "/linked").c_str()), 0);
  const char* rows[] = {"[Ova]../x", "[Ova]..", "[Ova]//etc", "[MAILBOX]\\..\\..", "[Ova]linked",
                        "[ALLMAILBOXES]../../x"};
  for (const char* directory : rows) {
    SCOPED_TRACE(directory);
    table.InitRows(&context, 0);
    Row("SMTP", "CLEAN", directory, "*.log", 0);
    size_t before = Logged("ARC: Refusing Directory");
    Run("SMTP");
    EXPECT_TRUE(Exists(outside + "/x.log"));
    EXPECT_GT(Logged("ARC: Refusing Directory"), before);
  }
  // A linked folder inside a cleaned tree is not entered, a linked file not touched.
  table.InitRows(&context, 0);
  File(m_Base + "/tree/own.log");
  ASSERT_EQ(symlink(outside.c_str(), (m_Base + "/tree/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/x.log").c_str(), (m_Base + "/tree/file.log").c_str()), 0);
  Row("SMTP", "CLEAN", "[Ova]tree", "*.log", 0);
  Run("SMTP");
  EXPECT_FALSE(Exists(m_Base + "/tree/own.log"));
  EXPECT_TRUE(Exists(m_Base + "/tree/file.log"));
  EXPECT_TRUE(Exists(outside + "/x.log"));
  // The root itself is never cleaned.
  size_t before = Logged("ARC: Refusing to clean /");
  EXPECT_TRUE(table.PurgeFiles("SMTP", "CLEANSMTP", "/", "*.zr-never-such-file", 0, 0));
  EXPECT_EQ(Logged("ARC: Refusing to clean /"), before + 1);
}

TEST_F(ZRArchivePurgeTest, AllMailboxesCleansThatFolderOfEveryMailboxAndBelowIt) {
  for (const char* box : {"alice", "bob"}) {
    File(m_Mail + "/" + box + "/Trash/a.old");
    File(m_Mail + "/" + box + "/Trash/deep/b.old");
    File(m_Mail + "/" + box + "/Trash/keep.in");
    File(m_Mail + "/" + box + "/INBOX/c.old");
  }
  File(m_Mail + "/.hidden/Trash/d.old");
  Row("POP3", "CLEAN", "[ALLMAILBOXES]\\Trash", "*.old", 60);
  uint64_t trashChanges = ZRMailStore::ChangeCount(m_Mail + "/bob/Trash");
  Run("POP3");
  // The sessions that keep the folder's state are told (its change count).
  EXPECT_GT(ZRMailStore::ChangeCount(m_Mail + "/bob/Trash"), trashChanges);
  for (const char* box : {"alice", "bob"}) {
    SCOPED_TRACE(box);
    EXPECT_FALSE(Exists(m_Mail + "/" + box + "/Trash/a.old"));
    EXPECT_FALSE(Exists(m_Mail + "/" + box + "/Trash/deep/b.old"));
    EXPECT_TRUE(Exists(m_Mail + "/" + box + "/Trash/keep.in"));
    EXPECT_TRUE(Exists(m_Mail + "/" + box + "/INBOX/c.old"));
  }
  EXPECT_TRUE(Exists(m_Mail + "/.hidden/Trash/d.old"));
}

TEST_F(ZRArchivePurgeTest, RemoveMovesIntoPop3Done) {
  File(m_Mail + "/bob/INBOX/20240105093000000000042.in", "m");
  Row("POP3", "REMOVE", "[MAILBOX]bob\\INBOX", "*.in", 60);
  uint64_t inboxChanges = ZRMailStore::ChangeCount(m_Mail + "/bob/INBOX");
  Run("POP3");
  EXPECT_GT(ZRMailStore::ChangeCount(m_Mail + "/bob/INBOX"), inboxChanges);
  EXPECT_EQ(ReadFile(pop3->m_Pop3DoneDirectory + "/20240105093000000000042.in"), "m");
  EXPECT_FALSE(Exists(m_Mail + "/bob/INBOX/20240105093000000000042.in"));
  // The other phase's cleaner does not run the row.
  File(m_Mail + "/bob/INBOX/20240105093000000000043.in", "m");
  Run("SMTP");
  EXPECT_TRUE(Exists(m_Mail + "/bob/INBOX/20240105093000000000043.in"));
}

std::string g_lastTreatment;
int g_windowCalls = 0;
bool WindowClosesAfterOne(const char* treatment, int64_t) {
  g_lastTreatment = treatment;
  return ++g_windowCalls < 2;
}
bool SetStopOnFirstCall(const char*, int64_t) {
  ZRGlobalSmtp::GetInstance()->m_EventStopThreads.Set("test", __LINE__);
  return true;
}

TEST_F(ZRArchivePurgeTest, AClosedWindowEndsTheActionWithItsLogLine) {
  for (int i = 0; i < 4; ++i) File(m_Base + "/logs/" + std::to_string(i) + ".log");
  Row("SMTP", "CLEAN", "[Ova]logs", "*.log", 0);
  g_windowCalls = 0;
  ZRArchivePurge::SetWindowCheck(WindowClosesAfterOne);
  size_t before = Logged("ARC: Time is Over for CLEANSMTP");
  Run("SMTP");
  EXPECT_EQ(g_lastTreatment, "CLEANSMTP");
  EXPECT_FALSE(Exists(m_Base + "/logs/0.log"));
  EXPECT_FALSE(Exists(m_Base + "/logs/1.log"));
  EXPECT_TRUE(Exists(m_Base + "/logs/2.log"));
  EXPECT_EQ(Logged("ARC: Time is Over for CLEANSMTP"), before + 1);
}

// Without a test seam the window is the scheduler's: a treatment without a
// row runs through, one whose only window is empty stops after one file.
TEST_F(ZRArchivePurgeTest, TheSchedulerTableGivesTheWindow) {
  ZRScheduler& scheduler = ZRTableRegistry::Get<ZRScheduler>();
  scheduler.InitRows(&context, 0);
  scheduler.Add(&context, {"CLEANPOP3", "0", "0", "0", "0"}, true);
  for (int i = 0; i < 3; ++i) File(m_Base + "/logs/" + std::to_string(i) + ".log");
  Row("SMTP", "CLEAN", "[Ova]logs", "*.log", 0);
  Run("SMTP");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Exists(m_Base + "/logs/" + std::to_string(i) + ".log")) << i;

  scheduler.Add(&context, {"CLEANSMTP", "0", "0", "0", "0"}, true);
  for (int i = 0; i < 3; ++i) File(m_Base + "/logs/" + std::to_string(i) + ".log");
  size_t before = Logged("ARC: Time is Over for CLEANSMTP");
  Run("SMTP");
  EXPECT_FALSE(Exists(m_Base + "/logs/0.log"));
  EXPECT_TRUE(Exists(m_Base + "/logs/1.log"));
  EXPECT_EQ(Logged("ARC: Time is Over for CLEANSMTP"), before + 1);
  scheduler.InitRows(&context, 0);
}

TEST_F(ZRArchivePurgeTest, TheStopEventEndsACleanAfterTheCurrentFile) {
  for (int i = 0; i < 4; ++i) File(m_Base + "/logs/" + std::to_string(i) + ".log");
  Row("SMTP", "CLEAN", "[Ova]logs", "*.log", 0);
  ZREvent& stop = smtp->m_EventStopThreads;
  ASSERT_TRUE(stop.OpenCreate("ZRSmtp - Stop Threads Event", true, false));
  ZRArchivePurge::SetWindowCheck(SetStopOnFirstCall);
  Run("SMTP");
  stop.Reset("test", __LINE__);
  stop.Free();
  EXPECT_FALSE(Exists(m_Base + "/logs/0.log"));
  EXPECT_TRUE(Exists(m_Base + "/logs/1.log"));
  EXPECT_TRUE(Exists(m_Base + "/logs/3.log"));
}

TEST_F(ZRArchivePurgeTest, AnEmptyTableGetsTheFifteenDefaultRowsOnce) {
  std::string path = m_Base + "/Config/ArchivePurge.txt";
  ASSERT_TRUE(table.LoadFromFile(&context, path.c_str(), "ZRSmtpServer"));
  smtp->m_ArchiveFilesAfter = 172800;
  pop3->m_CleanReadFileAfter = 86400;
  EXPECT_TRUE(table.CreateDefaultEntries(&context));
  EXPECT_EQ(table.GetCount(&context), 15);
  EXPECT_FALSE(table.CreateDefaultEntries(&context));
  EXPECT_EQ(table.GetCount(&context), 15);
  std::string saved = ReadFile(path);
  EXPECT_NE(saved.find("1300|SMTP|ARCHIVE|SMTPDONE|*.*in*,*.*rcpt*|172800|"), std::string::npos) << saved;
  // Incoming holds mail on its way: no row archives it.
  EXPECT_EQ(saved.find("INCOMING"), std::string::npos) << saved;
  EXPECT_NE(saved.find("2100|POP3|CLEAN|READ|*.read|86400|"), std::string::npos) << saved;

  ZRArchivePurge one;
  one.Add(&context, {"5", "SMTP", "CLEAN", "LOG", "", "1"}, true);
  EXPECT_FALSE(one.CreateDefaultEntries(&context));
  EXPECT_EQ(one.GetCount(&context), 1);
}

TEST_F(ZRArchivePurgeTest, RowsThatReachTheTranscriptsDecideTheirAgeOtherwiseTheFixedAge) {
  smtp->m_LogDirectory = m_Base + "/SmtpLog";
  pop3->m_LogDirectory = m_Base + "/Pop3Log";
  ASSERT_TRUE(zr::sys::MakeDirs(smtp->m_LogDirectory) && zr::sys::MakeDirs(pop3->m_LogDirectory));
  ASSERT_TRUE(zr::sys::MakeDirs(m_Base + "/Other"));
  struct Case {
    const char* phase;
    const char* action;
    const char* directory;
    const char* files;
    bool reaches;  // the SMTP transcripts
  } cases[] = {
      {"SMTP", "CLEAN", "LOG", "", true},  // the base folder and everything below it
      {"POP3", "CLEAN", "LOG", "", true},  // the other service's row reaches them too
      {"SMTP", "CLEAN", "[Ova]SmtpLog", "*.log", true},
      {"SMTP", "CLEAN", "[Ova]\\SmtpLog", "SMTP*.log", true},
      {"SMTP", "ARCHIVE", "[Ova]SmtpLog", "*.log", true},
      {"SMTP", "CLEAN", "[Ova]SmtpLog", "*.sent", false},
      {"SMTP", "CLEAN", "[Ova]Other", "*.log", false},
      {"SMTP", "ARCHIVE", "[Ova]", "*.log", false},  // ARCHIVE does not go down
      {"SMTP", "CLEAN", "SENT", "", false},
      {"SMTP", "CLEAN", "[ALLMAILBOXES]Log", "*.log", false},
      {"SMTP", "NOTHING", "LOG", "", false},
  };
  for (const Case& c : cases) {
    ZRArchivePurge rows;
    rows.Add(&context, {"1", c.phase, c.action, c.directory, c.files, "60"}, true);
    EXPECT_EQ(rows.TranscriptRows(&context, "SMTP"), c.reaches) << c.phase << " " << c.action << " " << c.directory;
  }
  ZRArchivePurge none;
  EXPECT_FALSE(none.TranscriptRows(&context, "SMTP"));

  // Rows keeping transcripts 30 days: a 10-day-old one stays, though
  // "Clean Log File After" is a week; the same table without them cleans
  // at that week.
  smtp->m_CleanLogFileAfter = 7 * 86400;
  pop3->m_CleanLogFileAfter = 7 * 86400;
  int64_t born = File(smtp->m_LogDirectory + "/20261214000000000000001.log");
  File(pop3->m_LogDirectory + "/IMAP20261214000000000000001.log");
  Row("SMTP", "CLEAN", "LOG", "", 30 * 86400);
  Row("POP3", "CLEAN", "LOG", "", 30 * 86400);
  Run("SMTP", born + 10 * 86400);
  Run("POP3", born + 10 * 86400);
  EXPECT_TRUE(Exists(smtp->m_LogDirectory + "/20261214000000000000001.log"));
  EXPECT_TRUE(Exists(pop3->m_LogDirectory + "/IMAP20261214000000000000001.log"));
  ZRArchivePurge onlySent;
  onlySent.Add(&context, {"1", "SMTP", "CLEAN", "SENT", "", "86400"}, true);
  zr::sys::SetNow(born + 10 * 86400);
  onlySent.ExecuteArchiveAndPurge(&context, "SMTP", zr::sys::Now());
  EXPECT_FALSE(Exists(smtp->m_LogDirectory + "/20261214000000000000001.log"));
  EXPECT_TRUE(Exists(pop3->m_LogDirectory + "/IMAP20261214000000000000001.log"));
}

}  // namespace
