// A reply's addresses (the angle-addr of the RFC 5322 grammar), subject
// ("Re: " once) and thread fields (only message ids, the oldest dropped
// first when they grow too long).
#include <gtest/gtest.h>

#include <string>

#include "ZRHttpWebMailReply.h"

namespace {

TEST(ZRHttpWebMailReply, TheAddressIsTheAngleAddrNeverOneInsideANameCommentOrGroupName) {
  const struct {
    const char* field;
    const char* address;
  } table[] = {
      {"\"Jane Doe <jane@old.test>\" <jane@new.test>", "jane@new.test"},
      {"jane@new.test (Jane <jane@old.test>)", "jane@new.test"},
      {"(write to <jane@old.test>) Jane Doe <jane@new.test>", "jane@new.test"},
      {"Jane \"<jane@old.test>\" Doe <jane@new.test> (not <jane@old2.test>)", "jane@new.test"},
      {"\"Friends <x@old.test>\": \"J <jane@old.test>\" <jane@new.test>, bob@new.test;", "jane@new.test"},
      {"Empty:; Jane <jane@new.test>", "jane@new.test"},
      {"\"quoted local\"@new.test", "\"quoted local\"@new.test"},
      {"=?utf-8?q?Jane_D=3Coe?= <jane@new.test>", "jane@new.test"},
      {"undisclosed-recipients:;", ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.field);
    std::string message = std::string("To: me@here.test\r\nFrom: ") + row.field + "\r\nSubject: s\r\n\r\nFrom: body@x.test\r\n";
    EXPECT_EQ(ZRHttpWebMailReply::Address(message, "From"), row.address);
    EXPECT_EQ(ZRHttpWebMailReply::Address(message, "to"), "me@here.test");
  }
  // A folded field is one field; none at all gives nothing.
  EXPECT_EQ(ZRHttpWebMailReply::Address("From: \"Jane\r\n <jane@old.test>\"\r\n <jane@new.test>\r\n\r\n", "From"),
            "jane@new.test");
  EXPECT_EQ(ZRHttpWebMailReply::Address("Subject: x\r\n\r\nFrom: a@b.test\r\n", "From"), "");
}

TEST(ZRHttpWebMailReply, SubjectGetsReOnce) {
  struct Case {
    const char* subject;
    const char* reply;
  } cases[] = {
      {"Lunch", "Re: Lunch"}, {"  Lunch \t", "Re: Lunch"}, {"Re: Lunch", "Re: Lunch"}, {"RE:Lunch", "RE:Lunch"},
      {"", "Re: "},           {"Regards", "Re: Regards"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRHttpWebMailReply::Subject(c.subject), c.reply) << c.subject;
  EXPECT_EQ(ZRHttpWebMailReply::DecodedHeader(" =?utf-8?B?Q2Fmw6k=?= "), "Caf\xc3\xa9");
}

TEST(ZRHttpWebMailReply, ThreadFieldsTakeOnlyMessageIds) {
  auto thread = ZRHttpWebMailReply::ThreadOf("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\n\r\nbody\r\n");
  EXPECT_EQ(thread.inReplyTo, "<b@x>");
  EXPECT_EQ(thread.references, "<a@x> <b@x>");
  thread = ZRHttpWebMailReply::ThreadOf("Message-ID: <c@x> (c)\r\nReferences: junk <a@x>\r\n\tBcc: <b@x>\r\n\r\n");
  EXPECT_EQ(thread.references, "<a@x> <b@x> <c@x>");
  EXPECT_EQ(ZRHttpWebMailReply::ThreadOf("Subject: no id\r\n\r\n").references, "");

  std::string many = "Message-ID: <last@x>\r\nReferences:";
  for (int i = 0; i < 500; ++i) many += " <id" + std::to_string(i) + "@example.test>";
  thread = ZRHttpWebMailReply::ThreadOf(many + "\r\n\r\n");
  EXPECT_LE(thread.references.size(), ZRHttpWebMailReply::kMaxReferences);
  EXPECT_EQ(thread.references.rfind("<id0@example.test> ", 0), 0u) << "the first stays";
  EXPECT_EQ(thread.references.substr(thread.references.size() - 8), "<last@x>");
  EXPECT_NE(thread.references.find("<id499@example.test>"), std::string::npos) << "the newest stay";
}

}  // namespace
