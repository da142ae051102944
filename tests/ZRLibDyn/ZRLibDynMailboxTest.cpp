// Mailbox messages of the web front end on a real store and spool: moves
// that take the store's steps and lose nothing, names from requests that
// cannot leave the mailbox, and sends that queue exactly what the form
// held (decoded once), from one of the mailbox's own addresses, with the
// uploaded parts, a copy in "Sent Messages" and nothing at all for a
// field that would add a header line.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibDynTestSupport.h"
#include "ZRMailStore.h"
#include "ZRMessage.h"
#include "ZRSys.h"

namespace {

using zr::test::ReadFile;
using zr::test::StringResponse;
using zr::test::WriteFile;

std::vector<std::string> Names(const std::string& folder, const char* pattern = "*") {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, pattern, &entries);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name[0] != '.' && !(e.attributes & zr::sys::kAttributeDirectory)) names.push_back(e.name);
  return names;
}

std::string Box(const std::string& name) {
  return ZRMailStore::MakeFolder(ZRGlobalPop3::GetInstance()->m_MailDirectory, name);
}

std::string Put(const std::string& folder, const std::string& name, const std::string& text = "Subject: x\r\n\r\nx\r\n") {
  zr::sys::MakeDirs(folder);
  WriteFile(folder + "/" + name, text);
  return folder + "/" + name;
}

// The queued pairs of the SMTP spool: the N.in texts by N.
std::vector<std::string> QueuedTexts() {
  const std::string& received = ZRGlobalSmtp::GetInstance()->m_ReceivedDirectory;
  std::vector<std::string> texts;
  for (const std::string& name : Names(received, "*.in")) texts.push_back(ReadFile(received + "/" + name));
  return texts;
}

void EmptySpool() {
  const std::string& received = ZRGlobalSmtp::GetInstance()->m_ReceivedDirectory;
  for (const std::string& name : Names(received)) unlink((received + "/" + name).c_str());
}

class ZRLibDynMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::test::StartWebLibrary();
    EmptySpool();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Root(), ec)) found_.insert(entry.path());
  }
  // The mailboxes a test made go again: the next test finds the store as
  // this one did.
  void TearDown() override {
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(Root(), ec))
      if (!found_.count(entry.path())) made.push_back(entry.path());
    for (const auto& path : made) std::filesystem::remove_all(path, ec);
    EmptySpool();
  }
  static std::string Root() { return ZRGlobalPop3::GetInstance()->m_MailDirectory; }
  std::set<std::filesystem::path> found_;
};

TEST_F(ZRLibDynMailbox, DeleteAndSpamMoveThroughTheStoreAndRefuseForeignNames) {
  std::string inbox = Box("ginabox") + "/INBOX";
  ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  const std::string& done = pop3.m_Pop3DoneDirectory;
  std::string a = "20261214000000000000101.in_s", b = "20261214000000000000102.in", c = "20261214000000000000103.in";
  Put(inbox, a);
  Put(inbox, b);
  Put(inbox, c);

  // Names from a request that leave the mailbox, or are no message of it,
  // move nothing.
  Put(Box("carolbox") + "/INBOX", "20261214000000000000109.in");
  const struct {
    const char* user;
    const char* folder;
    const char* message;
  } refused[] = {
      {"gina", "INBOX", "20261214000000000000199.in"},  // not there
      {"gina", "../carolbox/INBOX", "20261214000000000000109.in"},
      {"gina", "INBOX", "../../carolbox/INBOX/20261214000000000000109.in"},
      {"gina", "C:", a.c_str()},
      {"gina", "INBOX", "notes.txt"},
      {"", "INBOX", a.c_str()},
      {"ivan", "INBOX", a.c_str()},  // read-only account
  };
  for (const auto& r : refused) {
    EXPECT_EQ(DeleteMessage(nullptr, r.user, r.folder, r.message), 0) << r.folder << " " << r.message;
    EXPECT_EQ(SpamMessage(nullptr, r.user, r.folder, r.message), 0) << r.folder << " " << r.message;
  }
  EXPECT_EQ(Names(inbox).size(), 3u);
  EXPECT_EQ(Names(Box("carolbox") + "/INBOX").size(), 1u);

  // "Archive Mails" 0 marks the name read; the default keeps it.
  pop3.m_ArchiveMails = 0;
  EXPECT_EQ(DeleteMessage(nullptr, "GINA", "INBOX", a.c_str()), 1);
  pop3.m_ArchiveMails = 1;
  EXPECT_EQ(DeleteMessage(nullptr, "gina", "inbox/", b.c_str()), 1);
  std::vector<std::string> archived = Names(done);
  EXPECT_NE(std::find(archived.begin(), archived.end(), a + ".read"), archived.end());
  EXPECT_NE(std::find(archived.begin(), archived.end(), b), archived.end());

  // Spam enters the spam mailbox's folder with a fresh number.
  const std::string& spam = ZRGlobalSmtp::GetInstance()->m_SpamDirectory;
  int64_t before = ZRMailStore::HighestUid(spam);
  EXPECT_EQ(SpamMessage(nullptr, "gina", "INBOX", c.c_str()), 1);
  EXPECT_TRUE(Names(inbox).empty());
  std::vector<ZRMailStore::Message> filed;
  ZRMailStore::ListMessages(spam, &filed);
  ASSERT_FALSE(filed.empty());
  EXPECT_GT(filed.back().uid, before);
  EXPECT_NE(filed.back().stem, ZRMailStore::Stem(c));
}

TEST_F(ZRLibDynMailbox, LoadMessageReadsTheHeaderOfAMessageOfTheMailbox) {
  std::string inbox = Box("ginabox") + "/INBOX";
  Put(inbox, "20261214000000000000111.in", "From: Bob <bob@remote.test>\r\nSubject: Lunch\r\n\r\nbody\r\n");
  ZRMessage message;
  ASSERT_EQ(LoadMessage(&message, "gina", "INBOX", "20261214000000000000111.in"), 1);
  char subject[64] = {};
  ASSERT_TRUE(message.FindHeaderField("Subject:", subject, sizeof subject));
  EXPECT_STREQ(subject, " Lunch");
  ZRMessage none;
  EXPECT_EQ(LoadMessage(&none, "gina", "..", "20261214000000000000111.in"), 0);
}

TEST_F(ZRLibDynMailbox, SendQueuesTheFormAsTypedFromAnOwnAddress) {
  std::string box = Box("carolbox");
  std::string sent = box + "/Sent Messages";
  int64_t highest = ZRMailStore::HighestUid(sent);
  // The form arrives decoded once: "+" and "%41" are text.
  ASSERT_EQ(SendMailMessage("carol", "Boss <boss@bank.test>", "dave@remote.test", "", "1+1=2 %41", "Body 1+1=2 %41",
                            nullptr),
            1);
  std::vector<std::string> queued = QueuedTexts();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("Subject: 1+1=2 %41\r\n"), std::string::npos) << queued[0];
  EXPECT_NE(queued[0].find("\r\nBody 1+1=2 %41\r\n"), std::string::npos);
  // A forged sender is replaced by the mailbox's first address.
  EXPECT_NE(queued[0].find("From: carol@example.test\r\n"), std::string::npos);
  EXPECT_EQ(queued[0].find("boss@bank.test"), std::string::npos);
  // One of the mailbox's own addresses stays as typed.
  EmptySpool();
  ASSERT_EQ(SendMailMessage("carol", "c3@OTHER.test", "dave@remote.test", "", "s", "b", nullptr), 1);
  queued = QueuedTexts();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("From: c3@OTHER.test\r\n"), std::string::npos);
  // The copies in "Sent Messages" came in with fresh numbers.
  std::vector<ZRMailStore::Message> copies;
  ZRMailStore::ListMessages(sent, &copies);
  ASSERT_GE(copies.size(), 2u);
  EXPECT_GT(copies[copies.size() - 2].uid, highest);

  // A line break in a header field, an empty recipient, a read-only or
  // unknown account: nothing is queued.
  EmptySpool();
  const struct {
    const char* user;
    const char* to;
    const char* copy;
    const char* subject;
  } refused[] = {
      {"carol", "dave@remote.test", "", "hi\r\nBcc: eve@evil.test"},
      {"carol", "dave@remote.test\nBcc: eve@evil.test", "", "hi"},
      {"carol", "dave@remote.test", "x@y.test\r\nX: y", "hi"},
      {"carol", "", "", "hi"},
      {"ivan", "dave@remote.test", "", "hi"},
      {"", "dave@remote.test", "", "hi"},
      {"nobody", "dave@remote.test", "", "hi"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(SendMailMessage(r.user, "", r.to, r.copy, r.subject, "b", nullptr), 0) << r.subject;
    EXPECT_EQ(SendMailHtmlMessage(r.user, "", r.to, r.copy, r.subject, "b", nullptr), 0) << r.subject;
  }
  EXPECT_TRUE(QueuedTexts().empty());
}

// A reply names the message it answers in its own attachment folder: it
// goes out with that message's thread fields, and only when the names are
// the sender's own message; the naming file is never sent. A person's mail
// is no automatic one.
TEST_F(ZRLibDynMailbox, AReplyCarriesTheThreadOfTheMessageItsFolderNames) {
  // A folder of their own: the other tests count the INBOXes.
  std::string answered = Put(Box("carolbox") + "/Answered", "20261214000000000000121.in",
      "From: =?utf-8?Q?Dav=C3=A9?= <dave@remote.test>\r\nSubject: Lunch\r\n"
      "Message-ID: <m2@remote.test>\r\nReferences: <m0@remote.test>\r\n <m1@remote.test>\r\n\r\nat noon?\r\n");
  std::string foreign =
      Put(Box("ginabox") + "/Answered", "20261214000000000000122.in", "Message-ID: <gina@remote.test>\r\n\r\nx\r\n");
  const std::string thread =
      "\r\nIn-Reply-To: <m2@remote.test>\r\nReferences: <m0@remote.test> <m1@remote.test> <m2@remote.test>\r\n";
  const struct {
    const char* answered;  // the naming file's text
    bool threaded;
  } cases[] = {
      {"Answered\n20261214000000000000121.in\n", true},
      {"Answered/\n20261214000000000000121.in\n", true},
      {"Answered\n20261214000000000000199.in\n", false},  // gone: still sent, without the fields
      {"../ginabox/Answered\n20261214000000000000122.in\n", false},
      {"\n../ginabox/Answered/20261214000000000000122.in\n", false},
      {"Answered\n20261214000000000000121.in\nIn-Reply-To: <evil@x>\n", false},
      {"Answered\n20261214000000000000121.in", false},
  };
  for (const auto& c : cases) {
    EmptySpool();
    std::string folder = zr::test::MakeTempDir("reply");
    WriteFile(folder + "/answered.txt", c.answered);
    ASSERT_EQ(SendMailMessage("carol", "", "dave@remote.test", "", "Re: Lunch", "yes", folder.c_str()), 1) << c.answered;
    std::vector<std::string> queued = QueuedTexts();
    ASSERT_EQ(queued.size(), 1u) << c.answered;
    EXPECT_EQ(queued[0].find(thread) != std::string::npos, c.threaded) << c.answered << queued[0];
    if (!c.threaded) {
      EXPECT_EQ(queued[0].find("In-Reply-To"), std::string::npos) << c.answered;
    }
    EXPECT_EQ(queued[0].find("evil"), std::string::npos);
    EXPECT_EQ(queued[0].find("multipart/mixed"), std::string::npos) << "a reply without parts is a plain message";
    EXPECT_EQ(queued[0].find("X-Ova-Automatic"), std::string::npos) << queued[0];
  }

  // With an uploaded part: the part goes, the naming file does not.
  const std::string& templates = ZRGlobalSmtp::GetInstance()->m_TemplateDirectory;
  zr::sys::MakeDirs(templates);
  WriteFile(templates + "/mailsendattach.template",
            ReadFile(std::string(ZR_SOURCE_DIR) + "/ZRSmtp/Template/mailsendattach.template"));
  EmptySpool();
  std::string folder = zr::test::MakeTempDir("reply");
  WriteFile(folder + "/answered.txt", "Answered\n20261214000000000000121.in\n");
  WriteFile(folder + "/a.bin.b64",
            "Content-Type: application/octet-stream;\r\n    name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n    filename=\"a.bin\"\r\n\r\nAAEC/w==\r\n");
  ASSERT_EQ(SendMailMessage("carol", "", "dave@remote.test", "", "Re: Lunch", "yes", folder.c_str()), 1);
  std::vector<std::string> queued = QueuedTexts();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find(thread), std::string::npos) << queued[0];
  EXPECT_NE(queued[0].find("filename=\"a.bin\"\r\n\r\nAAEC/w==\r\n"), std::string::npos) << queued[0];
  EXPECT_EQ(queued[0].find("answered"), std::string::npos) << queued[0];
  EXPECT_EQ(queued[0].find("20261214000000000000121"), std::string::npos) << queued[0];
  unlink(answered.c_str());
  unlink(foreign.c_str());
  EmptySpool();
}

TEST_F(ZRLibDynMailbox, AReadOnlyAccountsFolderIsMadeOnlyByThePlainSend) {
  std::string root = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  EXPECT_EQ(SendMailHtmlMessage("ivan", "", "dave@remote.test", "", "s", "b", nullptr), 0);
  EXPECT_FALSE(zr::sys::IsFolder(root + "/ivanbox"));
  EXPECT_EQ(SendMailMessage("ivan", "", "dave@remote.test", "", "s", "b", nullptr), 0);
  EXPECT_TRUE(zr::sys::IsFolder(root + "/ivanbox"));
}

TEST_F(ZRLibDynMailbox, SendWithUploadedPartsUsesTheAttachTemplates) {
  const std::string& templates = ZRGlobalSmtp::GetInstance()->m_TemplateDirectory;
  zr::sys::MakeDirs(templates);
  for (const char* name : {"mailsendattach.template", "htmlmailsendattach.template", "htmlmailsend.template"})
    WriteFile(templates + "/" + name, ReadFile(std::string(ZR_SOURCE_DIR) + "/ZRSmtp/Template/" + name));
  std::string uploads = zr::test::MakeTempDir("uploads");
  WriteFile(uploads + "/a.bin.b64",
            "Content-Type: application/octet-stream;\r\n    name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n    filename=\"a.bin\"\r\n\r\nAAEC/w==\r\n");
  ASSERT_EQ(SendMailHtmlMessage("carol", "", "dave@remote.test", "", "pic", "<p>see</p>", uploads.c_str()), 1);
  std::vector<std::string> queued = QueuedTexts();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("multipart/mixed"), std::string::npos);
  EXPECT_NE(queued[0].find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(queued[0].find("filename=\"a.bin\"\r\n\r\nAAEC/w==\r\n"), std::string::npos) << queued[0];
  EXPECT_NE(queued[0].find("<p>see</p>"), std::string::npos);
}

TEST_F(ZRLibDynMailbox, CollectWakesTheRetriever) {
  ZREvent& event = ZRGlobalSmtp::GetInstance()->m_EventRetriever;
  EXPECT_EQ(CollectMessages(), 1);
  EXPECT_TRUE(event.IsSet());
}

}  // namespace
