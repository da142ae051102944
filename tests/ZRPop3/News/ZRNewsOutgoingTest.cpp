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

// Exercises the queue of outgoing posts on a real folder: an entry is prepared under a temporary
// name, committed into view, and leaves by being removed or turned into a sent record, while an
// index file answers which Message-IDs are pending. The tests that touch the disk use a root
// folder of their own below the test home, so their exact counts of entries and records hold. They
// build on this one entry, whose wire text is already dot-stuffed and closed by the lone dot, and
// whose empty Message-ID makes Format leave out the Id line.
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
  // Fields are read in a fixed order, so Port before Host fails even though both are there. Ports
  // 0 and 70000 lie on either side of what a TCP port can be, and a host may be neither empty nor
  // hold a blank.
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
  // The Id line comes after Group and before the empty line, so entries with and without it differ
  // in just that line and both parse.
  named.messageId = "<id@b>";
  text = ZRNewsOutgoing::Format(named);
  EXPECT_EQ(text, "Host: news.example.test\r\nPort: 119\r\nGroup: up.group\r\nId: <id@b>\r\n\r\n" + kEntry.wire);
  ASSERT_TRUE(ZRNewsOutgoing::Parse(text, &read));
  EXPECT_EQ(read.messageId, "<id@b>");
  EXPECT_EQ(read.wire, kEntry.wire);
  // The wire part here is only the lone dot, which is enough for an entry, so the blank inside the
  // id is what makes Parse refuse it.
  EXPECT_FALSE(ZRNewsOutgoing::Parse("Host: h\r\nPort: 119\r\nGroup: g\r\nId: <a b>\r\n\r\n.\r\n", &read));
}

TEST(ZRNewsOutgoing, OnlyCommittedEntriesWaitInTheOrderTheyCame) {
  std::string root = zr::test::Home() + "/news";
  ZRNewsOutgoing outgoing(root, "");
  // Nothing has been prepared under this root yet; Waiting answers with an empty list.
  EXPECT_TRUE(outgoing.Waiting().empty());
  std::string first, second, dropped;
  ASSERT_TRUE(outgoing.Prepare(kEntry, &first));
  ASSERT_TRUE(outgoing.Prepare(kEntry, &dropped));
  ASSERT_TRUE(outgoing.Prepare(kEntry, &second));
  EXPECT_TRUE(outgoing.Waiting().empty()) << "prepared entries are not in view";
  // A prepared entry a killed program left: removed once it is old.
  EXPECT_EQ(outgoing.RemoveAbandoned(), 0);
  // Sets only this file's write time one second past the age limit. The other two stay fresh, so
  // the next call removes exactly one and both can still be committed.
  ASSERT_TRUE(zr::sys::SetFileWriteTime(dropped.c_str(), zr::sys::Now() - ZRNewsOutgoing::kAbandonedSeconds - 1));
  EXPECT_EQ(outgoing.RemoveAbandoned(), 1);
  // Committed in the reverse of the order they were prepared in, so that the checks below can tell
  // which of the two orders Waiting follows.
  ASSERT_EQ(outgoing.Commit(second), ZRNewsOutgoing::Committed::kCommitted);
  std::string committed;
  ASSERT_EQ(outgoing.Commit(first, &committed), ZRNewsOutgoing::Committed::kCommitted);
  EXPECT_EQ(outgoing.Commit(first), ZRNewsOutgoing::Committed::kNotCommitted) << "committed once";
  std::vector<std::string> waiting = outgoing.Waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_LT(waiting[0], waiting[1]);
  // The committed name is the temporary's without its first character: rfind finds the slash, and
  // + 2 skips the slash and that character. The place in the queue is therefore fixed by Prepare,
  // and first stays ahead although second was committed before it.
  EXPECT_EQ(waiting[0], outgoing.Folder() + "/" + first.substr(first.rfind('/') + 2));
  EXPECT_EQ(committed, waiting[0]);
  ZRNewsOutgoing::Entry read;
  ASSERT_TRUE(ZRNewsOutgoing::Read(waiting[0], &read));
  EXPECT_EQ(read.wire, kEntry.wire);
  ASSERT_TRUE(ZRNewsOutgoing::Remove(waiting[0]));
  EXPECT_EQ(outgoing.Waiting(), std::vector<std::string>{waiting[1]});
  std::vector<std::string> left;
  // Looks at all names, not only those Waiting lists, so a leftover temporary would be counted
  // too. Of three prepared entries one was abandoned and one removed, which leaves one file.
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
  // The messageId field stays empty here, so the id must come from the article's header. The
  // second Message-ID line stands after the empty line and is body text, which is why <body@b> is
  // not pending below.
  older.wire = "From: a@b\r\nMessage-ID: <older@b>\r\n\r\nMessage-ID: <body@b>\r\n.\r\n";
  std::string temporary;
  ASSERT_TRUE(outgoing.Prepare(named, &temporary));
  EXPECT_FALSE(outgoing.Holds("<waits@b>")) << "a prepared entry is not pending";
  ASSERT_EQ(outgoing.Commit(temporary), ZRNewsOutgoing::Committed::kCommitted);
  ASSERT_TRUE(outgoing.Prepare(older, &temporary));
  ASSERT_EQ(outgoing.Commit(temporary), ZRNewsOutgoing::Committed::kCommitted);
  ASSERT_TRUE(outgoing.RecordSent("<sent@b>"));
  ASSERT_TRUE(outgoing.RecordSent("<old@b>"));
  // An id with a blank is refused and leaves no file, as the count of two records further down
  // confirms.
  EXPECT_FALSE(outgoing.RecordSent("<bad id@b>"));
  struct Case {
    const char* id;
    bool pending;
  } cases[] = {{"<waits@b>", true}, {"<older@b>", true}, {"<sent@b>", true}, {"<old@b>", true},
               {"<WAITS@b>", false}, {"<body@b>", false}, {"<none@b>", false}};
  // Ids are compared with their case: <WAITS@b> is not the waiting <waits@b>.
  for (const Case& c : cases) EXPECT_EQ(outgoing.Holds(c.id), c.pending) << c.id;
  // A record goes once its article is back, or once it is old.
  std::vector<std::string> records;
  zr::sys::ForEachName(outgoing.Folder(), "*.sent", [&](const char* name, uint32_t) {
    records.push_back(outgoing.Folder() + "/" + name);
  });
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& path : records) {
    // The record is picked by what it holds, so the test does not depend on how record files are
    // named.
    if (zr::test::ReadFile(path).find("<old@b>") != std::string::npos) {
      ASSERT_TRUE(zr::sys::SetFileWriteTime(path.c_str(), zr::sys::Now() - ZRNewsOutgoing::kSentSeconds - 1));
    }
  }
  // The callback tells whether an article is back. Here it denies that for all ids, so age alone
  // decides and only the backdated record goes.
  EXPECT_EQ(outgoing.ForgetSent([](const std::string&) { return false; }), 1);
  EXPECT_FALSE(outgoing.Holds("<old@b>"));
  EXPECT_TRUE(outgoing.Holds("<sent@b>"));
  EXPECT_EQ(outgoing.ForgetSent([](const std::string& id) { return id == "<sent@b>"; }), 1);
  EXPECT_FALSE(outgoing.Holds("<sent@b>"));
  EXPECT_TRUE(outgoing.Holds("<waits@b>")) << "entries are not records";
}

TEST(ZRNewsOutgoing, APostIsAdmittedOnceAndItsIdFoundThroughTheIndex) {
  std::string root = zr::test::Home() + "/admitted";
  ZRNewsOutgoing outgoing(root, "");
  ZRNewsOutgoing::Entry entry = kEntry;
  entry.messageId = "<one@b>";
  // Takes entry by reference, so a messageId set later applies to the next call. The check inside
  // is EXPECT because ASSERT returns without a value, which does not compile in a lambda that
  // returns one.
  auto prepare = [&](int count) {
    std::vector<std::string> temporaries(static_cast<size_t>(count), std::string());
    for (std::string& t : temporaries) EXPECT_TRUE(outgoing.Prepare(entry, &t));
    return temporaries;
  };
  // Two upstreams' forwards of one post: in view together, the id held.
  std::vector<std::string> paths;
  // Both temporaries go in with one call, since committing them one after the other would have the
  // second refused for the id the first holds. The empty callback means no store is asked.
  ASSERT_EQ(outgoing.CommitPost(prepare(2), "<one@b>", {}, &paths), ZRNewsOutgoing::Committed::kCommitted);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(outgoing.Waiting(), paths);
  EXPECT_TRUE(outgoing.Holds("<one@b>"));
  // A second post of the id, or one the store holds, commits nothing.
  std::vector<std::string> none;
  EXPECT_EQ(outgoing.CommitPost(prepare(1), "<one@b>", {}, &none), ZRNewsOutgoing::Committed::kHeld);
  entry.messageId = "<stored@b>";
  // The queue does not hold this id itself; only the callback, standing for the article store,
  // makes it held.
  EXPECT_EQ(outgoing.CommitPost(prepare(1), "<stored@b>", [](const std::string& id) { return id == "<stored@b>"; },
                                &none),
            ZRNewsOutgoing::Committed::kHeld);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(outgoing.Waiting(), paths) << "nothing of a refused post stays";
  // Taken by one upstream: its entry becomes the sent record, the id
  // stays held; the other's entry taken back, still held by the record.
  ASSERT_TRUE(outgoing.MarkSent(paths[0]));
  ASSERT_TRUE(ZRNewsOutgoing::Remove(paths[1]));
  EXPECT_TRUE(outgoing.Waiting().empty());
  EXPECT_TRUE(outgoing.Holds("<one@b>"));
  // With both entries gone the sent record is the last thing that holds the id, so dropping it
  // frees the id.
  EXPECT_EQ(outgoing.ForgetSent([](const std::string& id) { return id == "<one@b>"; }), 1);
  EXPECT_FALSE(outgoing.Holds("<one@b>"));
  // The index is rebuilt from the queue when it is gone (or at start),
  // also for an entry a program of before the index left.
  entry.messageId = "<two@b>";
  std::vector<std::string> two = prepare(1);
  ASSERT_EQ(outgoing.CommitPost(two, "<two@b>", {}, &paths), ZRNewsOutgoing::Committed::kCommitted);
  // The x follows the closing dot line, so this file does not parse. The rebuild below meets it
  // and must still find the good entries beside it.
  ASSERT_TRUE(zr::test::WriteFile(outgoing.Folder() + "/20200101000000000000077.post",
                                  ZRNewsOutgoing::Format(kEntry) + "x"));  // no entry: never counted
  ZRNewsOutgoing::Entry older = kEntry;
  older.wire = "From: a@b\r\nMessage-ID: <older@b>\r\n\r\nbody\r\n.\r\n";
  ASSERT_TRUE(zr::test::WriteFile(outgoing.Folder() + "/20200101000000000000078.post", ZRNewsOutgoing::Format(older)));
  // Holds answers from the index and does not search the folder, so a file written without Commit
  // stays unknown until a rebuild.
  EXPECT_FALSE(outgoing.Holds("<older@b>")) << "put there behind the index's back";
  ASSERT_EQ(unlink((outgoing.Folder() + "/" + ZRNewsOutgoing::kIndexFile).c_str()), 0);
  EXPECT_TRUE(outgoing.Holds("<older@b>"));
  EXPECT_TRUE(outgoing.Holds("<two@b>"));
  // A rebuild takes in only what the folder still has: <two@b> waits there, while the entries and
  // the record of <one@b> are gone.
  ASSERT_TRUE(outgoing.Rebuild());
  EXPECT_TRUE(outgoing.Holds("<two@b>"));
  EXPECT_FALSE(outgoing.Holds("<one@b>"));
}

TEST(ZRNewsOutgoing, TheIndexIsRewrittenOnceMostOfItIsGone) {
  std::string root = zr::test::Home() + "/tidy";
  ZRNewsOutgoing outgoing(root, "");
  ZRNewsOutgoing::Entry entry = kEntry;
  std::vector<std::string> paths;
  std::string first;
  for (int i = 0; i < 80; ++i) {
    entry.messageId = "<n" + std::to_string(i) + "@b>";
    std::string temporary;
    ASSERT_TRUE(outgoing.Prepare(entry, &temporary));
    ASSERT_EQ(outgoing.CommitPost({temporary}, entry.messageId, {}, &paths), ZRNewsOutgoing::Committed::kCommitted);
    // Kept apart because paths is filled anew in each round. This first entry is the only one not
    // removed, so 79 of the 80 ids are dead when Tidy runs.
    if (i == 0) first = paths[0];
    if (i > 0) {
      ASSERT_TRUE(ZRNewsOutgoing::Remove(paths[0]));
    }
  }
  const std::string index = outgoing.Folder() + "/" + ZRNewsOutgoing::kIndexFile;
  EXPECT_NE(zr::test::ReadFile(index).find("<n0@b>"), std::string::npos);
  ASSERT_TRUE(outgoing.Tidy());
  // The index line is the id, a tab and the first 23 characters of the entry's file name, the part
  // before the extension in a name like 20200101000000000000077.post. Comparing the whole file
  // shows that no dead line is left.
  EXPECT_EQ(zr::test::ReadFile(index), "<n0@b>\t" + first.substr(first.rfind('/') + 1, 23) + "\r\n");
  EXPECT_TRUE(outgoing.Holds("<n0@b>"));
  EXPECT_FALSE(outgoing.Holds("<n79@b>"));
  // Posts committed after the rewrite are found through the new index,
  // also once it has grown past where the old one ended.
  for (int i = 100; i < 200; ++i) {
    entry.messageId = "<n" + std::to_string(i) + "@b>";
    std::string temporary;
    ASSERT_TRUE(outgoing.Prepare(entry, &temporary));
    ASSERT_EQ(outgoing.CommitPost({temporary}, entry.messageId, {}, &paths), ZRNewsOutgoing::Committed::kCommitted);
    ASSERT_TRUE(outgoing.Holds(entry.messageId)) << entry.messageId << " committed after the index was rewritten";
  }
}

}  // namespace
