// News store: article numbers read from names (the date part never
// counts), group name checks, walks over a group, the overview record, and
// publishing: the same number in every group, numbers that only grow (also
// when the counter is rewound after every article went), and nothing left
// behind on a refusal; every Message-ID up to 250 octets indexed, and
// what a killed writer left removed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRNewsStore.h"
#include "ZRRtlCounter.h"
#include "ZRTextFile.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Names(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  return names;
}

class ZRNewsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = zr::test::MakeTempDir("news") + "/NEWS";
    counter = zr::test::MakeTempDir("counter") + "/Count.dat";
  }
  std::string Put(const std::string& group, const std::string& name, const std::string& text) {
    zr::sys::MakeDirs(root + "/" + group);
    std::string path = root + "/" + group + "/" + name;
    zr::test::WriteFile(path, text);
    return path;
  }
  std::string Incoming(ZRNewsStore& store, const std::string& text) {
    std::string path;
    FILE* file = store.CreateIncoming(&path);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    return path;
  }
  std::string root, counter;
};

TEST(ZRNewsStoreNames, GroupNamesAndArticleNumbers) {
  struct Case {
    const char* name;
    bool group;
  };
  const Case groups[] = {{"local.test", true}, {"comp.lang.c++", true}, {"", false},        {".hidden", false},
                         {"a/b", false},       {"a\\b", false},         {"a..b", false},    {"..", false},
                         {"tab\there", false}, {"nul\x7f", false},      {"ok-name_1", true}};
  for (const Case& c : groups) EXPECT_EQ(ZRNewsStore::IsGroupName(c.name), c.group) << c.name;
  // The number is what follows the 14 date digits, never a 7 inside the date.
  EXPECT_EQ(ZRNewsStore::ArticleNumber("20261207070707000000007.in"), 7);
  EXPECT_EQ(ZRNewsStore::ArticleNumber("20261207070707000000017.in_"), 17);
  EXPECT_EQ(ZRNewsStore::ArticleNumber("20261207070707.in"), 0);
  EXPECT_EQ(ZRNewsStore::ArticleNumber("short.in"), 0);
  EXPECT_TRUE(ZRNewsStore::IsArticleName("20261207070707000000007.in_"));
  EXPECT_FALSE(ZRNewsStore::IsArticleName(".incoming-1-2-3.tmp"));
  EXPECT_FALSE(ZRNewsStore::IsArticleName("20261207070707000000007.tmp"));
}

TEST_F(ZRNewsStoreTest, WalksFindExactNumbersInOrder) {
  ZRNewsStore store(root, counter);
  ZRNewsStore::Counts empty = store.Count("g");
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.lowest, 0);
  EXPECT_EQ(empty.highest, 0);
  EXPECT_EQ(store.Next("g", 0), 0);
  EXPECT_EQ(store.Prev("g", 100), 0);
  // Article 7 sits in a name whose date is full of 7s; 70 and 17 too.
  Put("g", "20261207070707000000070.in", "Subject: seventy\r\n\r\nx\r\n");
  Put("g", "20261207070707000000007.in_", "Subject: seven\r\n\r\nx\r\n");
  Put("g", "20261207070707000000017.in", "Subject: seventeen\r\n\r\nx\r\n");
  Put("g", ".incoming-x.tmp", "not an article");
  Put("g", "20261207070707000000099.tmp", "not an article");
  ZRNewsStore::Counts c = store.Count("g");
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.lowest, 7);
  EXPECT_EQ(c.highest, 70);
  EXPECT_EQ(store.Next("g", 7), 17);
  EXPECT_EQ(store.Next("g", 70), 0);
  EXPECT_EQ(store.Prev("g", 70), 17);
  EXPECT_EQ(store.Prev("g", 7), 0);
  EXPECT_EQ(store.Find("g", 7), root + "/g/20261207070707000000007.in_");
  EXPECT_EQ(store.Find("g", 99), "");
  EXPECT_EQ(store.Find("g", 0), "");
  EXPECT_EQ(store.Find("../g", 7), "");
  std::vector<ZRNewsStore::Article> articles;
  ASSERT_TRUE(store.Articles("g", &articles));
  ASSERT_EQ(articles.size(), 3u);
  EXPECT_EQ(articles[0].number, 7);
  EXPECT_EQ(articles[2].number, 70);
}

TEST_F(ZRNewsStoreTest, OverviewRecord) {
  // A folded References line is joined; a Lines header does not count.
  std::string header =
      "Subject: a\tb\r\nFrom:   x@y\r\nDate: today\r\nReferences: <r@1>\r\n\t<r@2>\r\nLines: 99\r\n"
      "subjectx: no\r\n";
  EXPECT_EQ(ZRNewsStore::Overview("news.test g:5", 5, header, 40, 3),
            "5\ta b\tx@y\ttoday\t<5@invalid>\t<r@1> <r@2>\t40\t3\tXref: news.test g:5");
  // Nothing known: the defaults, 1 byte for an empty file, the made-up id.
  EXPECT_EQ(ZRNewsStore::Overview("news.test g:6", 6, "", 0, 0),
            "6\t(no subject)\t(no from)\t(no date)\t<6@invalid>\t\t1\t0\tXref: news.test g:6");
  // The Xref an article brought is its upstream's numbering, not ours.
  std::string withXref = "Message-ID: <m@x>\r\nXref: upstream g:1234 h:77\r\n";
  EXPECT_EQ(ZRNewsStore::Overview(ZRNewsStore::XrefValue("news.test", {"g", "h"}, 9), 9, withXref, 10, 1),
            "9\t(no subject)\t(no from)\t(no date)\t<m@x>\t\t10\t1\tXref: news.test g:9 h:9");
  EXPECT_EQ(ZRNewsStore::OverviewField("9\ta\tb\t<m@x>", 3), "<m@x>");
  EXPECT_EQ(ZRNewsStore::OverviewField("9\ta", 4), "");
  EXPECT_EQ(ZRNewsStore::MessageId("Subject: x\r\n"), "<0>");
  std::string value;
  EXPECT_TRUE(ZRNewsStore::HeaderValue("SUBJECT: Hi\r\n", "subject:", 126, &value));
  EXPECT_EQ(value, "Hi");
  EXPECT_EQ(ZRNewsStore::Overview("g:1", 1, "Subject: " + std::string(2000, 'x') + "\r\n", 1, 0).size(),
            std::string("1\t\t(no from)\t(no date)\t<1@invalid>\t\t1\t0\tXref: g:1").size() +
                ZRNewsStore::kOverviewValueMax);
}

TEST(ZRNewsStoreNames, MessageIds) {
  const std::pair<const char*, bool> cases[] = {
      {"<a@b>", true},         {"<a.b$c@d.e>", true},  {"plainid", false},   {"<plain>", false},
      {"<@b>", false},         {"<a@>", false},        {"<a@b@c>", false},   {"<a b@c>", false},
      {"<a@b", false},         {"<a<x@b>", false},     {"<a\x01@b>", false}, {"<a\x80@b>", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(ZRNewsStore::IsMessageId(id), ok) << id;
  EXPECT_FALSE(ZRNewsStore::IsMessageId("<" + std::string(250, 'a') + "@b>"));
}

TEST(ZRNewsStoreNames, NewArticlesCarryMessageIdsOfTheRfcsForm) {
  // RFC 5536 3.1.3: id-left dot-atom-text or no-fold-quote, id-right
  // dot-atom-text or no-fold-literal; what readers may still ask for
  // (IsMessageId) is wider.
  const std::pair<const char*, bool> cases[] = {
      {"<a@b>", true},           {"<a.b$c@d.e>", true},    {"<a/b=c?d@e-f>", true},  {"<x@[192.0.2.1]>", true},
      {"<\"q.x\"@b>", true},     {"<\"a\\\"b\"@c>", true}, {"<\"a\\\\b\"@c>", true}, {"<a@[a\\]b]>", true},
      {"<.x@b>", false},         {"<x.@b>", false},         {"<a..b@c>", false},      {"<a/../b@c>", false},
      {"<a@b..c>", false},       {"<a@.b>", false},         {"<a@b.>", false},        {"<a,b@c>", false},
      {"<a:b@c>", false},        {"<a(b)@c>", false},       {"<a[b]@c>", false},      {"<a\\b@c>", false},
      {"<\"a\\b\"@c>", false},   {"<\"a\"b\"@c>", false},   {"<\"\"@c>", false},       {"<a@[a]b]>", false},
      {"<a@[]>", false},         {"<a@[a\\b]>", false},    {"<\"a\"@\"b\">", false},   {"<a@b@c>", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(ZRNewsStore::IsNewMessageId(id), ok) << id;
  const std::string longest = "<" + std::string(241, 'i') + "@x.test>";
  ASSERT_EQ(longest.size(), 250u);
  EXPECT_TRUE(ZRNewsStore::IsNewMessageId(longest));
  EXPECT_FALSE(ZRNewsStore::IsNewMessageId("<" + std::string(242, 'i') + "@x.test>"));
}

TEST_F(ZRNewsStoreTest, SummaryCountsTheBodyLines) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"Subject: x\r\n\r\none\r\ntwo\r\nthree\r\n", 3},
      {"Subject: x\r\n\r\none\r\nno line end", 2},
      {"Subject: x\r\n\r\n", 0},
      {"Subject: x alone\r\n", 0},
  };
  for (const auto& [text, lines] : cases) {
    ZRNewsStore::Summary summary;
    ASSERT_TRUE(ZRNewsStore::Summarize(Put("s", "20261207070707000000001.in", text), &summary));
    EXPECT_EQ(summary.lines, lines) << text;
    EXPECT_EQ(summary.size, text.size());
    EXPECT_EQ(summary.header.substr(0, 10), "Subject: x") << text;
  }
}

TEST_F(ZRNewsStoreTest, OverviewFileAndIndexFollowTheArticles) {
  ZRNewsStore store(root, counter);
  // An article put by hand before anything was published.
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), 100));
  Put("g", "20261207070707000000001.in", "Subject: hand\r\nMessage-ID: <hand@x>\r\n\r\none\r\n");
  int32_t a = 0, b = 0;
  ASSERT_EQ(store.PublishArticle(
                Incoming(store, "Subject: post\r\nNewsgroups: g,h, up.k\r\nMessage-ID: <p@x>\r\n\r\n1\r\n2\r\n3\r\n"),
                {"g", "h"}, ZRNewsStore::kPostType, &a),
            ZRNewsStore::Publish::kStored);
  // The index was built from the folders, then took the post in both groups.
  // Ids are compared octet for octet (RFC 3977 3.6).
  EXPECT_EQ(store.Locate("<hand@x>").size(), 1u);
  EXPECT_EQ(store.Locate("<HAND@x>").size(), 0u);
  ASSERT_EQ(store.Locate("<p@x>").size(), 2u);
  EXPECT_EQ(store.Locate("<p@x>")[1].group, "h");
  std::string overview = zr::test::ReadFile(root + "/g/.overview");
  EXPECT_NE(overview.find(std::to_string(a) + "\tpost\t"), std::string::npos) << overview;
  // A duplicate is refused and leaves nothing; without the check it is stored.
  const ZRNewsStore::Admission refuse{ZRNewsStore::Duplicates::kRefuse, {}, {}};
  std::string again = Incoming(store, "Subject: again\r\nMessage-ID: <p@x>\r\n\r\n");
  EXPECT_EQ(store.PublishArticle(again, {"g"}, ZRNewsStore::kPostType, &b, nullptr, refuse),
            ZRNewsStore::Publish::kDuplicate);
  EXPECT_FALSE(Exists(again));
  EXPECT_EQ(store.Count("g").count, 2);
  // An id held outside the index (a post waiting for its upstream) is
  // asked under the same lock.
  std::string waits = Incoming(store, "Message-ID: <waits@x>\r\n\r\n");
  EXPECT_EQ(store.PublishArticle(waits, {"g"}, ZRNewsStore::kPostType, &b, nullptr,
                                 {ZRNewsStore::Duplicates::kRefuse, {}, [](const std::string& id) { return id == "<waits@x>"; }}),
            ZRNewsStore::Publish::kDuplicate);
  EXPECT_FALSE(Exists(waits));
  // A feed's copy is refused where a target group holds the id, or where
  // the held article is another (its Newsgroups does not name the copy's
  // upstream group); the held article cross-posted there joins the group,
  // under a number of that group, and its Xref names every place.
  auto fed = [](const char* source) { return ZRNewsStore::Admission{ZRNewsStore::Duplicates::kCrossPost, source, {}}; };
  EXPECT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <p@x>\r\n\r\n"), {"k", "g"}, ZRNewsStore::kFeedType,
                                 &b, nullptr, fed("up.k")),
            ZRNewsStore::Publish::kDuplicate);
  EXPECT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <p@x>\r\n\r\n"), {"k"}, ZRNewsStore::kFeedType, &b,
                                 nullptr, fed("up.other")),
            ZRNewsStore::Publish::kDuplicate);
  EXPECT_EQ(store.Count("k").count, 0);
  EXPECT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <p@x>\r\n\r\n"), {"k"}, ZRNewsStore::kFeedType, &b,
                                 nullptr, fed("UP.K")),
            ZRNewsStore::Publish::kStored);
  EXPECT_EQ(store.Count("k").count, 1);
  const std::string xref =
      "localhost g:" + std::to_string(a) + " h:" + std::to_string(a) + " k:" + std::to_string(b);
  EXPECT_EQ(store.CrossPostXref("g", a, "<p@x>"), xref);
  // Joined, it is the same article: one file under every name, and every
  // group's overview line names every place.
  struct stat held {}, joined {};
  ASSERT_EQ(stat(store.Find("g", a).c_str(), &held), 0);
  ASSERT_EQ(stat(store.Find("k", b).c_str(), &joined), 0);
  EXPECT_EQ(held.st_ino, joined.st_ino);
  for (const auto& [group, number] : {std::make_pair("g", a), std::make_pair("h", a), std::make_pair("k", b)}) {
    std::string shown;
    ASSERT_TRUE(store.OverviewLines(group, number, number, [&](const ZRNewsStore::Article&, std::string_view line) {
      shown = ZRNewsStore::OverviewField(line, 8);
      return true;
    }));
    EXPECT_EQ(shown, "Xref: " + xref) << group;
  }
  unlink(store.Find("k", b).c_str());
  ASSERT_TRUE(store.Forget("k"));
  // The overview lines: the one kept and the one built for the hand-put
  // article (then kept too), with the body's line counts.
  std::vector<std::string> lines;
  ASSERT_TRUE(store.OverviewLines("g", 0, INT32_MAX, [&](const ZRNewsStore::Article&, std::string_view line) {
    lines.emplace_back(line);
    return true;
  }));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ZRNewsStore::OverviewField(lines[0], 7), "1");
  EXPECT_EQ(ZRNewsStore::OverviewField(lines[1], 7), "3");
  EXPECT_NE(zr::test::ReadFile(root + "/g/.overview").find("1\thand\t"), std::string::npos);
  // Removed articles leave both files at Forget.
  unlink(store.Find("g", a).c_str());
  ASSERT_TRUE(store.Forget("g"));
  EXPECT_EQ(zr::test::ReadFile(root + "/g/.overview").find("\tpost\t"), std::string::npos);
  ASSERT_EQ(store.Locate("<p@x>").size(), 1u);
  EXPECT_EQ(store.Locate("<p@x>")[0].group, "h");
  // Once gone everywhere, the Message-ID may be posted again.
  unlink(store.Find("h", a).c_str());
  EXPECT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <p@x>\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &b,
                                 nullptr, refuse),
            ZRNewsStore::Publish::kStored);
}

TEST_F(ZRNewsStoreTest, XrefNamesEveryGroupOfACrossPost) {
  ZRNewsStore store(root, counter, "news.test");
  int32_t n = 0;
  ASSERT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <c@x>\r\nXref: up a:7\r\n\r\nb\r\n"), {"a", "b"},
                                 ZRNewsStore::kPostType, &n),
            ZRNewsStore::Publish::kStored);
  std::string xref = "Xref: news.test a:" + std::to_string(n) + " b:" + std::to_string(n);
  auto lineOf = [&](const char* group) {
    std::string found;
    store.OverviewLines(group, n, n, [&](const ZRNewsStore::Article&, std::string_view line) {
      found = line;
      return false;
    });
    return std::string(ZRNewsStore::OverviewField(found, 8));
  };
  EXPECT_EQ(lineOf("a"), xref);
  EXPECT_EQ(lineOf("b"), xref);
  // A line built again from the file (the overview lost) names both too.
  ASSERT_EQ(unlink((root + "/b/.overview").c_str()), 0);
  ZRNewsStore fresh(root, counter, "news.test");
  std::string rebuilt;
  fresh.OverviewLines("b", n, n, [&](const ZRNewsStore::Article&, std::string_view line) {
    rebuilt = ZRNewsStore::OverviewField(line, 8);
    return false;
  });
  EXPECT_EQ(rebuilt, xref);
}

TEST_F(ZRNewsStoreTest, ANumberGivenOutIsNeverGivenAgainAfterACrash) {
  ZRNewsStore store(root, counter);
  int32_t first = 0;
  ASSERT_EQ(store.PublishArticle(Incoming(store, "A: 1\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &first),
            ZRNewsStore::Publish::kStored);
  EXPECT_EQ(zr::test::ReadFile(root + "/g/.zrnews"), "HIGHEST " + std::to_string(first) + "\r\n");
  // A crash after the state took the next number and before its article
  // appeared; the counter file came back from before it.
  ASSERT_TRUE(zr::test::WriteFile(root + "/g/.zrnews", "HIGHEST " + std::to_string(first + 10) + "\r\n"));
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), uint32_t(first + 5)));
  int32_t again = 0;
  EXPECT_EQ(store.PublishArticle(Incoming(store, "A: 2\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &again),
            ZRNewsStore::Publish::kNumberNotAbove);
  // A state the crash left unreadable: the listing decides.
  ASSERT_TRUE(zr::test::WriteFile(root + "/g/.zrnews", ""));
  EXPECT_EQ(store.Highest("g"), first);
  EXPECT_EQ(store.PublishArticle(Incoming(store, "A: 3\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &again),
            ZRNewsStore::Publish::kStored);
  EXPECT_GT(again, first);
  EXPECT_EQ(store.Highest("g"), again);
}

TEST_F(ZRNewsStoreTest, AStateLeftBehindItsArticlesByACrashIsCaughtUpOnce) {
  // The state is never synced: after a crash it may name less than the
  // folder holds, and the counter file may have come back from before both.
  Put("g", "20261214050000000000040.in_", "A: 1\r\n\r\n");
  ASSERT_TRUE(zr::test::WriteFile(root + "/g/.zrnews", "HIGHEST 7\r\n"));
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), 20));
  ZRNewsStore store(root, counter);
  int32_t n = 0;
  EXPECT_EQ(store.PublishArticle(Incoming(store, "A: 2\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &n),
            ZRNewsStore::Publish::kNumberNotAbove);
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), 40));
  EXPECT_EQ(store.PublishArticle(Incoming(store, "A: 3\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &n),
            ZRNewsStore::Publish::kStored);
  EXPECT_GT(n, 40);
  EXPECT_EQ(zr::test::ReadFile(root + "/g/.zrnews"), "HIGHEST " + std::to_string(n) + "\r\n");
}

TEST_F(ZRNewsStoreTest, ReadHeaderStopsAtTheEmptyLine) {
  std::string path = Put("g", "20261207070707000000001.in", "A: 1\r\nB: 2\r\n\r\nC: body\r\n");
  std::string header;
  ASSERT_TRUE(ZRNewsStore::ReadHeader(path, &header));
  EXPECT_EQ(header, "A: 1\r\nB: 2\r\n");
  EXPECT_FALSE(ZRNewsStore::ReadHeader(root + "/g/missing", &header));
}

TEST_F(ZRNewsStoreTest, PublishPutsOneNumberIntoEveryGroup) {
  ZRNewsStore store(root, counter);
  std::string incoming = Incoming(store, "Subject: x\r\n\r\nbody\r\n");
  int32_t number = 0;
  std::vector<std::string> paths;
  ASSERT_EQ(store.PublishArticle(incoming, {"a", "b"}, ZRNewsStore::kPostType, &number, &paths),
            ZRNewsStore::Publish::kStored);
  EXPECT_GT(number, 0);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(store.Find("a", number), paths[0]);
  EXPECT_EQ(store.Find("b", number), paths[1]);
  EXPECT_EQ(zr::test::ReadFile(paths[1]), "Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".in_");
  EXPECT_FALSE(Exists(incoming));
  // Only the group folders and the store's own files are left in the root.
  EXPECT_EQ(Names(root), (std::vector<std::string>{".history", ".lock", "a", "b"}));
}

TEST_F(ZRNewsStoreTest, EveryMessageIdTheRfcAllowsIsIndexed) {
  // Up to 250 octets (RFC 5536 3.1.3): found, a second article refused,
  // a cross-post fed by two rows once per group.
  ZRNewsStore store(root, counter);
  const ZRNewsStore::Admission fromOne{ZRNewsStore::Duplicates::kCrossPost, "up.one", {}};
  const ZRNewsStore::Admission fromTwo{ZRNewsStore::Duplicates::kCrossPost, "up.two", {}};
  const ZRNewsStore::Admission refuse{ZRNewsStore::Duplicates::kRefuse, {}, {}};
  for (size_t length : {126u, 127u, 175u, 250u}) {
    std::string id = "<" + std::string(length - 9, 'i') + "@x.test>";
    ASSERT_EQ(id.size(), length);
    ASSERT_TRUE(ZRNewsStore::IsMessageId(id));
    SCOPED_TRACE(length);
    std::string text = "Subject: s\r\nNewsgroups: up.one,up.two\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n";
    EXPECT_EQ(ZRNewsStore::MessageId(text), id);
    int32_t number = 0;
    ASSERT_EQ(store.PublishArticle(Incoming(store, text), {"one"}, ZRNewsStore::kFeedType, &number, nullptr, fromOne),
              ZRNewsStore::Publish::kStored);
    EXPECT_EQ(store.FindMessageId("one", id), number);
    EXPECT_EQ(store.PublishArticle(Incoming(store, text), {"one"}, ZRNewsStore::kPostType, &number, nullptr, refuse),
              ZRNewsStore::Publish::kDuplicate);
    EXPECT_EQ(store.PublishArticle(Incoming(store, text), {"one"}, ZRNewsStore::kFeedType, &number, nullptr, fromOne),
              ZRNewsStore::Publish::kDuplicate);
    EXPECT_EQ(store.PublishArticle(Incoming(store, text), {"two"}, ZRNewsStore::kFeedType, &number, nullptr, fromTwo),
              ZRNewsStore::Publish::kStored);
    EXPECT_EQ(store.Locate(id).size(), 2u);
  }
}

TEST_F(ZRNewsStoreTest, OneMessageIdIsOneArticleHoweverItArrivesAndWhenever) {
  // Posts and feed copies of one id with other texts, into other groups,
  // all at once: exactly one is stored; the feed's copies of that one
  // article (Newsgroups naming their upstream group) join it.
  ZRNewsStore store(root, counter);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "<race" + std::to_string(round) + "@x.test>";
    struct Arrival {
      std::string group;
      ZRNewsStore::Admission admission;
    };
    const std::string r = std::to_string(round);
    const std::vector<Arrival> arrivals = {
        {"post.a" + r, {ZRNewsStore::Duplicates::kRefuse, {}, {}}},
        {"post.b" + r, {ZRNewsStore::Duplicates::kRefuse, {}, {}}},
        {"fed.a" + r, {ZRNewsStore::Duplicates::kCrossPost, "up.a", {}}},
        {"fed.b" + r, {ZRNewsStore::Duplicates::kCrossPost, "up.b", {}}},
    };
    std::vector<std::string> files;
    for (const Arrival& a : arrivals) {
      bool fed = a.admission.duplicates == ZRNewsStore::Duplicates::kCrossPost;
      files.push_back(Incoming(store, "Message-ID: " + id + "\r\nNewsgroups: " +
                                          (fed ? std::string("up.a,up.b") : a.group) + "\r\n\r\n" +
                                          (fed ? std::string("upstream") : a.group) + "\r\n"));
    }
    std::vector<ZRNewsStore::Publish> results(arrivals.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      threads.emplace_back([&, i] {
        int32_t n = 0;
        results[i] = store.PublishArticle(files[i], {arrivals[i].group}, ZRNewsStore::kPostType, &n, nullptr,
                                          arrivals[i].admission);
      });
    }
    for (std::thread& t : threads) t.join();
    // Every stored copy holds one and the same text.
    std::set<std::string> texts;
    int stored = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      if (results[i] != ZRNewsStore::Publish::kStored) {
        EXPECT_EQ(results[i], ZRNewsStore::Publish::kDuplicate);
        continue;
      }
      ++stored;
      std::vector<ZRNewsStore::Article> articles;
      ASSERT_TRUE(store.Articles(arrivals[i].group, &articles));
      ASSERT_EQ(articles.size(), 1u);
      std::string text = zr::test::ReadFile(root + "/" + arrivals[i].group + "/" + articles[0].name);
      texts.insert(text.substr(text.find("\r\n\r\n")));
    }
    EXPECT_EQ(texts.size(), 1u);
    // A post stands alone; the upstream's article is in both fed groups.
    bool post = results[0] == ZRNewsStore::Publish::kStored || results[1] == ZRNewsStore::Publish::kStored;
    EXPECT_EQ(stored, post ? 1 : 2);
    EXPECT_EQ(store.Locate(id).size(), size_t(stored));
  }
}

TEST_F(ZRNewsStoreTest, ATemporaryFileOfAWriterThatIsGoneIsRemoved) {
  ZRNewsStore store(root, counter);
  std::string mine = Incoming(store, "Subject: x\r\n\r\nbody\r\n");
  // A writer that ended: a child that exited and was reaped.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string gone = root + "/.incoming-" + std::to_string(child) + "-0-0123456789abcdef.tmp";
  zr::test::WriteFile(gone, "half an article");
  std::string odd = root + "/.incoming-x-0-0123456789abcdef.tmp";
  zr::test::WriteFile(odd, "not a writer's name");
  EXPECT_EQ(store.RemoveAbandonedIncoming(), 1);
  EXPECT_FALSE(Exists(gone));
  EXPECT_TRUE(Exists(mine)) << "this program's own file is in the making";
  EXPECT_TRUE(Exists(odd));
}

TEST_F(ZRNewsStoreTest, ARewoundCounterIsRefusedEvenAfterEveryArticleWent) {
  ZRNewsStore store(root, counter);
  int32_t first = 0;
  ASSERT_EQ(store.PublishArticle(Incoming(store, "A: 1\r\n\r\n"), {"g"}, ZRNewsStore::kFeedType, &first),
            ZRNewsStore::Publish::kStored);
  // Expiry took every article; the counter file was restored from before.
  for (const std::string& name : Names(root + "/g"))
    if (ZRNewsStore::IsArticleName(name)) unlink((root + "/g/" + name).c_str());
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), uint32_t(first - 1)));
  int32_t again = 0;
  std::string incoming = Incoming(store, "A: 2\r\n\r\n");
  EXPECT_EQ(store.PublishArticle(incoming, {"g"}, ZRNewsStore::kFeedType, &again),
            ZRNewsStore::Publish::kNumberNotAbove);
  EXPECT_EQ(again, 0);
  EXPECT_FALSE(Exists(incoming));
  EXPECT_EQ(store.Count("g").count, 0);
  // A group that had nothing takes the number; one that had refuses it,
  // and then neither gets the article.
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), uint32_t(first - 1)));
  EXPECT_EQ(store.PublishArticle(Incoming(store, "A: 3\r\n\r\n"), {"fresh", "g"}, ZRNewsStore::kFeedType, &again),
            ZRNewsStore::Publish::kNumberNotAbove);
  EXPECT_EQ(store.Count("fresh").count, 0);
  // With the counter intact, numbers go on above the old ones.
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), uint32_t(first + 5)));
  ASSERT_EQ(store.PublishArticle(Incoming(store, "A: 4\r\n\r\n"), {"g"}, ZRNewsStore::kFeedType, &again),
            ZRNewsStore::Publish::kStored);
  EXPECT_GT(again, first);
}

TEST_F(ZRNewsStoreTest, CachedWalksSeeEveryChangeOfTheFolder) {
  for (bool caching : {false, true}) {
    SCOPED_TRACE(caching);
    std::string group = caching ? "cached" : "plain";
    ZRNewsStore store(root, counter);
    store.SetCaching(caching);
    Put(group, "20261207070707000000003.in", "Message-ID: <Three@x>\r\n\r\n");
    Put(group, "20261207070707000000004.in", "Message-ID: <three@X>\r\n\r\n");
    // The folder last changed an hour ago: its listing counts as settled.
    zr::sys::SetFileWriteTime((root + "/" + group).c_str(), zr::sys::Now() - 3600);
    EXPECT_EQ(store.Count(group).count, 2);
    // Two ids that differ in case only name two articles.
    EXPECT_EQ(store.FindMessageId(group, "<Three@x>"), 3);
    EXPECT_EQ(store.FindMessageId(group, "<three@X>"), 4);
    EXPECT_EQ(store.FindMessageId(group, "<THREE@x>"), 0);
    EXPECT_EQ(store.FindMessageId(group, "<none@x>"), 0);
    Put(group, "20261207070707000000008.in", "Message-ID: <eight@x>\r\n\r\n");
    EXPECT_EQ(store.Count(group).highest, 8);
    EXPECT_EQ(store.FindMessageId(group, "<eight@x>"), 8);
    EXPECT_NE(store.Find(group, 8), "");
    unlink((root + "/" + group + "/20261207070707000000003.in").c_str());
    EXPECT_EQ(store.Find(group, 3), "");
    EXPECT_EQ(store.FindMessageId(group, "<Three@x>"), 0);
    EXPECT_EQ(store.FindMessageId(group, "<three@X>"), 4);
    EXPECT_EQ(store.Next(group, 4), 8);
  }
}

TEST_F(ZRNewsStoreTest, BadGroupNamesPublishNothing) {
  ZRNewsStore store(root, counter);
  std::string incoming = Incoming(store, "A: 1\r\n\r\n");
  int32_t number = 0;
  EXPECT_EQ(store.PublishArticle(incoming, {"ok", "../escape"}, ZRNewsStore::kPostType, &number),
            ZRNewsStore::Publish::kFailed);
  EXPECT_FALSE(Exists(incoming));
  EXPECT_FALSE(Exists(root + "/../escape"));
  EXPECT_EQ(store.Count("ok").count, 0);
  EXPECT_TRUE(store.GroupFolder("..").empty());
  EXPECT_TRUE(ZRNewsStore("", counter).GroupFolder("g").empty());
}

}  // namespace

namespace {

// Waits until the folder's change time has settled (the clock is past it).
void AtRest(const std::string& folder) {
  zr::sys::ChangeStamp stamp;
  for (int i = 0; i < 5000 && !(zr::sys::FolderChangeStamp(folder, &stamp) && stamp.settled); ++i)
    usleep(1000);
  ASSERT_TRUE(stamp.settled) << "the change time of " << folder << " never settled";
}

// GROUP's counts: counted once from the listing and kept for the folder's
// time; a post keeps them whole, an expiry counts again, and a change made
// behind the store's back is counted again, never answered from them.
TEST_F(ZRNewsStoreTest, GroupCountsAreKeptForTheFolderAsItIs) {
  ZRNewsStore store(root, counter, "localhost");
  int32_t a = 0, b = 0;
  ASSERT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <c1@x>\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &a),
            ZRNewsStore::Publish::kStored);
  const std::string folder = root + "/g";
  const std::string kept = folder + "/" + ZRNewsStore::kCountsFile;
  // Asked at rest: counted, and the file made; asked again: kept.
  for (int ask = 0; ask < 3; ++ask) {
    AtRest(folder);
    ZRNewsStore::Counts counts = store.Count("g");
    EXPECT_EQ(counts.count, 1);
    EXPECT_EQ(counts.lowest, a);
    EXPECT_EQ(counts.highest, a);
  }
  ASSERT_NE(zr::test::ReadFile(kept).find("COUNTS 0000000001 "), std::string::npos) << zr::test::ReadFile(kept);
  // What is kept is what GROUP says while the folder's time is theirs.
  std::string text = zr::test::ReadFile(kept);
  std::string forged = "COUNTS 0000000099" + text.substr(17);
  ASSERT_TRUE(zr::test::WriteFile(kept, forged));
  EXPECT_EQ(store.Count("g").count, 99) << "the kept counts were not read";
  ASSERT_TRUE(zr::test::WriteFile(kept, text));
  // A post keeps them whole, with the folder's new time.
  ASSERT_EQ(store.PublishArticle(Incoming(store, "Message-ID: <c2@x>\r\n\r\n"), {"g"}, ZRNewsStore::kPostType, &b),
            ZRNewsStore::Publish::kStored);
  ZRNewsStore::Counts counts;
  zr::sys::ChangeStamp now;
  ASSERT_TRUE(zr::sys::FolderChangeStamp(folder, &now));
  ASSERT_NE(zr::test::ReadFile(kept).find("COUNTS 0000000002 "), std::string::npos) << zr::test::ReadFile(kept);
  counts = store.Count("g");
  EXPECT_EQ(counts.count, 2);
  EXPECT_EQ(counts.lowest, a);
  EXPECT_EQ(counts.highest, b);
  // An article put in by hand: the folder's time moved, counted again.
  Put("g", "20261201000000000000900.in", "Message-ID: <hand@x>\r\n\r\n");
  EXPECT_EQ(store.Count("g").count, 3);
  EXPECT_EQ(store.Count("g").highest, 900);
  // The expiry removes one and forgets it: counted again, and kept.
  unlink(store.Find("g", a).c_str());
  ASSERT_TRUE(store.Forget("g"));
  counts = store.Count("g");
  EXPECT_EQ(counts.count, 2);
  EXPECT_EQ(counts.lowest, b);
}

}  // namespace
