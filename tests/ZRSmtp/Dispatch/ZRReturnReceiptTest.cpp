// The receipt request a stored message carries: the field the session
// writes holds one bare address or nothing, is read from the header only,
// and a receipt names the recipient it reports.
#include <gtest/gtest.h>

#include "ZRDeliveryTestSupport.h"
#include "ZRReturnReceipt.h"

using namespace zrdelivery_test;

namespace {

TEST(ZRReturnReceipt, TheFieldHoldsOneBareAddress) {
  struct Case {
    const char* asked;
    const char* field;
  } cases[] = {
      {"alice@local.test", "X-Ova-Smtp-Receipt: alice@local.test"},
      {"Alice <alice@local.test>", "X-Ova-Smtp-Receipt: alice@local.test"},
      {"  <alice@local.test>  ", "X-Ova-Smtp-Receipt: alice@local.test"},
      {"alice@local.test, bob@local.test", ""},
      {"alice", ""},
      {"", ""},
      {"<a@b\r\nBcc: x@y>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrreceipt::FieldLine(c.asked), c.field) << c.asked;
    if (*c.field) {
      EXPECT_EQ(zrreceipt::AddressOf(c.field), "alice@local.test");
    }
  }
  EXPECT_TRUE(zrreceipt::IsField("x-ova-smtp-receipt: nonsense"));
  EXPECT_EQ(zrreceipt::AddressOf("x-ova-smtp-receipt: nonsense"), "");
  EXPECT_FALSE(zrreceipt::IsField("X-Ova-Smtp-Receipt-To: a@b.test"));
  EXPECT_FALSE(zrreceipt::IsField("Return-Receipt-To: a@b.test"));
}

TEST(ZRReturnReceipt, OnlyTheHeaderAsks) {
  Install();
  std::string asked = Put(Folder("Mails/bob/1.in"), "From: a@remote.test\r\nX-Ova-Smtp-Receipt: a@remote.test\r\n"
                                                    "Subject: s\r\n\r\nbody\r\n");
  std::string body = Put(Folder("Mails/bob/2.in"), "From: a@remote.test\r\nSubject: s\r\n\r\n"
                                                   "X-Ova-Smtp-Receipt: a@remote.test\r\n");
  EXPECT_EQ(zrreceipt::Requested(asked), "a@remote.test");
  EXPECT_EQ(zrreceipt::Requested(body), "");
  EXPECT_EQ(zrreceipt::Requested(Folder("Mails/bob/missing.in")), "");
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
}

}  // namespace
