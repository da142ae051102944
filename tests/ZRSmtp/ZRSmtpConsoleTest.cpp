// The console switches of ZRSmtp, run as the program in this test's
// installation: version and help, the user-settings tool (both tables
// written, both services signalled, refusals that change nothing),
// renumbering the mailbox store into the counter, and file dates from Date
// headers.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "ZREvent.h"
#include "ZRGenericHandlerContext.h"
#include "ZRLibRtl.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRMailboxLock.h"
#include "ZRPlainTables.h"
#include "ZRSmtpMailboxChange.h"
#include "ZRSmtpSpool.h"
#include "ZRSmtpTestSupport.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTextFile.h"

using namespace zrsmtp_test;

namespace {

using Args = std::vector<std::string>;

std::string Table(const char* file) { return zr::test::ReadFile(ConfigFolder() + "/" + file); }

TEST(ZRSmtpConsole, VersionAndHelp) {
  std::string out;
  EXPECT_EQ(RunProgram({"-version"}, &out), 0);
  EXPECT_EQ(out, "Version: 4.9.07.020\r\nDate:    Tue Apr 27 19:20 2010\r\nBuild:   1780\r\n");
  // The help waits for no key and speaks of this system's paths.
  EXPECT_EQ(RunProgram({"/HELP"}, &out), 0);
  EXPECT_EQ(out.rfind("Smtp Service - Smtp Service Program\r\n\r\nUsage is :\r\n", 0), 0u);
  EXPECT_NE(out.find("Smtp Service -usersettings help\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("Example:\r\nSmtp Service -installonly \"/opt/quillmere\" \r\n")) << out;
  // A switch whose argument is missing is a usage error.
  std::string err;
  EXPECT_EQ(RunProgram({"-lookup"}, &out, {}, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Smtp Service -lookup needs 1 argument (-help shows them)\r\n");
}

class ZRSmtpUserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReadSettings();
    LoadTables();  // the same paths as the program's
  }
  std::string Path(int32_t row) { return ZRTableRegistry::Table(row)->GetFilePath(); }
  int Run(const Args& args, std::string* out = nullptr, std::string* errors = nullptr) {
    Args full = {"-usersettings"};
    full.insert(full.end(), args.begin(), args.end());
    std::string text;
    int code = RunProgram(full, &text, {}, errors);
    if (out) *out = text;
    return code;
  }
};

TEST_F(ZRSmtpUserSettingsTest, AddWritesBothTablesAndSignalsBothServices) {
  // The services hold their change events open; the tool sets them.
  std::vector<std::unique_ptr<ZREvent>> events;
  for (const char* owner : {"ZRSmtpServer", "ZRPop3Server"}) {
    for (int32_t row : {ZRLocalUsersPop3::kRegistryRow, ZRLocalUsersSmtp::kRegistryRow, ZRLocalUsersRetr::kRegistryRow}) {
      events.push_back(std::make_unique<ZREvent>());
      ASSERT_TRUE(events.back()->OpenCreateForOwner(owner, Path(row).c_str(), false, false));
    }
  }
  std::string out;
  ASSERT_EQ(Run({"add", "mailbox", "bob", "localpassword", "pw", "mail", "bob@local.test"}, &out), 0);
  EXPECT_EQ(out, "Record(s) Added 'bob'\n");
  for (auto& e : events) EXPECT_TRUE(e->IsSet()) << e->GetName();

  std::string pop3 = Table("LocalPop3Users.txt");
  EXPECT_EQ(pop3.find("\r\nbob|"), pop3.find("\r\n"));  // the first row
  EXPECT_EQ(pop3.find("|pw|"), std::string::npos);      // the password is kept enciphered
  EXPECT_NE(pop3.find("|bob|"), std::string::npos);
  EXPECT_NE(Table("LocalUsers.txt").find("\r\nbob@local.test|bob|"), std::string::npos);

  // The password reads back through the table.
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  users.LoadFromFile(&context, Path(ZRLocalUsersPop3::kRegistryRow).c_str(), "test");
  int32_t row = users.FindI(&context, 0, "bob");
  ASSERT_GE(row, 0);
  EXPECT_EQ(users.Get(&context, row, 1), "pw");

  // An external account gets its default port.
  ASSERT_EQ(Run({"add", "mailbox", "bob", "external", "pop.example.test", "username", "b", "password", "x",
                 "ssl", "1"}),
            0);
  EXPECT_NE(Table("Pop3Config.txt").find("bob|0|pop.example.test|995|b|"), std::string::npos)
      << Table("Pop3Config.txt");
}

TEST_F(ZRSmtpUserSettingsTest, RefusalsSayWhyOnStderrAndChangeNothing) {
  ASSERT_EQ(Run({"add", "mailbox", "ann", "localpassword", "a1", "mail", "ann@local.test"}), 0);
  ASSERT_EQ(Run({"add", "mailbox", "bob", "localpassword", "b1", "external", "pop.test", "username", "bb",
                 "password", "x"}),
            0);
  const char* files[] = {"LocalPop3Users.txt", "LocalUsers.txt", "Pop3Config.txt"};
  std::vector<std::string> before;
  for (const char* f : files) before.push_back(Table(f));
  const std::string kName =
      "' Refused: a mailbox is one name of letters, digits, '.', '_', '@', '+' and '-', not starting "
      "with '.', not a reserved name, at most 128 characters\n";
  const std::string kBar = " holds '|', which separates the cells of the table file\n";
  const std::string kBreak = " holds a line break, which ends a row of the table file\n";
  const std::string longName(200, 'x');
  const struct {
    Args args;
    std::string error;
    std::string output = "";
  } cases[] = {
      // No password is ever made up from the mailbox name.
      {{"add", "mailbox", "carol", "mail", "carol@local.test"}, "Add Needs a Password\n"},
      {{"add", "localpassword", "x"}, "Add Needs a Mailbox\n"},
      {{"add", "mailbox", "../../etc", "localpassword", "x"}, "Mailbox '../../etc" + kName},
      {{"add", "mailbox", "a/b", "localpassword", "x"}, "Mailbox 'a/b" + kName},
      {{"add", "mailbox", "..", "localpassword", "x"}, "Mailbox '.." + kName},
      {{"add", "mailbox", "SPAM", "localpassword", "x"}, "Mailbox 'SPAM" + kName},
      // An archive folder's name: its account would read another's archive.
      {{"add", "mailbox", "alice-Archives", "localpassword", "x"}, "Mailbox 'alice-Archives" + kName},
      {{"add", "mailbox", "SPAM-archives", "localpassword", "x"}, "Mailbox 'SPAM-archives" + kName},
      {{"add", "mailbox", longName, "localpassword", "x"},
       "Mailbox '" + longName.substr(0, 64) + "..." + kName},
      {{"add", "mailbox", std::string(5000, 'y'), "localpassword", "x"},
       "Value of 'mailbox' Refused: longer than 511 characters\n"},
      {{"add", "mailbox", "a|b", "localpassword", "x"}, "Value of 'mailbox': 'a|b'" + kBar},
      {{"add", "mailbox", "carol", "localpassword", "p|w"}, "Value of 'localpassword': 'p|w'" + kBar},
      {{"add", "mailbox", "carol", "localpassword", "pw", "mail", "c@x\nBcc: y"},
       "Value of 'mail': 'c@x\\x0ABcc: y'" + kBreak},
      {{"add", "mailbox", "carol", "localpassword", "pw", "readonly", "yes"},
       "Value of 'readonly' Refused: 'yes' is not a number\n"},
      {{"add", "mailbox", "carol", "localpassword", "pw", "external", "h", "username", "u", "password", "p",
        "port", "70000"},
       "Value of 'port' Refused: '70000' is not a port from 1 to 65535\n"},
      {{"add", "mailbox", "carol", "localpassword", "pw", "external", "h"},
       "External Account 'h' needs a username and a password\n"},
      {{"add", "mailbox", "ann", "localuser", "ann"}, "Nothing Added for 'ann': the records already exist\n",
       "Mailbox and Local user already exist 'ann'\n"},
      // Another mailbox's login is never taken (one row per login), in any
      // spelling; a login the users table cannot take as a key is named.
      {{"add", "mailbox", "carol", "localuser", "ANN", "localpassword", "pw"},
       "Username Refused: Key 'ANN' Already Exists\nNothing Added for 'carol'\n"},
      {{"add", "mailbox", "carol", "localuser", " ann\t", "localpassword", "pw"},
       "Username Refused: Key 'ann' Already Exists\nNothing Added for 'carol'\n"},
      {{"add", "mailbox", "carol", "localuser", "an\x01n", "localpassword", "pw"},
       "Username Refused: Key 'an\\x01n' Holds a Control Character\nNothing Added for 'carol'\n"},
      {{"add", "mailbox", "carol", "localuser", "", "localpassword", "pw"},
       "Username Refused: Key '' Is Empty\nNothing Added for 'carol'\n"},
      {{"add", "mailbox", "ann", "mail", " ANN@local.test "},
       "eMail Refused: Key 'ANN@local.test' Already Exists\nNothing Added for 'ann'\n"},
      {{"rename", "mailbox", "bob", "newmailbox", "ANN"}, "Mailbox 'ANN' Already Exists\n"},
      {{"rename", "mailbox", "bob", "newmailbox", "x/../y"}, "Mailbox 'x/../y" + kName},
      {{"rename", "mailbox", "nobody", "newmailbox", "somebody"}, "Mailbox 'nobody' not found\n"},
      {{"rename", "mailbox", "bob"}, "Rename Needs a New Mailbox\n"},
      {{"add", "mailbox", "x", "bogus", "y"}, "UnKnown Argument 'bogus'\r\n"},
      {{"add", "mailbox"}, "Insufficient Arguments for keyword 'mailbox'\r\n"},
      {{"change", "mailbox", "bob", "localuser", "zed"}, "Username 'zed' not found\n"},
      {{"change", "mailbox", "ann", "localuser", "bob", "localpassword", "new"},
       "Username 'bob' is not associated with Mailbox 'ann'\n"},
      {{"change", "mailbox", "bob"}, "Change Needs a Username\n"},
      {{"delete", "mailbox", "nobody"}, "Mailbox 'nobody' not found\n"},
      {{"list", "mailbox", "nosuch"}, "Mailbox 'nosuch' not found\n"},
      {{"remove", "mail", "ann@local.test"}, "Remove Needs a Mailbox\n"},
      {{"remove", "mailbox", "ann"}, "Remove Needs a localuser, a mail or an external and a username\n"},
      {{"remove", "mailbox", "ann", "mail", "ann@local.test", "localuser", "zed"}, "Username 'zed' not found\n"},
      {{"remove", "mailbox", "bob", "external", "pop.test", "username", "zz"},
       "External account 'zz' of 'pop.test' not found\n"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    std::string what = c.args.size() > 2 ? c.args[0] + " " + c.args[2] : c.args[0];
    EXPECT_EQ(Run(c.args, &out, &err), 1) << what;
    EXPECT_EQ(err, c.error) << what;
    EXPECT_EQ(out, c.output) << what;
    for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(Table(files[i]), before[i]) << what << " " << files[i];
  }
  std::string usage, err;
  EXPECT_EQ(Run({"help"}, &usage), 0);
  EXPECT_EQ(usage.rfind("Smtp Service - Smtp Service Program\r\nSmtp Service - User Settings\r\n", 0), 0u);
  // Each action's usage, its continuation lines included, closes what it opens.
  for (size_t at = usage.find("-usersettings "); at != std::string::npos;) {
    size_t next = usage.find("-usersettings ", at + 1);
    std::string entry = usage.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '['), std::count(entry.begin(), entry.end(), ']')) << entry;
    at = next;
  }
  EXPECT_EQ(Run({"frobnicate"}, &usage, &err), 1) << "a usage error";
  EXPECT_EQ(usage, "");
  EXPECT_EQ(err.rfind("UnKnown Action 'frobnicate'\r\nSmtp Service - Smtp Service Program\r\n", 0), 0u) << err;
}

TEST_F(ZRSmtpUserSettingsTest, ATableThatCannotBeSavedFailsTheTool) {
  std::string users = Path(ZRLocalUsersPop3::kRegistryRow);
  ASSERT_TRUE(zr::sys::MakeDirs(users + ".new"));  // where the new file would be written
  std::string out, err;
  EXPECT_EQ(Run({"add", "mailbox", "dora", "localpassword", "pw"}, &out, &err), 1);
  EXPECT_EQ(err, "Unable to Save '" + users + "': Is a directory\nNothing Added for 'dora'\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Table("LocalPop3Users.txt").find("dora"), std::string::npos);

  // The login was saved, its address could not be: the login goes again.
  ASSERT_EQ(rmdir((users + ".new").c_str()), 0);
  std::string addresses = Path(23);
  ASSERT_TRUE(zr::sys::MakeDirs(addresses + ".new"));
  EXPECT_EQ(Run({"add", "mailbox", "eve", "localpassword", "pw", "mail", "eve@local.test"}, &out, &err), 1);
  EXPECT_EQ(err, "Unable to Save '" + addresses + "': Is a directory\nNothing Added for 'eve'\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Table("LocalPop3Users.txt").find("eve"), std::string::npos);
}

TEST_F(ZRSmtpUserSettingsTest, RenameChangeListRemoveDelete) {
  ASSERT_EQ(Run({"add", "mailbox", "bob", "localpassword", "b1", "mail", "bob@local.test", "external", "pop.test",
                 "username", "bb", "password", "secret"}),
            0);
  ASSERT_EQ(Run({"rename", "mailbox", "bob", "newmailbox", "robert"}), 0);
  EXPECT_NE(Table("LocalPop3Users.txt").find("|robert|"), std::string::npos);
  EXPECT_NE(Table("LocalUsers.txt").find("bob@local.test|robert|"), std::string::npos);
  EXPECT_NE(Table("Pop3Config.txt").find("robert|"), std::string::npos);
  EXPECT_NE(Table("Pop3Config.txt").find("|110|bb|"), std::string::npos);  // no ssl: 110

  ASSERT_EQ(Run({"change", "mailbox", "robert", "localuser", "bob", "readonly", "1"}), 0);
  std::string list;
  ASSERT_EQ(Run({"list", "mailbox", "rob*"}, &list), 0);
  EXPECT_EQ(list.rfind("Mailbox for Local Pop3 Users\r\n============================\r\n\r\nUsername", 0), 0u) << list;
  EXPECT_NE(list.find("RO                              :\t1\r\n"), std::string::npos) << list;
  // Passwords are never shown.
  EXPECT_EQ(list.find("b1"), std::string::npos);
  EXPECT_EQ(list.find("secret"), std::string::npos);
  EXPECT_NE(list.find("Mailbox for External Pop3 Users\r\n===============================\r\n"), std::string::npos);

  ASSERT_EQ(Run({"remove", "mailbox", "robert", "mail", "bob@local.test"}), 0);
  EXPECT_EQ(Table("LocalUsers.txt").find("bob@local.test"), std::string::npos);
  ASSERT_EQ(Run({"delete", "mailbox", "robert"}), 0);
  EXPECT_EQ(Table("LocalPop3Users.txt").find("robert"), std::string::npos);
  EXPECT_EQ(Table("Pop3Config.txt").find("robert"), std::string::npos);
}

// The mailbox's folders by root (its mail, its UID lists, what waits for
// the mover); "" for a root without one.
std::vector<std::string> FoldersOf(const std::string& mailbox) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  std::vector<std::string> found;
  for (const std::string* root : {&smtp.m_Pop3Directory, &smtp.m_Pop3RetrieverDirectory, &smtp.m_MailsDirectory}) {
    std::string folder = zrsmtp::SettingPath(*root) + "/" + mailbox;
    found.push_back(zr::sys::IsFolder(folder) ? folder : "");
  }
  return found;
}

// A rename is whole: a table that cannot be saved puts every table and
// folder back and says so, a retry once it can works, and so does the
// rename back. A delete that cannot finish says so, holds the mailbox off
// the services, and the next run of the tool finishes it.
TEST_F(ZRSmtpUserSettingsTest, ARenameOrDeleteIsWholeAndARetryWorks) {
  ASSERT_EQ(Run({"add", "mailbox", "alice", "localpassword", "a1", "mail", "alice@local.test", "external",
                 "pop.test", "username", "al", "password", "x"}),
            0);
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  for (const std::string* root : {&smtp.m_Pop3Directory, &smtp.m_Pop3RetrieverDirectory, &smtp.m_MailsDirectory}) {
    ASSERT_TRUE(zr::sys::MakeDirs(zrsmtp::SettingPath(*root) + "/alice/INBOX"));
    ASSERT_TRUE(zr::test::WriteFile(zrsmtp::SettingPath(*root) + "/alice/INBOX/20260101000000000000001.in", "x"));
  }
  const std::vector<std::string> files = {"LocalPop3Users.txt", "LocalUsers.txt", "Pop3Config.txt"};
  // The three tables' rows as the tool lists them (a password is
  // enciphered anew by each save).
  auto tables = [&] {
    std::string text;
    EXPECT_EQ(Run({"list"}, &text), 0);
    return text;
  };
  std::string before = tables();
  std::vector<std::string> aliceFolders = FoldersOf("alice");
  ASSERT_EQ(std::count(aliceFolders.begin(), aliceFolders.end(), ""), 0);

  // The second table cannot be saved: the first goes back, and the folders.
  std::string addresses = Path(ZRLocalUsersSmtp::kRegistryRow);
  ASSERT_TRUE(zr::sys::MakeDirs(addresses + ".new"));
  std::string out, err;
  EXPECT_EQ(Run({"rename", "mailbox", "alice", "newmailbox", "alicia"}, &out, &err), 1);
  EXPECT_EQ(err, "Unable to Save '" + addresses + "': Is a directory\nNothing Renamed for 'alice'\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(FoldersOf("alice"), aliceFolders);
  EXPECT_EQ(FoldersOf("alicia"), std::vector<std::string>(3, ""));

  ASSERT_EQ(rmdir((addresses + ".new").c_str()), 0);
  ASSERT_EQ(Run({"rename", "mailbox", "alice", "newmailbox", "alicia"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Mailbox 'alice' Renamed to 'alicia'\n");
  EXPECT_NE(Table("LocalPop3Users.txt").find("|alicia|"), std::string::npos);
  EXPECT_NE(Table("LocalUsers.txt").find("alice@local.test|alicia|"), std::string::npos);
  EXPECT_EQ(Table("Pop3Config.txt").find("alice|"), std::string::npos);
  EXPECT_EQ(FoldersOf("alice"), std::vector<std::string>(3, ""));
  std::vector<std::string> aliciaFolders = FoldersOf("alicia");
  EXPECT_EQ(std::count(aliciaFolders.begin(), aliciaFolders.end(), ""), 0);
  ASSERT_EQ(Run({"rename", "mailbox", "alicia", "newmailbox", "alice"}, &out, &err), 0) << err;
  EXPECT_EQ(tables(), before) << "the rename back";
  EXPECT_EQ(FoldersOf("alice"), aliceFolders);
  EXPECT_EQ(Names(ZRSmtpMailboxChange::JournalFolder()), std::vector<std::string>{});

  // The third table cannot be saved: the delete is left to the next run,
  // and nothing is delivered to the mailbox meanwhile.
  std::string accounts = Path(ZRLocalUsersRetr::kRegistryRow);
  ASSERT_TRUE(zr::sys::MakeDirs(accounts + ".new"));
  EXPECT_EQ(Run({"delete", "mailbox", "alice"}, &out, &err), 1);
  EXPECT_EQ(err, "Unable to Save '" + accounts +
                     "': Is a directory\nDelete of 'alice' Not Finished: the next run of -usersettings finishes it\n");
  EXPECT_EQ(ZRMailboxLock::Use("alice", ZRMailboxLock::Generation()).GetState(), ZRMailboxLock::Use::State::kBusy);
  EXPECT_EQ(Run({"list", "mailbox", "alice"}, &out, &err), 1) << "still unfinished";
  EXPECT_NE(err.find("Unfinished Delete of 'alice' Still Left for the Next Run\n"), std::string::npos) << err;
  ASSERT_EQ(rmdir((accounts + ".new").c_str()), 0);
  EXPECT_EQ(Run({"list", "mailbox", "alice"}, &out, &err), 1);
  EXPECT_EQ(out.rfind("Unfinished Delete of 'alice' Finished\n", 0), 0u) << out;
  EXPECT_EQ(err, "Mailbox 'alice' not found\n");
  for (const std::string& f : files) EXPECT_EQ(Table(f.c_str()).find("alice"), std::string::npos) << f;
  EXPECT_TRUE(ZRMailboxLock::Use("alice", ZRMailboxLock::Generation()).Held());
  EXPECT_EQ(FoldersOf("alice"), aliceFolders) << "the mail stays on disk";
}

// A mailbox whose name the tables no longer take (a row from before the
// mailbox rule) is renamed to one they take; such a rename that fails on
// its way cannot be put back, so the next run finishes it.
TEST_F(ZRSmtpUserSettingsTest, ARenameFromANameTheTablesNoLongerTakeIsFinished) {
  WriteTable("LocalPop3Users.txt", "jd|pw|John Doe|0|||0|0||\r\n");
  WriteTable("LocalUsers.txt", "jd@local.test|John Doe|||0||\r\n");
  std::string addresses = Path(ZRLocalUsersSmtp::kRegistryRow);
  ASSERT_TRUE(zr::sys::MakeDirs(addresses + ".new"));
  std::string out, err;
  EXPECT_EQ(Run({"rename", "mailbox", "John Doe", "newmailbox", "jdoe"}, &out, &err), 1);
  EXPECT_EQ(err, "Unable to Save '" + addresses + "': Is a directory\nRename of 'John Doe' to 'jdoe' Not Finished: "
                 "the next run of -usersettings finishes it\n");
  ASSERT_EQ(rmdir((addresses + ".new").c_str()), 0);
  EXPECT_EQ(Run({"list", "mailbox", "jdoe"}, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("Unfinished Rename of 'John Doe' to 'jdoe' Finished\n", 0), 0u) << out;
  EXPECT_NE(Table("LocalPop3Users.txt").find("jd|"), std::string::npos);
  EXPECT_NE(Table("LocalPop3Users.txt").find("|jdoe|"), std::string::npos);
  EXPECT_NE(Table("LocalUsers.txt").find("jd@local.test|jdoe|"), std::string::npos);
  EXPECT_EQ((Table("LocalPop3Users.txt") + Table("LocalUsers.txt")).find("John Doe"), std::string::npos);
}

// A rename a killed run left half done (its journal, one table and one
// folder changed) is put back by the next run, whatever it was asked.
TEST_F(ZRSmtpUserSettingsTest, TheNextRunPutsBackARenameAKilledRunLeft) {
  ASSERT_EQ(Run({"add", "mailbox", "bob", "localpassword", "b1", "mail", "bob@local.test"}), 0);
  std::string before;
  ASSERT_EQ(Run({"list"}, &before), 0);
  std::string mail = zrsmtp::SettingPath(ZRGlobalSmtp::GetInstance()->m_Pop3Directory);
  ASSERT_TRUE(zr::sys::MakeDirs(mail + "/robert/INBOX"));
  ASSERT_TRUE(zr::test::WriteFile(mail + "/robert/INBOX/20260101000000000000001.in", "x"));
  std::string journal = ZRSmtpMailboxChange::JournalFolder();
  ASSERT_TRUE(zr::sys::MakeDirs(journal));
  ASSERT_TRUE(zr::test::WriteFile(journal + "/1-1-1.journal", "Quillmere mailbox change\naction rename\nfrom bob\n"
                                                                "to robert\nmove " + mail + "/bob\t" + mail +
                                                                "/robert\nend\n"));
  std::string users = Table("LocalPop3Users.txt");
  size_t at = users.find("|bob|");
  ASSERT_NE(at, std::string::npos);
  ASSERT_TRUE(zr::test::WriteFile(Path(ZRLocalUsersPop3::kRegistryRow), users.replace(at, 5, "|robert|")));
  std::string out, err;
  EXPECT_EQ(Run({"list", "mailbox", "bob"}, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("Unfinished Rename of 'bob' to 'robert' Put Back\n", 0), 0u) << out;
  ASSERT_EQ(Run({"list"}, &out), 0);
  EXPECT_EQ(out, before);
  EXPECT_TRUE(zr::sys::IsFolder(mail + "/bob/INBOX"));
  EXPECT_FALSE(zr::sys::IsFolder(mail + "/robert"));
  EXPECT_EQ(Names(journal), std::vector<std::string>{});
}

// A rename killed after its folder move, then a restart that empties the
// run folder: the names stay held (nothing delivers or logs in under
// either) until a run takes the change up; that run puts it back whole,
// merging a folder of the old name that a program made again meanwhile,
// and a run that cannot says so in its exit code.
TEST_F(ZRSmtpUserSettingsTest, ARenameCutByAKillAndARestartStaysHeldAndIsPutBackWhole) {
  ASSERT_EQ(Run({"add", "mailbox", "demo", "localpassword", "d1", "mail", "demo@local.test"}), 0);
  std::string mail = zrsmtp::SettingPath(ZRGlobalSmtp::GetInstance()->m_Pop3Directory);
  ASSERT_TRUE(zr::sys::MakeDirs(mail + "/demo2/INBOX"));
  for (const char* name : {"20260101000000000000001.in", "20260101000000000000002.in_s", "20260101000000000000003.in"})
    ASSERT_TRUE(zr::test::WriteFile(mail + "/demo2/INBOX/" + name, "Subject: before\r\n\r\nx\r\n"));
  std::string journal = ZRSmtpMailboxChange::JournalFolder() + "/1-1-1.journal";
  ASSERT_TRUE(zr::sys::MakeDirs(ZRSmtpMailboxChange::JournalFolder()));
  ASSERT_TRUE(zr::test::WriteFile(journal, "Quillmere mailbox change\naction rename\nfrom demo\nto demo2\nmove " +
                                               mail + "/demo\t" + mail + "/demo2\nend\n"));
  {
    // The killed run's marks; its locks went with it.
    ZRMailboxLock::Change killed;
    std::string why;
    ASSERT_TRUE(killed.Take({"demo", "demo2"}, zr::sys::MonotonicMs() + 2000, &why)) << why;
    ASSERT_TRUE(killed.MarkUnfinished(journal));
  }
  // The restart.
  ASSERT_EQ(system(("rm -rf '" + zr::sys::RunDir() + "'/*").c_str()), 0);
  for (const char* name : {"demo", "demo2"})
    EXPECT_EQ(ZRMailboxLock::Use(name, ZRMailboxLock::Generation()).GetState(), ZRMailboxLock::Use::State::kBusy)
        << name;
  // A program that knew nothing of the change made the old folder again
  // and delivered into it, beside a file the moved folder has too.
  ASSERT_TRUE(zr::sys::MakeDirs(mail + "/demo/INBOX"));
  ASSERT_TRUE(zr::test::WriteFile(mail + "/demo/INBOX/20260101000000000000009.in", "Subject: late\r\n\r\nx\r\n"));
  ASSERT_TRUE(zr::test::WriteFile(mail + "/demo/notes", "a"));
  ASSERT_TRUE(zr::test::WriteFile(mail + "/demo2/notes", "b"));
  std::string out, err;
  EXPECT_EQ(Run({"list", "mailbox", "demo"}, &out, &err), 1) << out;
  EXPECT_NE(err.find("Unfinished Rename of 'demo' to 'demo2' Still Left for the Next Run\n"), std::string::npos) << err;
  EXPECT_EQ(ZRMailboxLock::Use("demo", ZRMailboxLock::Generation()).GetState(), ZRMailboxLock::Use::State::kBusy);
  ASSERT_EQ(unlink((mail + "/demo/notes").c_str()), 0);
  EXPECT_EQ(Run({"list", "mailbox", "demo"}, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("Unfinished Rename of 'demo' to 'demo2' Put Back\n", 0), 0u) << out;
  EXPECT_FALSE(zr::sys::IsFolder(mail + "/demo2"));
  std::vector<std::string> messages;
  for (const std::string& name : Names(mail + "/demo/INBOX"))
    if (ZRMailStore::IsMessageName(name)) messages.push_back(name);
  EXPECT_EQ(messages.size(), 4u) << ::testing::PrintToString(Names(mail + "/demo/INBOX"));
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& n) { return n.ends_with(".in_s"); }),
            1);
  EXPECT_EQ(zr::test::ReadFile(mail + "/demo/notes"), "b");
  EXPECT_TRUE(ZRMailboxLock::Use("demo", ZRMailboxLock::Generation()).Held());
  EXPECT_TRUE(ZRMailboxLock::Use("demo2", ZRMailboxLock::Generation()).Held());
}

// A change asked for through the class, with no run's start-up look for
// cut changes before it, on a name a killed rename left half done (its
// journal and marks, the folder and the logins already under the new
// name, the addresses still under the old): the cut rename is put back
// first, then the new change is made whole, and no row, folder or mark is
// left under the name the cut rename was going to.
TEST_F(ZRSmtpUserSettingsTest, ANewMailboxChangeTakesUpTheCutChangeOnItsNameFirst) {
  ASSERT_EQ(Run({"add", "mailbox", "bob", "localpassword", "b1", "mail", "bob@local.test"}), 0);
  std::string mail = zrsmtp::SettingPath(ZRGlobalSmtp::GetInstance()->m_Pop3Directory);
  ASSERT_TRUE(zr::sys::MakeDirs(mail + "/bob/INBOX"));
  ASSERT_TRUE(zr::test::WriteFile(mail + "/bob/INBOX/20260101000000000000001.in", "x"));
  std::string folder = ZRSmtpMailboxChange::JournalFolder();
  ASSERT_TRUE(zr::sys::MakeDirs(folder));
  // A rename of name to robert killed after its folder move and its first
  // table's save.
  auto cut = [&](const std::string& name, const std::string& journal) {
    ASSERT_EQ(rename((mail + "/" + name).c_str(), (mail + "/robert").c_str()), 0);
    std::string users = Table("LocalPop3Users.txt");
    size_t at = users.find("|" + name + "|");
    ASSERT_NE(at, std::string::npos) << users;
    ASSERT_TRUE(zr::test::WriteFile(Path(ZRLocalUsersPop3::kRegistryRow), users.replace(at, name.size() + 2, "|robert|")));
    ASSERT_TRUE(zr::test::WriteFile(folder + "/" + journal, "Quillmere mailbox change\naction rename\nfrom " + name +
                                                                "\nto robert\nmove " + mail + "/" + name + "\t" + mail +
                                                                "/robert\nend\n"));
    ZRMailboxLock::Change killed;
    std::string why;
    ASSERT_TRUE(killed.Take({name, "robert"}, zr::sys::MonotonicMs() + 2000, &why)) << why;
    ASSERT_TRUE(killed.MarkUnfinished(folder + "/" + journal));
  };  // its locks went with it, its marks stay
  // Nothing under robert, the journals gone, no name held.
  auto clean = [&](const std::vector<std::string>& names) {
    for (const char* file : {"LocalPop3Users.txt", "LocalUsers.txt"})
      EXPECT_EQ(Table(file).find("robert"), std::string::npos) << file << ":\n" << Table(file);
    EXPECT_EQ(FoldersOf("robert"), std::vector<std::string>(3, ""));
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
    for (const std::string& name : names)
      EXPECT_TRUE(ZRMailboxLock::Use(name, ZRMailboxLock::Generation()).Held()) << name;
  };

  cut("bob", "1-1-1.journal");
  ZRSmtpMailboxChange::Result renamed = ZRSmtpMailboxChange::Rename("bob", "bobby");
  EXPECT_EQ(renamed.outcome, ZRSmtpMailboxChange::Outcome::kDone) << renamed.why;
  EXPECT_NE(Table("LocalPop3Users.txt").find("|bobby|"), std::string::npos) << Table("LocalPop3Users.txt");
  EXPECT_NE(Table("LocalUsers.txt").find("bob@local.test|bobby|"), std::string::npos) << Table("LocalUsers.txt");
  EXPECT_TRUE(Exists(mail + "/bobby/INBOX/20260101000000000000001.in"));
  EXPECT_EQ(FoldersOf("bob"), std::vector<std::string>(3, ""));
  clean({"bob", "bobby", "robert"});

  // The same for a delete: the cut rename goes back to bobby, then bobby
  // goes from every table; its mail stays on disk.
  cut("bobby", "1-1-2.journal");
  ZRSmtpMailboxChange::Result deleted = ZRSmtpMailboxChange::Delete("bobby");
  EXPECT_EQ(deleted.outcome, ZRSmtpMailboxChange::Outcome::kDone) << deleted.why;
  for (const char* file : {"LocalPop3Users.txt", "LocalUsers.txt"})
    EXPECT_EQ(Table(file).find("bobby"), std::string::npos) << file << ":\n" << Table(file);
  EXPECT_TRUE(Exists(mail + "/bobby/INBOX/20260101000000000000001.in"));
  clean({"bobby", "robert"});
}

// A rename carries along every row that names the mailbox as a target or
// applies to it: the dispatching rules that file mail into it or are its
// own, and its statistics row; a folder, an address or a text of the same
// spelling stays. A delete is refused while a rule files mail into it.
TEST_F(ZRSmtpUserSettingsTest, ARenameCarriesTheRulesAndTheStatisticsRowAlong) {
  WriteTable("DispatchingRules.txt", "1|alice|*|move|archive|smtp||\r\n2|bob|*|movetofolder|archive|smtp||\r\n"
                                     "3|archive|*|copy|alice|smtp||\r\n4|bob|*|forward|archive|smtp||\r\n"
                                     "5|bob|*|copyonce|ARCHIVE|rcpt||\r\n");
  WriteTable("LocalMailbox.txt", "archive|0|0|0|7|0|0|0|0|0|0|0|0\r\n");
  ASSERT_EQ(Run({"add", "mailbox", "archive", "localpassword", "a1", "mail", "archive@local.test"}), 0);
  std::string out, err;
  ASSERT_EQ(Run({"rename", "mailbox", "archive", "newmailbox", "vault"}, &out, &err), 0) << err;
  std::string rules = Table("DispatchingRules.txt");
  for (const char* row : {"1|alice|*|move|vault|smtp|", "2|bob|*|movetofolder|archive|smtp|", "3|vault|*|copy|alice|smtp|",
                          "4|bob|*|forward|archive|smtp|", "5|bob|*|copyonce|vault|rcpt|"})
    EXPECT_NE(rules.find(row), std::string::npos) << row << "\n" << rules;
  std::string counts = Table("LocalMailbox.txt");
  EXPECT_NE(counts.find("vault|"), std::string::npos) << counts;
  EXPECT_EQ(counts.find("archive"), std::string::npos) << counts;
  EXPECT_EQ(Run({"delete", "mailbox", "vault"}, &out, &err), 1);
  EXPECT_EQ(err, "Dispatching Rule '1' (move to 'vault') Files Mail into Mailbox 'vault': change or remove the rule "
                 "first\nDispatching Rule '5' (copyonce to 'vault') Files Mail into Mailbox 'vault': change or remove "
                 "the rule first\nNothing Deleted for 'vault'\n");
  EXPECT_NE(Table("LocalPop3Users.txt").find("|vault|"), std::string::npos);
  WriteTable("DispatchingRules.txt", "2|bob|*|movetofolder|vault|smtp||\r\n");
  EXPECT_EQ(Run({"delete", "mailbox", "vault"}, &out, &err), 0) << err;
  EXPECT_EQ(Table("LocalMailbox.txt").find("vault"), std::string::npos);
}

TEST(ZRSmtpConsole, ResequenceAllWritesTheCounter) {
  ReadSettings();
  std::string store = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  std::string inbox = store + "/bob/INBOX";
  std::string hidden = store + "/bob/.trash";
  zr::sys::MakeDirs(inbox);
  zr::sys::MakeDirs(hidden);
  zr::sys::MakeDirs(store + "/ann");
  const char* names[] = {"20240101100000000000071.in", "20240101100001000000072.in_sd", "20240102120000000000090.in",
                         "20240103120000000000091.in_w"};
  for (const char* n : names) zr::test::WriteFile(inbox + "/" + n, n);
  zr::test::WriteFile(store + "/ann/20240105080000000000300.in", "ann");
  zr::test::WriteFile(inbox + "/notes.txt", "not a message");
  zr::test::WriteFile(hidden + "/20240101100000000000099.in", "skipped");

  std::string out;
  ASSERT_EQ(RunProgram({"-resequenceall"}, &out), 0);
  EXPECT_EQ(out.rfind("Smtp Service - Resequence All...\r\n", 0), 0u);
  EXPECT_NE(out.find("Updating Counter 5\n"), std::string::npos);
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->m_CountFilename), std::string("\x05\0\0\0", 4));
  // Subfolders first (ann, then bob's INBOX); flags are not kept.
  EXPECT_EQ(zr::test::ReadFile(store + "/ann/20240105080000000000001.in"), "ann");
  EXPECT_EQ(Names(inbox), (std::vector<std::string>{"20240101100000000000002.in", "20240101100001000000003.in",
                                                    "20240102120000000000004.in", "20240103120000000000005.in",
                                                    "notes.txt"}));
  EXPECT_EQ(Names(hidden), (std::vector<std::string>{"20240101100000000000099.in"}));
  // New numbers continue after the renumbered ones.
  EXPECT_EQ(ZRGetUniqueNumberI(ZRGlobalSmtp::GetInstance()->m_CountFilename.c_str(), true), 6u);
}

TEST(ZRSmtpConsole, ResequenceNeverOverwrites) {
  std::string folder = zr::test::MakeTempDir("inbox");
  zr::test::WriteFile(folder + "/20240101100000000000005.in", "first");
  zr::test::WriteFile(folder + "/20240101100000000000001.in_s", "taken name");
  std::string out, err;
  ASSERT_EQ(RunProgram({"-resequence", folder + "/whatever"}, &out), 0);
  // The flagged file sorts first and keeps its number 1 as a plain name;
  // the second would take 2.
  EXPECT_EQ(zr::test::ReadFile(folder + "/20240101100000000000001.in"), "taken name");
  EXPECT_EQ(zr::test::ReadFile(folder + "/20240101100000000000002.in"), "first");

  // The subfolder's three files take 1 to 3; the next new name is taken by
  // a file further down the list, which is never overwritten.
  std::string clash = zr::test::MakeTempDir("clash");
  zr::sys::MakeDirs(clash + "/sub");
  for (const char* n : {"20230101000000000000010.in", "20230101000000000000011.in", "20230101000000000000012.in"})
    zr::test::WriteFile(clash + "/sub/" + n, n);
  zr::test::WriteFile(clash + "/20240101100000000000001.in", "one");
  zr::test::WriteFile(clash + "/20240101100000000000004.in", "four");
  EXPECT_EQ(RunProgram({"-resequence", clash + "/x"}, &out, {}, &err), 1) << "one file could not be renamed";
  EXPECT_EQ(err, "File " + clash + "/20240101100000000000001.in not renamed\n  to " + clash +
                     "/20240101100000000000004.in (name taken)\n");
  EXPECT_EQ(zr::test::ReadFile(clash + "/20240101100000000000001.in"), "one");
  EXPECT_EQ(zr::test::ReadFile(clash + "/20240101100000000000005.in"), "four");
  EXPECT_FALSE(Exists(clash + "/20240101100000000000004.in"));

  // A FIFO under a message's name is passed over, never waited on; a
  // folder that is not there is a failure.
  std::string odd = zr::test::MakeTempDir("odd");
  ASSERT_EQ(mkfifo((odd + "/20240101100000000000009.in").c_str(), 0600), 0);
  zr::test::WriteFile(odd + "/20240101100000000000007.in", "seven");
  ASSERT_EQ(RunProgram({"-resequence", odd + "/x"}, &out), 0);
  EXPECT_EQ(zr::test::ReadFile(odd + "/20240101100000000000001.in"), "seven");
  EXPECT_TRUE(Exists(odd + "/20240101100000000000009.in"));
  EXPECT_EQ(RunProgram({"-resequence", odd + "/none/x"}, &out, {}, &err), 1);
  EXPECT_EQ(err.rfind("Unable to read folder " + odd + "/none: ", 0), 0u) << err;
}

TEST(ZRSmtpConsole, RefreshSetsFileDatesFromDateHeaders) {
  std::string folder = zr::test::MakeTempDir("refresh");
  zr::sys::MakeDirs(folder + "/sub");
  zr::test::WriteFile(folder + "/a.in", "From: x\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nbody\r\n");
  zr::test::WriteFile(folder + "/sub/b.in_s", "Date: 2 Jan 2024 08:00:00 -0500\r\nSubject: y\r\n\r\n");
  zr::test::WriteFile(folder + "/c.in", "Subject: no date\r\n\r\n");
  zr::sys::SetFileWriteTime((folder + "/c.in").c_str(), 1000000000);
  std::string out;
  ASSERT_EQ(RunProgram({"-refresh", folder + "/"}, &out, {"TZ=UTC0"}), 0);
  EXPECT_NE(out.find("Setting Date for " + folder + " *.in*\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" File : " + folder + "/sub/b.in_s\r\n"), std::string::npos) << out;
  auto written = [](const std::string& path) {
    zr::sys::FileDates dates;
    zr::sys::GetFileDates(path.c_str(), &dates);
    return dates.written.seconds;
  };
  EXPECT_EQ(written(folder + "/a.in"), 1700000000);
  EXPECT_EQ(written(folder + "/sub/b.in_s"), 1704182400);  // the time as written
  EXPECT_EQ(written(folder + "/c.in"), 1000000000);
}

}  // namespace
