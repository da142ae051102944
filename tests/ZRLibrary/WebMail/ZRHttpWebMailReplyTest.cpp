// A reply's subject ("Re: " once) and thread fields (only message ids,
// the oldest dropped first when they grow too long).
#include <gtest/gtest.h>

#include <string>

#include "ZRHttpWebMailReply.h"

namespace {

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
