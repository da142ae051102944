// The dispatching rules on a temporary mailbox root and spool: a table of
// rule sets with the files and "DR:" lines each leaves, "automatic" with
// its candidates and refusals, the rcpt phase and the domain queue, and the
// external command with its arguments and its time-out.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRDispatchingRules.h"
#include "ZRDispatchingRulesContext.h"
#include "ZRGlobalData.h"
#include "ZRGlobalSmtp.h"
#include "ZRRuleTestSupport.h"
#include "ZRSys.h"

namespace {

using zr::test::ReadFile;
using zr::test::WriteFile;

// The count covers the whole daily log, which keeps growing from case to case, so a caller that
// wants the lines of one run has to subtract a count taken before it.
size_t Logged(const std::string& text) { return zr::test::Count(zr::test::DailyLog(), text); }

// Uses lstat rather than stat, so a symbolic link counts as present even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Entries starting with a dot are skipped, which drops "." and ".." as well as hidden files. A
// folder that cannot be opened gives an empty list, so a size of 0 does not tell a missing folder
// from an empty one. The order is that of readdir, and callers should rely on the size only.
std::vector<std::string> Names(const std::string& folder, const std::string& suffix = "") {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n[0] != '.' && n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

using Row = std::vector<const char*>;  // Order, Input Mailbox, Text, Command, Output Mailbox, Phase, Mode

// Fixed, so that a test can name the file it expects at the target: a message keeps this name when
// it is copied or moved.
const char* kName = "20261201100000000000042.in";
// Three header lines, the empty line and one body line. A "*" rule is expected to match this
// message four times, one more than it has header lines, and the log counts of 4 in the table
// below rest on that.
const char* kMessage =
    "From: Alice Smith <alice@mail.example.org>\r\nTo: bob@example.org\r\nSubject: hello\r\n\r\nBody\r\n";
// As the SMTP server stores it: an automatic answer goes to its envelope sender.
const char* kAnswerable =
    "Return-Path: <alice@mail.example.org>\r\nFrom: Alice Smith <alice@mail.example.org>\r\nTo: bob@example.org\r\n"
    "Subject: hello\r\n\r\nBody\r\n";

// Each test gets its own temporary folder, but the settings live in one shared ZRGlobalSmtp. SetUp
// therefore assigns every setting the tests depend on again, including those a test changes, such
// as the command time-out.
class ZRDispatchingRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = zr::test::MakeTempDir("dr");
    m_Root = m_Folder + "/Pop3Mail";
    smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_Pop3Directory = m_Root;
    smtp->m_IncomingDirectory = m_Folder + "/Incoming";
    smtp->m_ReceivedDirectory = m_Folder + "/Received";
    smtp->m_TemplateDirectory = m_Folder + "/Template";
    // Not created in the loop below, unlike the other spool folders. The domain tests need it to
    // appear only through queueing, since one of them counts its entries.
    smtp->m_DomainsDirectory = m_Folder + "/Domains";
    smtp->m_CountFilename = m_Folder + "/Count.dat";
    for (const std::string* d : {&smtp->m_IncomingDirectory, &smtp->m_ReceivedDirectory, &smtp->m_TemplateDirectory})
      ASSERT_TRUE(zr::sys::MakeDirs(*d));
    smtp->m_PostmasterName = "POSTMASTER";
    smtp->m_LocalDomain = "example.org";
    smtp->m_UseSemiColonAsSeparator = 0;
    smtp->m_CheckEmailCondition = 1;
    smtp->m_MailTransferTemplate = "mailtransfer.template";
    smtp->m_MailTransferAsIsTemplate = "mailtransfer.template";
    // In seconds: the time-out test sets 1 and expects at least 1000 ms to pass. Five leaves a
    // well-behaved script ample time.
    smtp->m_ExtraCommandTimeOut = 5;
    smtp->m_ExtraCommandByPath = 0;
    ZRGlobalData::SetPostmaster("POSTMASTER@example.org");
    // Without this file the reply rules would have no text to send. The transfer template below
    // serves both transfer settings.
    WriteFile(smtp->m_TemplateDirectory + "/reply.template", "To: <email/>\nSubject: Re: <subject/>\n\nAway.\n");
    WriteFile(smtp->m_TemplateDirectory + "/mailtransfer.template", "To: <email/>\nSubject: <subject/>\n\n<messagefile/>");
    m_Inbox = m_Root + "/bob/INBOX";
    ASSERT_TRUE(zr::sys::MakeDirs(m_Inbox));
  }

  // Writes to the same path on every call, so a loop can put back a message that the previous case
  // moved or deleted.
  std::string Message(const std::string& text = kMessage) {
    std::string path = m_Inbox + "/" + kName;
    WriteFile(path, text);
    return path;
  }

  // Resets the table before filling it, so rules of an earlier case do not carry over. Each row
  // must have all seven columns, because they are indexed without a check. A Row holds bare
  // pointers, so a string whose c_str() is passed in has to outlive this call.
  void Rules(const std::vector<Row>& rows) {
    table.InitRows(&context, 0);
    for (const Row& r : rows) table.Add(&context, {r[0], r[1], r[2], r[3], r[4], r[5], r[6]}, true);
  }

  // Runs the table on one message for mailbox bob. The result is true when a rule ended the run,
  // as move, delete and leave do, and false when the message stays for normal handling, as after
  // copy or exec.
  bool Dispatch(const std::string& path, const char* phase = "smtp") {
    return table.DispatchOneMessage(&context, path.c_str(), m_Root.c_str(), "bob", "bob", phase, true);
  }

  // One ".rcpt" file stands for one queued mail. The message file beside it is not counted,
  // otherwise each mail would count twice.
  size_t Queued() { return Names(smtp->m_ReceivedDirectory, ".rcpt").size(); }
  // Removes the message files too, not just the ".rcpt" files that Queued counts.
  void ClearQueue() {
    for (const std::string& n : Names(smtp->m_ReceivedDirectory)) unlink((smtp->m_ReceivedDirectory + "/" + n).c_str());
  }

  std::string m_Folder;
  std::string m_Root;
  std::string m_Inbox;
  ZRGlobalSmtp* smtp = nullptr;
  ZRDispatchingRules table;
  ZRGenericHandlerContext context;
};

// Each rule set on the same message: the files it leaves under the mailbox
// root, the files it must not leave, the log lines and how often each
// appears, how many automatic mails it queued, and the run's result.
TEST_F(ZRDispatchingRulesTest, EachCommandLeavesItsFilesAndLines) {
  const std::string n = kName;
  struct Case {
    const char* what;
    // Patterns such as "Subject:*" match a single line of the message and so keep the log counts
    // small. In the mode G case rules 2 and 3 each match once, which gives the two "Skipped by
    // Debug Mode" lines.
    std::vector<Row> rows;
    // Relative to the mailbox root. A copy to a mailbox lands in its INBOX, as in
    // "archive/INBOX/", while a folder target lies directly below bob, as in "bob/Archive/".
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Text to look for and how many new occurrences one run must add. For reply with "*" the
    // answerable message has four header lines and so five matches: the first one replies, the
    // other four log that they will not.
    std::vector<std::pair<std::string, size_t>> lines;
    size_t queued;
    // True also for a move that debug mode skips: the file stays in place, yet later rules do not
    // run.
    bool ended;
  } cases[] = {
      {"copy goes out once although every line matches",
       {{"1", "*", "*", "copy", "archive", "smtp", ""}},
       {"archive/INBOX/" + n, "bob/INBOX/" + n},
       {},
       {{"DR: Copying Message from File " + n + " to Mailbox archive", 1}},
       0,
       false},
      {"copyonce, then a copy to another mailbox",
       {{"1", "b*", "*", "copyonce", "one", "smtp", ""}, {"2", "*", "To:*", "copyonce", "two", "smtp", ""}},
       {"one/INBOX/" + n},
       {"two/INBOX/" + n},
       {},
       0,
       false},
      {"a copy to the own mailbox is already treated",
       {{"1", "*", "*", "copy", "bob", "smtp", "V"}},
       {"bob/INBOX/" + n},
       {},
       {{"Already Treated 'bob' in '|bob|'", 4}},
       0,
       false},
      {"reply answers once per sender however many lines match",
       {{"1", "*", "*", "reply", "reply.template", "smtp", ""}},
       {},
       {},
       {{"DR: Replying to Mail " + n, 1},
        {"DR: Will not Reply to Mail " + n + " (replied to alice@mail.example.org within the period)", 4}},
       1,
       false},
      {"replyonce answers once",
       {{"1", "*", "*", "replyonce", "reply.template", "smtp", ""}},
       {},
       {},
       {{"DR: Replying to Mail " + n, 1}},
       1,
       false},
      {"forward and transfer on one line each",
       {{"1", "*", "Subject:*", "forward", "carol@example.net", "smtp", ""},
        {"2", "*", "To:*", "transferonce", "dave@example.net", "smtp", ""}},
       {},
       {},
       {{"DR: Transfering Mail " + n, 2}},
       2,
       false},
      {"mode G on the second rule puts it and every later rule in debug",
       {{"1", "*", "From:*", "copy", "a", "smtp", ""},
        {"2", "*", "Subject:*", "copy", "b", "smtp", "G"},
        {"3", "*", "Subject:*", "copy", "c", "smtp", ""}},
       {"a/INBOX/" + n},
       {"b", "c"},
       {{"DR: Copy Skipped by Debug Mode", 2}},
       0,
       false},
      {"move ends the run",
       {{"1", "*", "To:*", "move", "moved", "smtp", ""}, {"2", "*", "Subject:*", "copy", "later", "smtp", ""}},
       {"moved/INBOX/" + n},
       {"bob/INBOX/" + n, "later"},
       {{"DR: Moving Message from File " + n + " to Mailbox moved", 1}},
       0,
       true},
      {"a move in debug mode logs and ends the run",
       {{"1", "*", "*", "move", "moved", "smtp", "d"}, {"2", "*", "*", "copy", "later", "smtp", ""}},
       {"bob/INBOX/" + n},
       {"moved", "later"},
       {{"DR: Move Skipped by Debug Mode", 1}},
       0,
       true},
      {"movetofolder",
       {{"1", "*", "*", "movetofolder", "Archive", "smtp", ""}},
       {"bob/Archive/" + n},
       {"bob/INBOX/" + n},
       {{"DR: Moving Message from File " + n + " to Folder Archive", 1}},
       0,
       true},
      {"cpy2folder keeps the message and copies once",
       {{"1", "*", "*", "cpy2folder", "Saved", "smtp", ""}},
       {"bob/Saved/" + n, "bob/INBOX/" + n},
       {},
       {{"DR: Copying Message from File " + n + " to Folder Saved", 1}},
       0,
       false},
      {"delete",
       {{"1", "*", "Subject: hello", "delete", "", "smtp", ""}},
       {},
       {"bob/INBOX/" + n},
       {{"DR: Deleting Message File " + n, 1}},
       0,
       true},
      {"leave stops before later rules",
       {{"1", "*", "From:*", "leave", "", "smtp", ""}, {"2", "*", "*", "copy", "later", "smtp", ""}},
       {"bob/INBOX/" + n},
       {"later"},
       {},
       0,
       true},
      {"an empty target does nothing",
       {{"1", "*", "Subject:*", "copy", "", "smtp", ""}, {"2", "*", "Subject:*", "move", "", "smtp", ""},
        {"3", "*", "Subject:*", "movetofolder", "", "smtp", ""}, {"4", "*", "Subject:*", "cpy2folder", "", "smtp", ""}},
       {"bob/INBOX/" + n},
       {"INBOX", "bob/" + n},
       {{"DR: Empty Target", 4}},
       0,
       false},
      {"a target that climbs out does nothing",
       {{"1", "*", "Subject:*", "copy", "../../x", "smtp", ""}, {"2", "*", "Subject:*", "movetofolder", "/tmp", "smtp", ""}},
       {"bob/INBOX/" + n},
       {"../x"},
       {{"DR: Refusing Target ../../x", 1}, {"DR: Refusing Target /tmp", 1}},
       0,
       false},
      {"other mailboxes, other phases and unknown commands are passed over",
       {{"1", "alice", "*", "copy", "a", "smtp", "v"}, {"2", "*", "*", "copy", "b", "pop3", "v"},
        {"3", "*", "*", "frobnicate", "c", "smtp", ""}},
       {},
       {"a", "b", "c"},
       {{"Mailbox 'bob' != 'alice'", 4}, {"Phase 'smtp' != 'pop3'", 4}},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // AutoReplies.dat has to go as well. It remembers who was answered, and the replyonce case
    // uses the same sender as the reply case before it, so a leftover entry would suppress its
    // answer.
    zr::test::Run({"/bin/rm", "-rf", m_Root, m_Folder + "/AutoReplies.dat"});
    ASSERT_TRUE(zr::sys::MakeDirs(m_Inbox));
    ClearQueue();
    // Tells whether a rule sends mail. The prefix tests cover "reply" with "replyonce" and
    // "transfer" with "transferonce". Only those cases get the text with a Return-Path, since that
    // extra header line would turn the expected 4 matches of a "*" rule into 5.
    bool answers = false;
    for (const Row& r : c.rows)
      answers = answers || std::string(r[3]).rfind("reply", 0) == 0 || std::string(r[3]) == "forward" ||
                std::string(r[3]).rfind("transfer", 0) == 0;
    std::string path = Message(answers ? kAnswerable : kMessage);
    Rules(c.rows);
    // Must be taken before Dispatch, because earlier cases may have logged the same text: both
    // reply cases look for the same "Replying to Mail" line.
    std::vector<size_t> before;
    for (const auto& [line, count] : c.lines) before.push_back(Logged(line));
    EXPECT_EQ(Dispatch(path), c.ended);
    for (const std::string& p : c.present) EXPECT_TRUE(Exists(m_Root + "/" + p)) << p;
    for (const std::string& p : c.absent) EXPECT_FALSE(Exists(m_Root + "/" + p)) << p;
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(Logged(c.lines[i].first) - before[i], c.lines[i].second) << c.lines[i].first;
    EXPECT_EQ(Queued(), c.queued);
  }
}

// The rows fix the order of the candidates. The display name comes before the domain, so "Alice
// Smith" wins over "example.org", and a longer domain suffix comes before a shorter one, so
// "example.org" wins over "org". Letter case is ignored, "&" in a name becomes "+", and without a
// matching folder the message stays where it is.
TEST_F(ZRDispatchingRulesTest, AutomaticMovesIntoTheFolderNamedAfterTheSender) {
  struct Case {
    const char* from;
    std::vector<std::string> folders;  // existing folders of bob
    std::string expected;              // "" for no move
  } cases[] = {
      {"From: \"Alice Smith\" <alice@mail.example.org>", {"Alice Smith", "example.org"}, "Alice Smith"},
      {"From: Alice Smith <alice@mail.example.org>", {"alice smith"}, "alice smith"},
      {"From: Alice Smith <alice@mail.example.org>", {"example.org", "org"}, "example.org"},
      {"From: alice@mail.example.org (Alice)", {"org"}, "org"},
      {"From: A&B <ab@x.example>", {"A+B"}, "A+B"},
      {"From: \"../x\" <..@..>", {}, ""},
      {"From: \"..\" <a/b@c>", {}, ""},
      {"From: nobody@nowhere.invalid", {"somebody"}, ""},
  };
  // Gives the name "../x" a real folder to reach from bob's own. If such a name were followed, the
  // message would turn up here, and the last check of the test would find it.
  ASSERT_TRUE(zr::sys::MakeDirs(m_Root + "/x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Removes only bob's tree, so that folders of the previous row are no candidates for this one
    // while "x" keeps whatever might have landed in it.
    zr::test::Run({"/bin/rm", "-rf", m_Root + "/bob"});
    ASSERT_TRUE(zr::sys::MakeDirs(m_Inbox));
    for (const std::string& f : c.folders) ASSERT_TRUE(zr::sys::MakeDirs(m_Root + "/bob/" + f));
    std::string path = Message(std::string(c.from) + "\r\nSubject: x\r\n\r\nBody\r\n");
    Rules({{"1", "*", "*", "automatic", "", "smtp", ""}});
    EXPECT_EQ(Dispatch(path), !c.expected.empty());
    if (c.expected.empty()) {
      EXPECT_TRUE(Exists(path));
    } else {
      EXPECT_TRUE(Exists(m_Root + "/bob/" + c.expected + "/" + kName));
    }
  }
  EXPECT_TRUE(Names(m_Root + "/x").empty());
}

// In this phase the Text column is compared with the recipient's address instead of the message
// lines. The first rule spells the phase "RCPT" and must still apply, so the comparison ignores
// letter case.
TEST_F(ZRDispatchingRulesTest, RcptPhaseMatchesTheRecipientAndQueuesForTheDomain) {
  std::string path = m_Folder + "/Received-" + kName;
  WriteFile(path, kMessage);
  Rules({{"1", "*", "*@example.net", "domain", "example.net", "RCPT", ""},
         {"2", "*", "*@example.com", "domain", "example.com", "rcpt", ""},
         {"3", "*", "*", "domain", "../escape", "rcpt", ""}});
  // One call per recipient on the same message file. The first two match rule 1 and share one
  // queue entry. The third matches only the last rule, whose target is not a domain name and
  // leaves nothing behind.
  for (const char* rcpt : {"carol@example.net", "dave@example.net", "erin@example.org"})
    table.DispatchRcptMessage(&context, m_Root.c_str(), path.c_str(), rcpt, "bob");
  std::string folder = smtp->m_DomainsDirectory + "/example.net";
  std::string stem = std::string("Received-") + kName;
  // Cuts the ".in", because the recipients file carries the message's name with the ending
  // ".rcpt".
  stem = stem.substr(0, stem.rfind('.'));
  EXPECT_EQ(ReadFile(folder + "/Received-" + kName), kMessage);
  // The sender line appears once and each recipient adds a ">" line, so the second call must
  // append to the file and not write it anew.
  EXPECT_EQ(ReadFile(folder + "/" + stem + ".rcpt"),
            "<POSTMASTER@example.org\r\n>carol@example.net\r\n>dave@example.net\r\n");
  EXPECT_FALSE(Exists(smtp->m_DomainsDirectory + "/example.com"));
  EXPECT_FALSE(Exists(m_Folder + "/escape"));
  // Stricter than the two checks above: a folder under any other unexpected name would fail here
  // too.
  EXPECT_TRUE(Names(smtp->m_DomainsDirectory, "").size() == 1u);
}

// A recipient's move or delete carried out before a kill is skipped when
// the recipient's delivery runs again, and still counts as placed: the
// replay makes no second copy and the caller no copy of its own.
TEST_F(ZRDispatchingRulesTest, AReplayedPlacingStepOfARecipientStillPlacesIt) {
  for (const char* command : {"move", "movetofolder", "delete"}) {
    SCOPED_TRACE(command);
    zr::test::Run({"/bin/rm", "-rf", m_Root + "/archive", m_Root + "/bob/archive"});
    std::string path = m_Folder + "/Received-" + kName;
    WriteFile(path, kMessage);
    Rules({{"1", "*", "*", command, "archive", "rcpt", ""}});
    // Collects what the run did: the steps carried out in done, and in placed whether the
    // recipient's message has been dealt with. A delete counts as placed too, although it leaves
    // no copy.
    ZRDispatchingRules::RcptSteps first;
    EXPECT_TRUE(table.DispatchRcptMessage(&context, m_Root.c_str(), path.c_str(), "bob@example.org", "bob", &first));
    ASSERT_TRUE(first.placed);
    ASSERT_EQ(first.done.size(), 1u);
    // For delete this folder does not exist, since the target is not used. Names then gives 0
    // before and after the replay, and the comparison still holds.
    const std::string folder = std::string(command) == "move" ? m_Root + "/archive/INBOX" : m_Root + "/bob/archive";
    size_t copies = Names(folder).size();
    // The kill came after the step was recorded; the delivery runs again.
    ZRDispatchingRules::RcptSteps replay;
    // Only the record of finished steps is carried over. The placed flag starts fresh, so it can
    // be true afterwards only if the replay sets it for a step it skips.
    replay.done = first.done;
    EXPECT_TRUE(table.DispatchRcptMessage(&context, m_Root.c_str(), path.c_str(), "bob@example.org", "bob", &replay));
    EXPECT_TRUE(replay.placed) << "the default copy would be made as well";
    EXPECT_FALSE(replay.failed);
    EXPECT_EQ(Names(folder).size(), copies) << "the step was carried out twice";
    // Several recipients share the received file, so here move and delete must act for one
    // recipient and leave the file itself alone, unlike in the smtp phase.
    EXPECT_TRUE(Exists(path)) << "the other recipients' file";
  }
}

TEST_F(ZRDispatchingRulesTest, DomainNamesAreCheckedBeforeTheyBecomeFolders) {
  // Upper case, hyphens and a bracketed IPv4 address are accepted. In the list below, an address
  // fails with three parts, a part above 255, no closing bracket or text after it, and a plain
  // name fails with an empty or dot-led label, a separator, a space or a line break.
  for (const char* good : {"example.org", "mx-1.example.org", "[192.0.2.1]", "EXAMPLE.ORG"})
    EXPECT_TRUE(ZRDispatchingRules::IsDomainName(good)) << good;
  for (const char* bad : {"", "..", "../x", "a..b", ".hidden", "a/b", "a\\b", "[1.2.3]", "[1.2.3.4", "[256.1.1.1]",
                          "a b", "x\r\ny", "[192.0.2.1]x"})
    EXPECT_FALSE(ZRDispatchingRules::IsDomainName(bad)) << bad;
  std::string message = m_Folder + "/" + kName;
  WriteFile(message, kMessage);
  EXPECT_FALSE(ZRDispatchingRules::AddToDomainQueue("../../outside", message.c_str(), "p@x", "r@y"));
  EXPECT_FALSE(ZRDispatchingRules::Send2Domain("a..b", message.c_str(), message.c_str()));
  EXPECT_FALSE(Exists(m_Folder + "/outside"));
  // The domain is valid here and the recipient is the reason for refusal: its line break would put
  // a second ">" line into the recipients file.
  EXPECT_FALSE(ZRDispatchingRules::AddToDomainQueue("example.org", message.c_str(), "p@x", "r@y\r\n>evil@z"));
}

TEST_F(ZRDispatchingRulesTest, Send2DomainKeepsWholeLinesAndMerges) {
  std::string message = m_Folder + "/" + std::string(kName);
  WriteFile(message, kMessage);
  // Long enough that reading the line into a short buffer would split it, and the rest would no
  // longer start with ">".
  std::string longAddress = std::string(290, 'a') + "@example.net";  // 302 characters
  std::string rcpt = m_Folder + "/20261201100000000000042.rcpt";
  WriteFile(rcpt, "<sender@example.org\r\n>" + longAddress + "\r\n");
  ASSERT_TRUE(ZRDispatchingRules::Send2Domain("example.net", rcpt.c_str(), message.c_str()));
  std::string target = smtp->m_DomainsDirectory + "/example.net/20261201100000000000042.rcpt";
  EXPECT_EQ(ReadFile(target), "<sender@example.org\r\n>" + longAddress + "\r\n");
  // A second recipients file is merged: only its ">" and "+" lines, whole.
  std::string second = m_Folder + "/second/20261201100000000000042.rcpt";
  // A separate folder lets the second recipients file have the same name as the first. The name
  // decides the target, so the two meet in one queue file.
  zr::sys::MakeDirs(m_Folder + "/second");
  // This address differs from the first only in its last character, so cutting the line short
  // would show. The "<" line must not be taken over, as the target already has its sender.
  WriteFile(second, "<other@example.org\r\n>" + longAddress + "x\r\n+notify@example.net\r\n-ignored\r\n");
  ASSERT_TRUE(ZRDispatchingRules::Send2Domain("example.net", second.c_str(), message.c_str()));
  EXPECT_EQ(ReadFile(target), "<sender@example.org\r\n>" + longAddress + "\r\n>" + longAddress +
                                  "x\r\n+notify@example.net\r\n");
  // The message is stored beside the recipients file under its own name, and the second call
  // leaves its content the same.
  EXPECT_EQ(ReadFile(smtp->m_DomainsDirectory + "/example.net/" + kName), kMessage);
}

TEST_F(ZRDispatchingRulesTest, ExecRunsTheProgramOnTheMessageFileWithNone) {
  std::string script = m_Folder + "/record.sh";
  // Writes each argument on its own line and then the working directory. The results go next to
  // the script, found through $0, because the script is started in another directory.
  WriteFile(script, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/argv.txt\"\npwd >> \"$d/argv.txt\"\n");
  chmod(script.c_str(), 0755);
  std::string path = Message();
  Rules({{"1", "*", "*", "exec", script.c_str(), "smtp", ""}});
  // Running a program does not end the run, so the message remains for later rules and normal
  // delivery.
  EXPECT_FALSE(Dispatch(path));
  // The program gets the bare file name, not the path, so it depends on being started in the
  // message's folder. NONE is the second argument.
  EXPECT_EQ(ReadFile(m_Folder + "/argv.txt"), std::string(kName) + "\nNONE\n" + m_Inbox + "\n");
}

// True while the process exists and is not a zombie.
bool Alive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain spaces or ")", so the last one
  // is searched for. The state letter follows one space later: in "123 (sh) S" it is two
  // characters after the parenthesis.
  size_t close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(ZRDispatchingRulesTest, ExecThatIgnoresTermIsGoneWithItsChildAfterTheTimeOut) {
  std::string script = m_Folder + "/stubborn.sh";
  // An ignored signal stays ignored in started programs, so neither the shell nor its sleep reacts
  // to TERM. Both would live on for up to 300 seconds unless the time-out goes further than TERM
  // and reaches the child as well.
  WriteFile(script,
            "#!/bin/sh\nd=$(dirname \"$0\")\ntrap '' TERM\nsleep 300 &\necho $! > \"$d/child.pid\"\n"
            "echo $$ > \"$d/self.pid\"\nwait\nwait\n");
  chmod(script.c_str(), 0755);
  smtp->m_ExtraCommandTimeOut = 1;
  std::string path = Message();
  // "From:*" matches one line, so the script runs once. With "*" it would start again for further
  // lines and overwrite the two pid files, losing the earlier processes.
  Rules({{"1", "*", "From:*", "exec", script.c_str(), "smtp", ""}});
  int64_t started = zr::sys::MonotonicMs();
  EXPECT_FALSE(Dispatch(path));
  int64_t took = zr::sys::MonotonicMs() - started;
  EXPECT_GE(took, 1000);
  // The leading "0" turns an empty file into 0 instead of an exception from stoi, and the
  // assertions below then report it. It also keeps a missing pid from being checked as if it were
  // a process.
  pid_t self = std::stoi("0" + ReadFile(m_Folder + "/self.pid"));
  pid_t child = std::stoi("0" + ReadFile(m_Folder + "/child.pid"));
  ASSERT_GT(self, 0);
  ASSERT_GT(child, 0);
  // Allows up to 50 times 100 ms, 5 seconds, for both processes to disappear, and stops as soon as
  // they have.
  for (int i = 0; i < 50 && (Alive(self) || Alive(child)); ++i) usleep(100000);
  EXPECT_FALSE(Alive(self));
  EXPECT_FALSE(Alive(child));
}

TEST_F(ZRDispatchingRulesTest, ALineThatFillsItsPieceExactlyDoesNotEndTheHeader) {
  // "Subject: " has 9 characters, so 244 more make 253. The line end then falls into the next
  // piece, where a lone line break could be mistaken for the empty line that closes the header.
  std::string subject = "Subject: " + std::string(253 - 9, 's');  // 253 characters: one whole piece
  std::string path = Message("From: a@example.org\r\n" + subject + "\r\nX-Late: yes\r\n\r\nBody\r\n");
  // Matches only the header line after the long one, so the folder Late appears only if reading
  // went on past it.
  Rules({{"1", "*", "X-Late:*", "cpy2folder", "Late", "smtp", ""}});
  Dispatch(path);
  EXPECT_TRUE(Exists(m_Root + "/bob/Late/" + kName));
}

// Counts the calls and claims success without doing anything. Had the rules gone through it, the
// count would rise and the folder Here would stay missing.
class FakeRemote : public ZRDispatchingRules::Remote {
 public:
  bool DispatchOneMessage(const char*, const char*, const char*, const char*, const char*, bool) override {
    ++calls;
    return true;
  }
  bool DispatchRcptMessage(const char*, const char*, const char*, const char*) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST_F(ZRDispatchingRulesTest, WithoutTheDataServerTheRulesRunHere) {
  FakeRemote remote;
  ZRDispatchingRules::SetRemote(&remote);
  std::string path = Message();
  Rules({{"1", "*", "Subject:*", "cpy2folder", "Here", "smtp", ""}});
  Dispatch(path);
  // The setting is static and outlives the test while remote is a local object, so it is cleared
  // before the checks and no later test can call through a dangling pointer.
  ZRDispatchingRules::SetRemote(nullptr);
  EXPECT_EQ(remote.calls, 0);  // no data-server client: the table is local
  EXPECT_TRUE(Exists(m_Root + "/bob/Here/" + kName));
}

}  // namespace
