// The queue of posts waiting for their upstream: the entry's grammar, and
// entries seen whole, in the order they came, only once committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRDirList.h"
#include "ZRNewsOutgoing.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRTextFile.h"

namespace {

const ZRNewsOutgoing::Entry kEntry = {"news.example.test", 119, "up.group",
                                      "From: a@b\r\nNewsgroups: up.group\r\n\r\n..dot\r\n.\r\n"};

TEST(ZRNewsOutgoing, AnEntryReadsBackAndABrokenOneIsNone) {
  std::string text = ZRNewsOutgoing::Format(kEntry);
  EXPECT_EQ(text, "Host: news.example.test\r\nPort: 119\r\nGroup: up.group\r\n\r\n" + kEntry.wire);
  ZRNewsOutgoing::Entry read;
  ASSERT_TRUE(ZRNewsOutgoing::Parse(text, &read));
  EXPECT_EQ(read.host, kEntry.host);
  EXPECT_EQ(read.port, 119);
  EXPECT_EQ(read.group, kEntry.group);
  EXPECT_EQ(read.wire, kEntry.wire);
  const char* broken[] = {
      "",
      "Host: h\r\nPort: 119\r\nGroup: g\r\n\r\nFrom: a\r\n",            // cut before its end
      "Host: h\r\nPort: 119\r\nGroup: g\r\n.\r\n",                     // no empty line
      "Host: h\r\nPort: 0\r\nGroup: g\r\n\r\n.\r\n",
      "Host: h\r\nPort: 70000\r\nGroup: g\r\n\r\n.\r\n",
      "Host: h\r\nPort: 1x\r\nGroup: g\r\n\r\n.\r\n",
      "Host: h h\r\nPort: 119\r\nGroup: g\r\n\r\n.\r\n",
      "Host: \r\nPort: 119\r\nGroup: g\r\n\r\n.\r\n",
      "Port: 119\r\nHost: h\r\nGroup: g\r\n\r\n.\r\n",
  };
  for (const char* text : broken) EXPECT_FALSE(ZRNewsOutgoing::Parse(text, &read)) << text;
}

TEST(ZRNewsOutgoing, OnlyCommittedEntriesWaitInTheOrderTheyCame) {
  std::string root = zr::test::Home() + "/news";
  ZRNewsOutgoing outgoing(root, "");
  EXPECT_TRUE(outgoing.Waiting().empty());
  std::string first, second, dropped;
  ASSERT_TRUE(outgoing.Prepare(kEntry, &first));
  ASSERT_TRUE(outgoing.Prepare(kEntry, &dropped));
  ASSERT_TRUE(outgoing.Prepare(kEntry, &second));
  EXPECT_TRUE(outgoing.Waiting().empty()) << "prepared entries are not in view";
  // A prepared entry a killed program left: removed once it is old.
  EXPECT_EQ(outgoing.RemoveAbandoned(), 0);
  ASSERT_TRUE(zr::sys::SetFileWriteTime(dropped.c_str(), zr::sys::Now() - ZRNewsOutgoing::kAbandonedSeconds - 1));
  EXPECT_EQ(outgoing.RemoveAbandoned(), 1);
  ASSERT_TRUE(outgoing.Commit(second));
  ASSERT_TRUE(outgoing.Commit(first));
  std::vector<std::string> waiting = outgoing.Waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_LT(waiting[0], waiting[1]);
  EXPECT_EQ(waiting[0], outgoing.Folder() + "/" + first.substr(first.rfind('/') + 2));
  ZRNewsOutgoing::Entry read;
  ASSERT_TRUE(ZRNewsOutgoing::Read(waiting[0], &read));
  EXPECT_EQ(read.wire, kEntry.wire);
  ASSERT_TRUE(ZRNewsOutgoing::Remove(waiting[0]));
  EXPECT_EQ(outgoing.Waiting(), std::vector<std::string>{waiting[1]});
  std::vector<std::string> left;
  zr::sys::ForEachName(outgoing.Folder(), "*", [&](const char* name, uint32_t) {
    if (std::string(name) != "." && std::string(name) != "..") left.emplace_back(name);
  });
  EXPECT_EQ(left.size(), 1u) << "nothing of the discarded entry stays";
}

}  // namespace
