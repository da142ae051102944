// What an upstream's answer to a posted article means to the post and to
// its poster: taken, refused for good (a duplicate or another refusal, the
// text passed on) or worth another try.
#include <gtest/gtest.h>

#include <string>

#include "ZRNntpClient.h"

namespace {

TEST(ZRNntpClient, AnUpstreamsAnswerToAPostIsReadOnce) {
  struct Case {
    const char* reply;
    ZRNntpPosted posted;
    bool duplicate;
    const char* passedOn;  // after "441 "
  };
  const Case cases[] = {
      {"240 Article received <a@b>", ZRNntpPosted::kTaken, false, nullptr},
      {"441 435 Duplicate", ZRNntpPosted::kRefused, true, "435 Duplicate"},
      {"435 Duplicate", ZRNntpPosted::kRefused, true, "435 Duplicate"},
      {"441 437 Rejected: too many groups", ZRNntpPosted::kRefused, false, "437 Rejected: too many groups"},
      {"437 Rejected", ZRNntpPosted::kRefused, false, "437 Rejected"},
      {"441 437 Duplicate article", ZRNntpPosted::kRefused, false, "437 Duplicate article"},
      {"441 Duplicate message-ID", ZRNntpPosted::kRefused, true, "Duplicate message-ID"},
      {"441 Can't parse Message-ID header field body", ZRNntpPosted::kRefused, false,
       "Can't parse Message-ID header field body"},
      {"441", ZRNntpPosted::kRefused, false, "Posting Failed"},
      {"440 Posting not permitted", ZRNntpPosted::kRefused, false, "440 Posting not permitted"},
      {"441 436 Can't write history", ZRNntpPosted::kFailed, false, "436 Can't write history"},
      {"441 4350 odd", ZRNntpPosted::kRefused, false, "4350 odd"},
      {"400 Service going away", ZRNntpPosted::kFailed, false, nullptr},
      {"403 Internal fault", ZRNntpPosted::kFailed, false, nullptr},
      {"436 Try again later", ZRNntpPosted::kFailed, false, nullptr},
      {"480 Authentication required", ZRNntpPosted::kFailed, false, nullptr},
      {"502 No permission", ZRNntpPosted::kRefused, false, "502 No permission"},
      {"500 What?", ZRNntpPosted::kRefused, false, "500 What?"},
      {"503 Not supported", ZRNntpPosted::kRefused, false, "503 Not supported"},
      {"411 No such newsgroup", ZRNntpPosted::kRefused, false, "411 No such newsgroup"},
      {"412 No newsgroup selected", ZRNntpPosted::kFailed, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ZRNntpPostedBy(c.reply), c.posted);
    EXPECT_EQ(ZRNntpRefusedAsDuplicate(c.reply), c.duplicate);
    if (c.passedOn) {
      EXPECT_EQ(ZRNntpRefusalText(c.reply), c.passedOn);
    }
  }
  // What the poster hears is one line of visible text, bounded.
  EXPECT_EQ(ZRNntpRefusalText(std::string("441 437 a\0b\tc", 13)), "437 a?b?c");
  EXPECT_EQ(ZRNntpRefusalText("441 " + std::string(1000, 'x')).size(), 400u);
}

}  // namespace
