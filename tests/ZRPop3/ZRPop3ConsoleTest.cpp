// The mail-access console tools as classes: the statistics table and XML
// document, the import tools (accounts from a directory export, SMTP
// addresses from accounts, message trees into the store) and the pieces of
// the one-message sender (options, header lines, body lines). The programs
// themselves are run by tests/it/test_pop3_console.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRFreshInstallEachTest.h"
#include "ZRDirList.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRMessageUid.h"
#include "ZRPlainTables.h"
#include "ZRPop3CommandLine.h"
#include "ZRPop3Import.h"
#include "ZRPop3MailSender.h"
#include "ZRPop3Statistics.h"
#include "ZRShare.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace {

std::string Config() { return zr::test::Home() + "/Config"; }

// What a tool printed.
class Capture {
 public:
  // open_memstream fills m_pText and m_Size when the stream is flushed or closed, not at each
  // write. Members are initialised in the order of their declaration, so m_File must stay last:
  // declared first, the null and 0 of the other two would be set after the stream had been given
  // their addresses.
  Capture() : m_File(open_memstream(&m_pText, &m_Size)) {}
  ~Capture() {
    // The stream is closed before the free, because closing still writes to the buffer and may
    // move it. After that the buffer belongs to the caller.
    if (m_File) fclose(m_File);
    free(m_pText);
  }
  FILE* file() { return m_File; }
  std::string text() {
    // Without the flush the pointer and size would be those of an earlier moment. The text can be
    // taken again after more output, as the stream stays open.
    fflush(m_File);
    return std::string(m_pText, m_Size);
  }

 private:
  char* m_pText = nullptr;
  size_t m_Size = 0;
  FILE* m_File;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text, const char* end = "\n") {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text closed by the end mark becomes a line: "a\nb" gives "a" alone, and an empty line
  // between two marks is kept as an empty string.
  for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + strlen(end))
    lines.push_back(text.substr(start, at - start));
  return lines;
}

// The result holds folders as well as files, so callers that want messages only must filter it
// with IsMessageName.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (e.name[0] != '.') names.push_back(e.name);  // not the store's own dot-files
  }
  return names;
}

// The tables and settings as the command line prepares them, after the
// given table files were written.
void Prepare(const std::vector<std::pair<std::string, std::string>>& tables = {}) {
  // The order matters: the folder must exist before the files are written, and the files must be
  // there before Prepare loads the tables. An empty text makes an empty table file.
  zr::sys::MakeDirs(Config());
  for (const auto& [file, rows] : tables) zr::test::WriteFile(Config() + "/" + file, rows);
  ZRPop3CommandLine::Prepare(ZRPop3CommandLine::Load::kAllTables);
}

}  // namespace

TEST(ZRPop3Statistics, TableHas64CountersAndOnlyTheUsedSlots) {
  // The counters are shared by the whole process, so exact figures can be expected only after they
  // are zeroed.
  ZRShareZeroes();
  // Slots 0..10 taken, then all but 3 and 10 freed again.
  for (int i = 0; i <= 10; ++i) ASSERT_EQ(ZRShareSetIp(ZR_SHARE_IMAP, ("192.0.2." + std::to_string(i)).c_str()), i);
  // The loop stops before 10, so slots 3 and 10 stay taken: one between freed slots, and one
  // beyond them all.
  for (int i = 0; i < 10; ++i) {
    if (i != 3) ZRShareResetIp(ZR_SHARE_IMAP, i);
  }
  ZRShareIncrement(ZR_SHARE_POP3);
  Capture out;
  ZRPop3Statistics::ShowStatistics(out.file());
  std::vector<std::string> lines = Lines(out.text());
  ASSERT_GE(lines.size(), 66u);
  EXPECT_EQ(lines[0], "                           Label            Count            Total          Maximum");
  EXPECT_EQ(lines[1], "                SHARE_POP3_TABLE                1                1                1");
  EXPECT_EQ(lines[65], "");
  std::vector<std::string> addresses;
  for (const std::string& line : lines) {
    if (line.find("192.0.2.") != std::string::npos) addresses.push_back(line);
  }
  ASSERT_EQ(addresses.size(), 2u);
  // After the address come the number of the table and the slot. The slot keeps its own number, 3
  // or 10, though the slots before it are free.
  EXPECT_EQ(addresses[0], "                       192.0.2.3                1                3");
  EXPECT_EQ(addresses[1], "                      192.0.2.10                1               10");
  // 1 heading + 64 counters + empty + heading + 16 table names + 2 addresses.
  EXPECT_EQ(lines.size(), 1u + 64 + 1 + 1 + 16 + 2);
}

TEST(ZRPop3Statistics, XmlKeepsTheNestingAndEscapesTexts) {
  ZRShareZeroes();
  ASSERT_EQ(ZRShareSetIp(ZR_SHARE_POP3, "a<b&\"c\""), 0);
  Capture out;
  ZRPop3Statistics::ShowXmlStatistics(out.file());
  std::string xml = out.text();
  // rfind with position 0 compares the start of the text only. The expected part ends before the
  // value of LastDataUpdate, which changes from run to run.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                      "<?xml-stylesheet href=\"OvaStats.xsl\" type=\"text/xsl\"?>\n"
                      "<Statistics DataVersion=\"4.9.07.020\" LastDataUpdate=\"",
                      0),
            0u);
  EXPECT_EQ(Count(xml, "<CountersValues>"), 64u);
  EXPECT_EQ(Count(xml, "<ProtocolList>"), 16u);
  EXPECT_NE(xml.find("<Address>a&lt;b&amp;&quot;c&quot;</Address><Table>0</Table><Indice>0</Indice>"),
            std::string::npos);
  // CountersValues inside CountersHeaders; Addresses inside Addresses.
  EXPECT_LT(xml.find("<CountersHeaders>"), xml.find("<CountersValues>"));
  // The first opening tag and the last closing tag of the values both lie within the headers
  // element, which places all 64 of them inside it.
  EXPECT_LT(xml.rfind("</CountersValues>"), xml.find("</CountersHeaders>"));
  EXPECT_NE(xml.find("<Addresses>\n<AddressesHeaders>\n<Addresses>Addresses</Addresses>"), std::string::npos);
  const std::string tail = "</AddressesHeaders>\n</Addresses>\n</Statistics>\n";
  EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
}

TEST(ZRPop3Import, AccountNameOfALine) {
  struct Case {
    const char* line;
    bool found;
    const char* name;
  };
  // The prefix "dn: CN=" is matched without regard to case, but its blank is required and nothing
  // may stand before it. The name runs to the next comma or the end of the line. An empty name
  // counts as found here; IsImportableName is what refuses it.
  const Case cases[] = {
      {"dn: CN=Alice,CN=Users,DC=example,DC=test", true, "Alice"},
      {"DN: cn=bob", true, "bob"},
      {"dn: CN=carol smith,CN=Users", true, "carol smith"},
      {"dn: CN=", true, ""},
      {"dn:CN=x,CN=Users", false, ""},
      {" dn: CN=x", false, ""},
      {"dn: OU=x,CN=y", false, ""},
      {"dn: C", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(ZRPop3Import::AccountName(c.line, &name), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(name, c.name) << c.line;
    }
  }
}

TEST(ZRPop3Import, OnlySafeNamesBecomeMailboxes) {
  // The name of the news folder comes from the settings and is reserved in either case, so it must
  // be set before the names are tried.
  ZRGlobalPop3::GetInstance()->m_NewsDirectory = "NEWS";
  for (const char* good : {"alice", "a.b@c+d-e_f", "Bob99"})
    EXPECT_TRUE(ZRPop3Import::IsImportableName(good)) << good;
  // These names would climb out of the store, hide a folder, clash with a reserved name or, with
  // '|', break the columns of a table row.
  for (const char* bad : {"", "../x", "..", ".hidden", "a/b", "a\\b", "a|b", "a;b", "carol smith", "news", "NEWS",
                          "pop3done", "a\rb", "*"})
    EXPECT_FALSE(ZRPop3Import::IsImportableName(bad)) << bad;
}

TEST(ZRPop3Import, LineEndsBecomeCrLfAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string out;
  };
  // The pieces of one case are successive reads of one file. For "a\r" and "\nb" the flag
  // remembers the CR, so the LF that opens the second piece gets no further CR. A CR followed by
  // another character stays as it is.
  const Case cases[] = {
      {{"a\nb\n"}, "a\r\nb\r\n"},
      {{"a\r\nb\r\n"}, "a\r\nb\r\n"},
      {{"a\r", "\nb"}, "a\r\nb"},
      {{"a\r", "b\n"}, "a\rb\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      {{""}, ""},
  };
  for (const Case& c : cases) {
    bool pending = false;
    std::string out;
    for (const std::string& p : c.pieces) out += ZRPop3Import::WithCrLf(p, &pending);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ZRPop3Import, UsersFromADirectoryExport) {
  Prepare({{"LocalPop3Users.txt", ""}});
  std::string file = zr::test::MakeTempDir("ldf") + "/users.txt";
  // The export mixes CR LF and LF ends, and its last line has none. ALICE is Alice again and is
  // not added twice. The name of 128 letters is accepted and the one of 129 refused, while the
  // line of over 5000 letters is passed over without a message. That leaves Alice, bob, the 128 w
  // and carol: four accounts.
  zr::test::WriteFile(file,
                      "dn: CN=Alice,CN=Users,DC=example\r\n"
                      "dn: CN=ALICE,CN=Users,DC=example\r\n"
                      "dn: cn=bob,CN=Users\n"
                      "objectClass: user\n"
                      "dn: CN=../x,CN=Users\n"
                      "dn: CN=" + std::string(5000, 'y') + "\n"
                      "dn: CN=" + std::string(129, 'z') + ",CN=Users\n"
                      "dn: CN=" + std::string(128, 'w') + ",CN=Users\n"
                      "dn: CN=carol");
  Capture out, err;
  int count = -1;
  // One refused name makes the result false, yet the good accounts are imported and counted.
  EXPECT_FALSE(ZRPop3Import::ImportUsers(file.c_str(), out.file(), &count, err.file()));  // ../x was refused
  EXPECT_EQ(count, 4);
  const std::string rule = "' Refused: a mailbox is one name of letters, digits, '.', '_', '@', '+' and '-', not "
                           "starting with '.', not a reserved name, at most 128 characters\r\n";
  // A refused name is shown with at most 64 characters and then "...", so a very long one cannot
  // flood the output.
  EXPECT_EQ(err.text(), "E: Mailbox '../x" + rule + "E: Mailbox '" + std::string(64, 'z') + "..." + rule);
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ASSERT_EQ(users.GetCount(&context), 4);
  // Each password made is shown once, after the save, beside its account.
  std::string shown;
  std::vector<std::string> passwords;
  for (const char* name : {"Alice", "bob", "wwww", "carol"}) {
    std::string user = std::string(name) == "wwww" ? std::string(128, 'w') : name;
    int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str());
    ASSERT_GE(row, 0) << name;
    EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnMailbox), user);
    EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnReadOnly), "0");
    EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnDisabled), "0");
    std::string password = users.Get(&context, row, ZRLocalUsersPop3::kColumnPassword);
    EXPECT_EQ(password.size(), size_t(ZRPop3Import::kPasswordLength));
    // The passwords differ at each run, so the expected output is put together from those found in
    // the table.
    shown += "Added " + user + " Password " + password + "\r\n";
    passwords.push_back(password);
  }
  EXPECT_EQ(out.text(), shown + "4 Accounts Imported\r\n");
  EXPECT_NE(passwords[0], passwords[1]);
  // Saved at once, the password scrambled.
  std::string saved = zr::test::ReadFile(Config() + "/LocalPop3Users.txt");
  EXPECT_NE(saved.find("\nbob|"), std::string::npos);
  EXPECT_EQ(saved.find(passwords[1]), std::string::npos);

  // A second run adds nothing and writes nothing.
  Capture again, quiet;
  // The same names are refused again, so the result may be false; the count of 0 shows that
  // nothing was added. It is read after the call, as || evaluates its left side first.
  EXPECT_TRUE(ZRPop3Import::ImportUsers(file.c_str(), again.file(), &count, quiet.file()) || count == 0);
  EXPECT_EQ(count, 0);
}

TEST(ZRPop3Import, AnImportFileThatIsNoRegularFileIsNotRead) {
  Prepare({{"LocalPop3Users.txt", ""}});
  std::string folder = zr::test::MakeTempDir("sources");
  // The target of the link is a regular file with a valid line, so following the link would show
  // up as an imported account.
  zr::test::WriteFile(folder + "/secret", "dn: CN=intruder,CN=Users\n");
  ASSERT_EQ(symlink((folder + "/secret").c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);  // no writer: a plain open would wait for ever
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/nonexistent/users.txt", "No such file or directory"},
      {folder, "is a folder"},
      {folder + "/link", "is a symbolic link"},
      {folder + "/fifo", "is not a regular file"},
  };
  for (const auto& c : cases) {
    Capture out, err;
    int count = -1;
    EXPECT_FALSE(ZRPop3Import::ImportUsers(c.path.c_str(), out.file(), &count, err.file())) << c.path;
    // The count starts at -1, so the 0 proves that it is set on failure too. The closing total is
    // also printed.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out.text(), "0 Accounts Imported\r\n");
    EXPECT_EQ(err.text(), "E: unable to read " + c.path + ": " + c.reason + "\r\n");
  }
  EXPECT_EQ(zr::test::ReadFile(Config() + "/LocalPop3Users.txt"), "") << "nothing written";
}

TEST(ZRPop3Import, SmtpAddressesFromEnabledAccounts) {
  Prepare({{"LocalPop3Users.txt", "box1|pw|box1|0|||0||\nbox2|pw|carol@example.test|0|||0||\n"
                                  "box3|pw|box3|0|||1||\nbox4|pw|box4|0|||0||\n"},
           {"LocalUsers.txt", "BOX4@d.test|box4||||\n"}});
  Capture out;
  int count = -1;
  EXPECT_TRUE(ZRPop3Import::CreateSmtpUsers("d.test", out.file(), &count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out.text(), "Added box1@d.test\r\nAdded carol@example.test\r\n2 Accounts Created\r\n");
  std::string saved = zr::test::ReadFile(Config() + "/LocalUsers.txt");
  EXPECT_NE(saved.find("box1@d.test|box1|||0|"), std::string::npos) << saved;
  EXPECT_NE(saved.find("carol@example.test|carol@example.test|||0|"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("box3"), std::string::npos);
}

TEST(ZRPop3Import, MessageTreeEntersTheStoreInOrder) {
  Prepare({{"LocalPop3Users.txt", "box1|pw|box1|0|||0||\r\n"}});
  std::string source = zr::test::MakeTempDir("tree");
  zr::sys::MakeDirs(source + "/2009/deeper");
  zr::sys::MakeDirs(source + "/.hidden");
  zr::test::WriteFile(source + "/a.msg", "Subject: a\nbare\n\nbody\n");
  zr::test::WriteFile(source + "/b.msg", "Subject: b\r\n\r\nok\r\n");
  zr::test::WriteFile(source + "/notes.txt", "not imported\n");
  zr::test::WriteFile(source + "/2009/c.msg", "Subject: c\n");
  zr::test::WriteFile(source + "/2009/deeper/d.msg", "Subject: d\n");
  zr::test::WriteFile(source + "/.hidden/e.msg", "Subject: e\n");

  Capture out, err;
  int count = -1;
  // The backslash in the mailbox argument separates folders just as '/' does, so the messages go
  // to box1/Archive.
  EXPECT_TRUE(ZRPop3Import::ImportMessages("box1\\Archive", source.c_str(), "*.msg", out.file(), &count, err.file()))
      << err.text();
  EXPECT_EQ(count, 4);
  // Sub-folders are imported before the files beside them, which puts the deepest message, d,
  // first. The dot-folder and notes.txt do not appear at all, and the count covers the whole tree:
  // d, c, a and b.
  EXPECT_EQ(out.text(),
            "S: Importing Messages from " + source + "/2009 into box1/Archive/2009\r\n"
            "S: Importing Messages from " + source + "/2009/deeper into box1/Archive/2009/deeper\r\n"
            "S: File d.msg SuccessFully Imported\r\n"
            "S: File c.msg SuccessFully Imported\r\n"
            "S: File a.msg SuccessFully Imported\r\n"
            "S: File b.msg SuccessFully Imported\r\n");
  std::string archive = ZRGlobalPop3::GetInstance()->m_MailDirectory + "/box1/Archive";
  std::vector<std::string> top = Names(archive);
  ASSERT_EQ(top.size(), 3u) << ::testing::PrintToString(top);  // 2 messages, the folder 2009
  std::vector<std::string> messages;
  for (const std::string& name : top) {
    if (ZRMailStore::IsMessageName(name)) messages.push_back(name);
  }
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& name : messages) EXPECT_EQ(name.substr(name.size() - 4), ".in_");
  // Message numbers rise in the order of import, so a.msg keeps its place before b.msg.
  EXPECT_LT(ZRMessageUid(messages[0].c_str()), ZRMessageUid(messages[1].c_str()));
  EXPECT_EQ(zr::test::ReadFile(archive + "/" + messages[0]), "Subject: a\r\nbare\r\n\r\nbody\r\n");
  EXPECT_EQ(zr::test::ReadFile(archive + "/" + messages[1]), "Subject: b\r\n\r\nok\r\n");
  // The sub-folder's message entered first: its number is lower.
  std::vector<std::string> sub = Names(archive + "/2009");
  // This folder also holds the sub-folder "deeper", so the message has to be searched for.
  auto c = std::find_if(sub.begin(), sub.end(), [](const std::string& n) { return ZRMailStore::IsMessageName(n); });
  ASSERT_NE(c, sub.end());
  EXPECT_LT(ZRMessageUid(c->c_str()), ZRMessageUid(messages[0].c_str()));
  // Only Archive stands in box1 itself; no message went into the inbox.
  EXPECT_EQ(Names(ZRGlobalPop3::GetInstance()->m_MailDirectory + "/box1").size(), 1u);
}

TEST(ZRPop3Import, LinksFifosAndFoldersAreNamedAndSkipped) {
  Prepare({{"LocalPop3Users.txt", "box1|pw|box1|0|||0||\r\n"}});
  std::string source = zr::test::MakeTempDir("tree");
  std::string outside = zr::test::MakeTempDir("outside");
  zr::test::WriteFile(outside + "/shadow", "root:secret\n");
  zr::test::WriteFile(source + "/good.msg", "Subject: good\n");
  ASSERT_EQ(symlink((outside + "/shadow").c_str(), (source + "/shadow.msg").c_str()), 0);
  ASSERT_EQ(mkfifo((source + "/pipe.msg").c_str(), 0600), 0);
  // The link points to its own parent folder, so following it would walk the same tree over and
  // over.
  ASSERT_EQ(symlink(source.c_str(), (source + "/loop").c_str()), 0);  // back up the tree
  Capture out, err;
  int count = -1;
  // A skipped entry makes the result false although good.msg was imported. The folder is reported
  // before the files, which follow in the order of their names.
  EXPECT_FALSE(ZRPop3Import::ImportMessages("box1", source.c_str(), "*.msg", out.file(), &count, err.file()));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out.text(), "S: File good.msg SuccessFully Imported\r\n");
  EXPECT_EQ(err.text(), "E: folder loop is a symbolic link, not imported\r\n"
                        "E: unable to import file pipe.msg (is not a regular file)\r\n"
                        "E: unable to import file shadow.msg (is a symbolic link)\r\n");
  std::string inbox = ZRGlobalPop3::GetInstance()->m_MailDirectory + "/box1";
  ASSERT_EQ(Names(inbox).size(), 1u);
  EXPECT_EQ(zr::test::ReadFile(inbox + "/" + Names(inbox)[0]), "Subject: good\r\n");
}

TEST(ZRPop3Import, OnlyAnAccountsMailboxTakesMessages) {
  Prepare({{"LocalPop3Users.txt", "box1|pw|box1|0|||0||\r\n"}});
  std::string source = zr::test::MakeTempDir("tree");
  zr::sys::MakeDirs(source + "/A");
  zr::test::WriteFile(source + "/top.msg", "x\n");
  zr::test::WriteFile(source + "/A/inner.msg", "y\n");
  std::string store = ZRGlobalPop3::GetInstance()->m_MailDirectory;

  // A mailbox no account has, or no mailbox name at all: nothing is read
  // or made.
  for (const char* mailbox : {"nobody", "nobody\\Archive", "../x", "a/../../b", "NEWS", "box|1"}) {
    Capture out, err;
    EXPECT_FALSE(ZRPop3Import::ImportMessages(mailbox, source.c_str(), "*.msg", out.file(), nullptr, err.file()))
        << mailbox;
    EXPECT_EQ(out.text(), "") << mailbox;
    EXPECT_EQ(err.text().rfind("E: refused mailbox ", 0), 0u) << err.text();
  }
  // A refusal must leave no folder behind, neither in the store nor beside it, where "../x" would
  // lead.
  EXPECT_NE(access((store + "/nobody").c_str(), F_OK), 0);
  EXPECT_NE(access((store + "/../x").c_str(), F_OK), 0);

  // An empty argument names "Imported" for the top files and each
  // sub-folder's own mailbox: each must be an account's.
  Capture out, err;
  EXPECT_FALSE(ZRPop3Import::ImportMessages("", source.c_str(), "*.msg", out.file(), nullptr, err.file()));
  EXPECT_EQ(err.text(), "E: mailbox A has no account\r\nE: unable to import file inner.msg (has no account)\r\n"
                        "E: mailbox Imported has no account\r\n"
                        "E: unable to import file top.msg (has no account)\r\n");
  EXPECT_NE(access((store + "/Imported").c_str(), F_OK), 0);
  EXPECT_NE(access((store + "/A").c_str(), F_OK), 0);

  Capture missing, why;
  // box1 has an account, so this call gets past the mailbox check and fails on the source folder.
  EXPECT_FALSE(ZRPop3Import::ImportMessages("box1", "/nonexistent/folder", "*.msg", missing.file(), nullptr,
                                            why.file()));
  EXPECT_EQ(why.text(), "E: unable to read folder /nonexistent/folder\r\n");
}

TEST(ZRPop3Import, AnEmptyMailboxArgumentImportsIntoTheAccountsOfImportedAndTheSubFolders) {
  // The user "imp" differs from its mailbox "Imported" on purpose: the mailbox column decides who
  // may receive, not the user name.
  Prepare({{"LocalPop3Users.txt", "imp|pw|Imported|0|||0||\r\na|pw|A|0|||0||\r\n"}});
  std::string source = zr::test::MakeTempDir("tree");
  zr::sys::MakeDirs(source + "/A");
  zr::test::WriteFile(source + "/top.msg", "x\n");
  zr::test::WriteFile(source + "/A/inner.msg", "y\n");
  Capture out, err;
  EXPECT_TRUE(ZRPop3Import::ImportMessages("", source.c_str(), "*.msg", out.file(), nullptr, err.file()))
      << err.text();
  std::string store = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  EXPECT_EQ(Names(store + "/Imported").size(), 1u);
  EXPECT_EQ(Names(store + "/A").size(), 1u);
}

TEST(ZRPop3MailSender, Options) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    std::string from, to, host, port, subject, file;
  };
  // Host and port fall back to localhost and 25. Option names ignore case, and the last of a
  // repeated option wins. The subject may be empty but its option must be given, and an option
  // without a value at the end fails the whole line.
  const Case cases[] = {
      {{"-from", "a@x", "-to", "b@y", "-s", "hi", "-m", "f.txt"}, true, "a@x", "b@y", "localhost", "25", "hi", "f.txt"},
      {{"-FROM", "a@x", "-To", "b@y", "-h", "mx", "-p", "2525", "-s", "", "-M", "f"}, true, "a@x", "b@y", "mx", "2525", "", "f"},
      {{"-from", "a@x", "-from", "c@z", "-to", "b@y", "-s", "s", "-m", "f"}, true, "c@z", "b@y", "localhost", "25", "s", "f"},
      {{"-from", "a@x", "-to", "b@y", "-m", "f"}, false, "", "", "", "", "", ""},
      {{"-from", "a@x", "-to", "b@y", "-s", "s", "-m"}, false, "", "", "", "", "", ""},
      {{}, false, "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"ZRPop3", "-mail"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so that vector must not change until the
    // options are parsed.
    for (std::string& w : words) argv.push_back(w.data());
    ZRPop3MailSender::Options o;
    EXPECT_EQ(ZRPop3MailSender::ParseOptions(int(argv.size()), argv.data(), &o), c.ok) << words.size();
    if (!c.ok) continue;
    EXPECT_EQ(o.from, c.from);
    EXPECT_EQ(o.to, c.to);
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.subject, c.subject);
    EXPECT_EQ(o.file, c.file);
  }
}

TEST(ZRPop3MailSender, HeaderLines) {
  Prepare();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->m_LocalDomain = "example.test";
  ZRPop3MailSender::Options o;
  o.from = "a@x.test";
  o.to = "b@y.test";
  o.file = "/tmp/page.HTML";
  std::vector<std::string> lines = ZRPop3MailSender::HeaderLines(o);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0].rfind("Message-ID: <", 0), 0u);
  // "@example.test>" is 14 characters long; the part before it differs for each message.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 14), "@example.test>");
  EXPECT_EQ(lines[1], "Reply-To: a@x.test");
  // With no subject set, one is made from the sender's address.
  EXPECT_EQ(lines[4], "Subject: Message From a@x.test");
  EXPECT_EQ(lines[5].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[6], "Organization: example.test");
  EXPECT_EQ(lines[8], "Content-Type: text/html; charset=iso-8859-1");
  EXPECT_EQ(lines[12], "X-Mailer: Quillmere");
  EXPECT_NE(ZRPop3MailSender::HeaderLines(o)[0], lines[0]);  // a new Message-ID each time

  o.subject = "Hello";
  // Hiding the software title takes two lines away, 14 becoming 12, while the lines up to the
  // content type keep their places.
  smtp->m_HideSoftwareTitle = 1;
  // The type depends on the extension of the last part of the path, so a folder called dir.html
  // does not make its file HTML.
  for (const char* file : {"/tmp/a.txt", "/tmp/noext", "/tmp/dir.html/file"}) {
    o.file = file;
    lines = ZRPop3MailSender::HeaderLines(o);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[4], "Subject: Hello");
    EXPECT_EQ(lines[8], "Content-Type: text/plain; charset=iso-8859-1") << file;
  }
  // The settings object is a single shared one, so the value is put back for whatever runs after
  // this test.
  smtp->m_HideSoftwareTitle = 0;
}

TEST(ZRPop3MailSender, BodyLinesAreStuffedAndKeptWhole) {
  const std::string l998(998, 'a');
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // A line that starts with a dot gets a second one, as SMTP ends a message with a lone dot. A
  // line longer than 998 characters is cut there, and its rest counts as a new line: ".tail"
  // becomes "..tail". When the line end follows the 998th character, even in separate pieces, no
  // empty line may appear.
  const Case cases[] = {
      {{".\n.x\n..\nplain\n"}, {"..", "..x", "...", "plain"}},
      {{"a\r\nb\r\n\r\n"}, {"a", "b", ""}},
      {{"no final line end"}, {"no final line end"}},
      {{"split ac", "ross pieces\r", "\nnext"}, {"split across pieces", "next"}},
      {{l998 + "\r\n"}, {l998}},
      {{l998 + "b\n"}, {l998, "b"}},
      {{l998 + ".tail\n"}, {l998, "..tail"}},
      {{l998, "\r", "\n"}, {l998}},
      {{"bare\rcr\n"}, {"bare\rcr"}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    std::string pending;
    std::vector<std::string> lines;
    for (const std::string& p : c.pieces) ZRPop3MailSender::BodyLines(p, &pending, false, &lines);
    // The text after the last line end waits in pending until this closing call, without which "no
    // final line end" would be lost. An empty body still gives no line.
    ZRPop3MailSender::BodyLines("", &pending, true, &lines);
    EXPECT_EQ(lines, c.lines) << c.pieces[0].substr(0, 20);
  }
}
