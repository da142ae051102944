// The retired receipt field leaves the header in every spelling, with its
// continuation lines, and nothing else goes: other fields, the body (where
// the same text is only text) and the line ends stay as they were; a text
// fed in chunks of any size comes out as the whole text does.
#include <gtest/gtest.h>

#include <string>

#include "ZRReceiptField.h"

namespace {

TEST(ZRReceiptField, EverySpellingBeginsTheField) {
  struct Case {
    const char* line;
    bool field;
  } cases[] = {
      {"X-Ova-Smtp-Receipt: a@b.test", true},
      {"x-ova-smtp-receipt:a@b.test", true},
      {"X-OVA-SMTP-RECEIPT : a@b.test", true},
      {"X-Ova-Smtp-Receipt\t\t: a@b.test", true},
      {"X-Ova-Smtp-Receipt:", true},
      {"X-Ova-Smtp-Receipt-To: a@b.test", false},
      {"X-Ova-Smtp-Receipts: a@b.test", false},
      {"X-Ova-Smtp-Receipt a@b.test", false},
      {"Return-Receipt-To: a@b.test", false},
      {" X-Ova-Smtp-Receipt: a@b.test", false},  // a continuation of another field
      {"X-Ova-Smtp-Receip", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRReceiptField::Begins(c.line), c.field) << c.line;
}

TEST(ZRReceiptField, TheFieldAndItsFoldedLinesLeaveTheHeaderOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"From: a@b.test\r\nX-Ova-Smtp-Receipt: v@x.test\r\nSubject: s\r\n\r\nbody\r\n",
       "From: a@b.test\r\nSubject: s\r\n\r\nbody\r\n"},
      // Folded over two more lines, in another spelling, with LF line ends.
      {"From: a@b.test\nx-ova-smtp-receipt :\n v@x.test,\n\tw@x.test\nSubject: s\n\nbody\n",
       "From: a@b.test\nSubject: s\n\nbody\n"},
      // A folded line of another field stays; the field at the very end of a
      // text without a body goes.
      {"To: a@b.test,\r\n c@d.test\r\nX-Ova-Smtp-Receipt: v@x.test", "To: a@b.test,\r\n c@d.test\r\n"},
      // In the body it is text.
      {"Subject: s\r\n\r\nX-Ova-Smtp-Receipt: v@x.test\r\n", "Subject: s\r\n\r\nX-Ova-Smtp-Receipt: v@x.test\r\n"},
      {"Subject: s\r\n\r\n", "Subject: s\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Fed whole, and in chunks of every size, the same comes out.
    for (size_t chunk = c.in.size() + 1; chunk >= 1; --chunk) {
      ZRReceiptField filter;
      std::string out;
      for (size_t at = 0; at < c.in.size(); at += chunk) filter.Feed(std::string_view(c.in).substr(at, chunk), out);
      filter.End(out);
      EXPECT_EQ(out, c.out) << c.in << " in chunks of " << chunk;
      EXPECT_EQ(filter.Dropped(), c.in != c.out) << c.in << " in chunks of " << chunk;
    }
  }
}

TEST(ZRReceiptField, PiecesOfALongLineFollowTheirLine) {
  ZRReceiptField filter;
  EXPECT_TRUE(filter.Keep("Subject: a long", true));
  EXPECT_TRUE(filter.Keep(" rest", false));
  EXPECT_FALSE(filter.Keep("X-Ova-Smtp-Receipt: v@", true));
  EXPECT_FALSE(filter.Keep("x.test", false));
  EXPECT_FALSE(filter.Keep("\tw@x.test", true));
  EXPECT_TRUE(filter.Keep("To: a@b.test", true));
}

}  // namespace
