// A reply's addresses (the angle-addr of the RFC 5322 grammar), subject
// ("Re: " once) and thread fields (only message ids, the oldest dropped
// first when they grow too long).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ZRHttpWebMailReply, AReplyGoesToReplyToElseToEveryFromMailbox) {
  const struct {
    const char* header;
    const char* to;
  } table[] = {
      {"From: Alice <sender@example.org>\r\nReply-To: list@example.org\r\n", "list@example.org"},
      {"From: a@example.org, b@example.org\r\n", "a@example.org, b@example.org"},
      {"From: a@example.org\r\nReply-To: \"Doe, John\" <john@example.org>, \"Roe, Jane\" <jane@example.org>\r\n",
       "john@example.org, jane@example.org"},
      {"From: a@example.org\r\nReply-To: Team: x@example.org, \"Y, Z\" <y@example.org>;, w@example.org\r\n",
       "x@example.org, y@example.org, w@example.org"},
      {"From: a@example.org\r\nReply-To: =?utf-8?q?L=C3=A9a=2C_Dupont?= <lea@example.org>\r\n", "lea@example.org"},
      {"From: =?iso-8859-1?q?Ren=E9?= <rene@example.org>, \"x@evil.test\" <b@example.org>\r\n",
       "rene@example.org, b@example.org"},
      // An empty group or an empty field asks nothing: From answers.
      {"From: a@example.org\r\nReply-To: undisclosed-recipients:;\r\n", "a@example.org"},
      {"From: A@example.org, a@EXAMPLE.org\r\nReply-To:\r\n", "A@example.org"},
      {"Reply-To: (nobody)\r\n", ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.header);
    std::string message = std::string("To: me@here.test\r\n") + row.header + "Subject: s\r\n\r\nReply-To: body@x.test\r\n";
    EXPECT_EQ(ZRHttpWebMailReply::Recipients(message), row.to);
  }
  // An address too long for any SMTP path is left out; the list stays
  // within its bound, whole addresses only.
  std::string huge = "From: " + std::string(300, 'l') + "@example.org, ok@example.org\r\n\r\n";
  EXPECT_EQ(ZRHttpWebMailReply::Recipients(huge), "ok@example.org");
  std::string many = "From: ";
  for (int i = 0; i < 400; ++i) many += (i ? ", user" : "user") + std::to_string(i) + "@example.org";
  std::string list = ZRHttpWebMailReply::Recipients(many + "\r\n\r\n");
  EXPECT_LE(list.size(), ZRHttpWebMailReply::kMaxRecipients);
  EXPECT_EQ(list.rfind("user0@example.org, user1@example.org", 0), 0u);
  EXPECT_EQ(list.substr(list.size() - 12), "@example.org");
}

TEST(ZRHttpWebMailReply, AReplyComesFromTheOwnAddressItWasSentTo) {
  const std::vector<std::string> own = {"me@here.test", "alias@here.test"};
  EXPECT_EQ(ZRHttpWebMailReply::Sender("From: a@x.test\r\nTo: ALIAS@here.test\r\n\r\n", own), "alias@here.test");
  EXPECT_EQ(ZRHttpWebMailReply::Sender("From: a@x.test\r\nTo: l@x.test\r\nCc: alias@here.test\r\n\r\n", own),
            "alias@here.test");
  // Sent to a list, or with no To at all: the first own address, never one
  // of the message's.
  EXPECT_EQ(ZRHttpWebMailReply::Sender("From: a@x.test\r\nReply-To: r@x.test\r\n\r\n", own), "me@here.test");
  EXPECT_EQ(ZRHttpWebMailReply::Sender("From: a@x.test\r\n\r\n", {}), "");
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
