// The one form of a table key: what Form keeps, what Check refuses, which
// spellings Same takes for one key, and how a refusal names the key.
#include <gtest/gtest.h>

#include <string>

#include "ZRTableKey.h"

using Fault = ZRTableKey::Fault;

TEST(ZRTableKey, FormCheckAndSameReadAKeyAsTheServicesDo) {
  const std::string longest(ZRTableKey::kLimit, 'x');
  const struct {
    std::string text;
    const char* form;
    Fault fault;
  } cases[] = {
      {"alice", "alice", Fault::kNone},
      {"  alice ", "alice", Fault::kNone},
      {"\talice\t ", "alice", Fault::kNone},
      {"Mary Ann", "Mary Ann", Fault::kNone},          // a blank inside stays
      {"caf\xC3\xA9", "caf\xC3\xA9", Fault::kNone},    // UTF-8 is text
      {"", "", Fault::kEmpty},
      {" \t ", "", Fault::kEmpty},
      {"al\x01ice", "al\x01ice", Fault::kControl},
      {"al\tice", "al\tice", Fault::kControl},          // a tab inside is no blank around it
      {"alice\r\n", "alice\r\n", Fault::kControl},
      {"del\x7F", "del\x7F", Fault::kControl},
      {longest, longest.c_str(), Fault::kNone},
      {" " + longest + " ", longest.c_str(), Fault::kNone},  // counted without the blanks
      {longest + "x", nullptr, Fault::kTooLong},
  };
  for (const auto& c : cases) {
    if (c.form) {
      EXPECT_EQ(ZRTableKey::Form(c.text), c.form) << c.text;
    }
    EXPECT_EQ(ZRTableKey::Check(c.text), c.fault) << c.text;
  }
  EXPECT_TRUE(ZRTableKey::Same(" Alice\t", "aLICE"));
  EXPECT_FALSE(ZRTableKey::Same("alice", "alice2"));
  EXPECT_FALSE(ZRTableKey::Same("ali ce", "alice"));
}

TEST(ZRTableKey, ARefusalNamesTheKeyInPrintableCharacters) {
  EXPECT_EQ(ZRTableKey::Refusal("alice", Fault::kTaken), "Key 'alice' Already Exists");
  EXPECT_EQ(ZRTableKey::Refusal("", Fault::kEmpty), "Key '' Is Empty");
  EXPECT_EQ(ZRTableKey::Refusal("al\x01ice\n", Fault::kControl), "Key 'al\\x01ice\\x0A' Holds a Control Character");
  EXPECT_EQ(ZRTableKey::Refusal(std::string(300, 'y'), Fault::kTooLong),
            "Key '" + std::string(64, 'y') + "...' Is Longer Than 255 Characters");
  EXPECT_EQ(ZRTableKey::Refusal("alice", Fault::kNone), "");
}
