// The receipt request of the envelope holds one bare address or nothing;
// a note beside a local copy sends one receipt per recipient it names once
// the copy is delivered, and none when the copy is dropped; a receipt names
// the recipient it reports.
#include <gtest/gtest.h>

#include "ZRDeliveryTestSupport.h"
#include "ZRReturnReceipt.h"

using namespace zrdelivery_test;

namespace {

TEST(ZRReturnReceipt, TheEnvelopeLineHoldsOneBareAddress) {
  struct Case {
    const char* asked;
    const char* line;
  } cases[] = {
      {"alice@local.test", "^alice@local.test"},
      {"Alice <alice@local.test>", "^alice@local.test"},
      {"  <alice@local.test>  ", "^alice@local.test"},
      {"alice@local.test, bob@local.test", ""},
      {"alice", ""},
      {"", ""},
      {"<a@b\r\n>x@y>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrreceipt::EnvelopeLine(c.asked), c.line) << c.asked;
    if (*c.line) {
      EXPECT_EQ(zrreceipt::AddressOfLine(c.line), "alice@local.test");
    }
  }
  // Only the request's own line asks; a recipient or sender line never does.
  for (const char* other : {">alice@local.test", "<alice@local.test", "X-Ova-Smtp-Receipt: a@b.test", "^", "^nobody"})
    EXPECT_EQ(zrreceipt::AddressOfLine(other), "") << other;
}

// The receipts queued in Received: their texts.
std::vector<std::string> Queued() {
  std::vector<std::string> texts;
  for (const std::string& name : Names(Folder("Received")))
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0)
      texts.push_back(zr::test::ReadFile(Folder("Received/" + name)));
  return texts;
}

TEST(ZRReturnReceipt, ANoteGivesOneReceiptPerRecipientOnceDeliveredAndNoneWhenDropped) {
  Install();
  Put(Folder("Template/returnreceipt.template"), "Subject: Receipt: <subject/>\r\n\r\nFOR <rcpt/>: <error/>\r\n");
  std::string copy = Put(Folder("Mails/bob/1.in"), "From: a@remote.test\r\nSubject: hello\r\n\r\nbody\r\n");
  ASSERT_TRUE(zrreceipt::Note(copy, "a@remote.test", {"bob@localdomain", "robert@localdomain"}));
  std::string delivered = Put(Folder("Pop3Mail/bob/INBOX/1.in"), zr::test::ReadFile(copy));
  zrreceipt::Deliver(copy, delivered);
  EXPECT_FALSE(Exists(zrreceipt::NotePath(copy)));
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 2u);
  std::string all = texts[0] + texts[1];
  EXPECT_NE(all.find("FOR bob@localdomain: Delivered to the mailbox of bob@localdomain"), std::string::npos) << all;
  EXPECT_NE(all.find("FOR robert@localdomain: Delivered to the mailbox of robert@localdomain"), std::string::npos);
  EXPECT_NE(texts[0].find("Subject: Receipt: hello"), std::string::npos) << texts[0];
  // Delivered again (a pass repeated): the note is gone, nothing more.
  zrreceipt::Deliver(copy, delivered);
  EXPECT_EQ(Queued().size(), 2u);

  std::string refused = Put(Folder("Mails/bob/2.in"), "From: a@remote.test\r\nSubject: spam\r\n\r\nbody\r\n");
  ASSERT_TRUE(zrreceipt::Note(refused, "a@remote.test", {"bob@localdomain"}));
  zrreceipt::Drop(refused);
  EXPECT_FALSE(Exists(zrreceipt::NotePath(refused)));
  EXPECT_EQ(Queued().size(), 2u);
}

TEST(ZRReturnReceipt, AReceiptNamesTheRecipient) {
  Install();
  Put(Folder("Template/returnreceipt.template"), "Subject: Receipt: <subject/>\r\n\r\nFOR <rcpt/>: <error/>\r\n");
  std::string message = Put(Folder("Mails/bob/3.in"), "From: a@remote.test\r\nSubject: hello\r\n\r\nbody\r\n");
  ASSERT_TRUE(zrreceipt::Send(message, "a@remote.test", "bob@localdomain", "Delivered"));
  std::vector<std::string> queued;
  for (const std::string& name : Names(Folder("Received")))
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0) queued.push_back(name);
  ASSERT_EQ(queued.size(), 1u);
  std::string text = zr::test::ReadFile(Folder("Received/" + queued[0]));
  EXPECT_NE(text.find("Subject: Receipt: hello"), std::string::npos) << text;
  EXPECT_NE(text.find("FOR bob@localdomain: Delivered"), std::string::npos) << text;
  std::string rcpt = zr::test::ReadFile(Folder("Received/" + queued[0].substr(0, queued[0].size() - 3) + ".rcpt"));
  EXPECT_NE(rcpt.find(">a@remote.test"), std::string::npos) << rcpt;
  // A receipt asks for no receipt of its own.
  EXPECT_EQ(rcpt.find('^'), std::string::npos) << rcpt;
}

}  // namespace
