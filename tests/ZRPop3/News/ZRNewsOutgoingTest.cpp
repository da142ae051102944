// The queue of posts waiting for their upstream: the entry's grammar,
// entries seen whole, in the order they came, only once committed, and the
// Message-IDs pending upstream (waiting, or sent and not back).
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
                                      "From: a@b\r\nNewsgroups: up.group\r\n\r\n..dot\r\n.\r\n", ""};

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
  // The Message-ID rides along when it is known.
  ZRNewsOutgoing::Entry named = kEntry;
  named.messageId = "<id@b>";
  text = ZRNewsOutgoing::Format(named);
  EXPECT_EQ(text, "Host: news.example.test\r\nPort: 119\r\nGroup: up.group\r\nId: <id@b>\r\n\r\n" + kEntry.wire);
  ASSERT_TRUE(ZRNewsOutgoing::Parse(text, &read));
  EXPECT_EQ(read.messageId, "<id@b>");
  EXPECT_EQ(read.wire, kEntry.wire);
  EXPECT_FALSE(ZRNewsOutgoing::Parse("Host: h\r\nPort: 119\r\nGroup: g\r\nId: <a b>\r\n\r\n.\r\n", &read));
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
  ASSERT_EQ(outgoing.Commit(second), ZRNewsOutgoing::Committed::kCommitted);
  std::string committed;
  ASSERT_EQ(outgoing.Commit(first, &committed), ZRNewsOutgoing::Committed::kCommitted);
  EXPECT_EQ(outgoing.Commit(first), ZRNewsOutgoing::Committed::kNotCommitted) << "committed once";
  std::vector<std::string> waiting = outgoing.Waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_LT(waiting[0], waiting[1]);
  EXPECT_EQ(waiting[0], outgoing.Folder() + "/" + first.substr(first.rfind('/') + 2));
  EXPECT_EQ(committed, waiting[0]);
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

TEST(ZRNewsOutgoing, AMessageIdIsPendingWhileItWaitsOrWentUpstreamAndIsNotBack) {
  std::string root = zr::test::Home() + "/pending";
  ZRNewsOutgoing outgoing(root, "");
  ZRNewsOutgoing::Entry named = kEntry;
  named.messageId = "<waits@b>";
  // An entry written before the Id field was kept names its article's.
  ZRNewsOutgoing::Entry older = kEntry;
  older.wire = "From: a@b\r\nMessage-ID: <older@b>\r\n\r\nMessage-ID: <body@b>\r\n.\r\n";
  std::string temporary;
  ASSERT_TRUE(outgoing.Prepare(named, &temporary));
  EXPECT_FALSE(outgoing.Holds("<waits@b>")) << "a prepared entry is not pending";
  ASSERT_EQ(outgoing.Commit(temporary), ZRNewsOutgoing::Committed::kCommitted);
  ASSERT_TRUE(outgoing.Prepare(older, &temporary));
  ASSERT_EQ(outgoing.Commit(temporary), ZRNewsOutgoing::Committed::kCommitted);
  ASSERT_TRUE(outgoing.RecordSent("<sent@b>"));
  ASSERT_TRUE(outgoing.RecordSent("<old@b>"));
  EXPECT_FALSE(outgoing.RecordSent("<bad id@b>"));
  struct Case {
    const char* id;
    bool pending;
  } cases[] = {{"<waits@b>", true}, {"<older@b>", true}, {"<sent@b>", true}, {"<old@b>", true},
               {"<WAITS@b>", false}, {"<body@b>", false}, {"<none@b>", false}};
  for (const Case& c : cases) EXPECT_EQ(outgoing.Holds(c.id), c.pending) << c.id;
  // A record goes once its article is back, or once it is old.
  std::vector<std::string> records;
  zr::sys::ForEachName(outgoing.Folder(), "*.sent", [&](const char* name, uint32_t) {
    records.push_back(outgoing.Folder() + "/" + name);
  });
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& path : records) {
    if (zr::test::ReadFile(path).find("<old@b>") != std::string::npos) {
      ASSERT_TRUE(zr::sys::SetFileWriteTime(path.c_str(), zr::sys::Now() - ZRNewsOutgoing::kSentSeconds - 1));
    }
  }
  EXPECT_EQ(outgoing.ForgetSent([](const std::string&) { return false; }), 1);
  EXPECT_FALSE(outgoing.Holds("<old@b>"));
  EXPECT_TRUE(outgoing.Holds("<sent@b>"));
  EXPECT_EQ(outgoing.ForgetSent([](const std::string& id) { return id == "<sent@b>"; }), 1);
  EXPECT_FALSE(outgoing.Holds("<sent@b>"));
  EXPECT_TRUE(outgoing.Holds("<waits@b>")) << "entries are not records";
}

}  // namespace
