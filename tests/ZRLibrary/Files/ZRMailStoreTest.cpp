// Mailbox store entry step: fresh numbers that only grow in a folder (also
// when the counter fell behind), never replacing a file, copies that leave
// their input, folder names resolved without case and refused when unsafe,
// two processes entering one folder at once while a third lists it, the
// flag codec of message names, counts, folder state and IMAP names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRMailStore.h"
#include "ZRMessageUid.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRTextFile.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Messages(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (ZRMailStore::IsMessageName(e.name)) names.push_back(e.name);
  }
  return names;
}

class ZRMailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = zr::test::MakeTempDir("store");
    counter = root + "/Count.dat";
    inbox = root + "/bob/INBOX";
    zr::sys::MakeDirs(inbox);
    spool = zr::test::MakeTempDir("spool");
  }
  std::string Source(const std::string& name, const std::string& text = "Subject: x\r\n\r\nbody\r\n") {
    std::string path = spool + "/" + name;
    zr::test::WriteFile(path, text);
    return path;
  }
  std::string root, counter, inbox, spool;
};

TEST_F(ZRMailStoreTest, UidsOnlyGrowAndNothingIsReplaced) {
  ZRMailStore store(counter);
  std::string first, second;
  ASSERT_TRUE(store.Enter(Source("20240101000000000000005.in"), inbox, ZRMailStore::How::kMove, &first));
  ASSERT_TRUE(store.Enter(Source("20240101000000000000004.in"), inbox, ZRMailStore::How::kMove, &second));
  // The spool name is not kept: each entry gets the next number.
  EXPECT_GT(ZRMessageUid(second.c_str()), ZRMessageUid(first.c_str()));
  EXPECT_FALSE(Exists(spool + "/20240101000000000000005.in"));
  EXPECT_EQ(ZRMailStore::HighestUid(inbox), ZRMessageUid(second.c_str()));

  // A message already in the folder with a high number (restored from a
  // backup, or the counter file lost): the next entry lands above it.
  zr::test::WriteFile(inbox + "/20240101000000000009000.in_s", "old\r\n");
  zr::test::WriteFile(root + "/bob/INBOX/.zrstore", "UIDVALIDITY 1\r\nHIGHESTUID 9000\r\n");
  std::string third;
  ASSERT_TRUE(store.Enter(Source("x.in"), inbox, ZRMailStore::How::kMove, &third));
  EXPECT_EQ(ZRMessageUid(third.c_str()), 9001);
  EXPECT_EQ(ZRGetUniqueNumberI(counter.c_str(), false), 9001u);

  // A name that is taken draws again and leaves the taken file alone.
  char next[40];
  ZRGetUniqueNumber(next, sizeof next, counter.c_str());  // 9002, then back one
  ZRSetUniqueNumberI(counter.c_str(), 9001);
  std::string taken = inbox + "/" + next + ".in";
  zr::test::WriteFile(taken, "taken\r\n");
  std::string fourth;
  ASSERT_TRUE(store.Enter(Source("y.in"), inbox, ZRMailStore::How::kMove, &fourth));
  EXPECT_EQ(zr::test::ReadFile(taken), "taken\r\n");
  EXPECT_GT(ZRMessageUid(fourth.c_str()), 9002);
  EXPECT_EQ(Messages(inbox).size(), 6u);
}

// No number outgrows what the readers parse: a name at the counter's end
// (one the store never gave, or the end reached by a billion messages)
// starts its folder afresh under a new UIDVALIDITY, never drags the counter
// (and so every other mailbox) there, and every name keeps its 23 digits.
TEST_F(ZRMailStoreTest, ANameAtTheCountersEndStartsItsFolderAfreshAndLeavesTheCounter) {
  // A counter file made anew starts at the process's last number, which
  // earlier tests of the process moved on: this one starts at 0.
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), 0));
  ZRMailStore store(counter);
  std::string alice = root + "/alice/INBOX";
  zr::sys::MakeDirs(alice);
  // The listing in UID order: 23-digit names only, the last entered last.
  auto expectInOrder = [](const std::string& folder, const std::string& last) {
    std::vector<ZRMailStore::Message> listing;
    ASSERT_TRUE(ZRMailStore::ListMessages(folder, &listing));
    ASSERT_FALSE(listing.empty());
    for (size_t i = 1; i < listing.size(); ++i) EXPECT_LT(listing[i - 1].uid, listing[i].uid) << folder;
    EXPECT_EQ(listing.back().name, last.substr(last.rfind('/') + 1));
    EXPECT_EQ(Messages(folder).size(), listing.size());
  };
  ASSERT_TRUE(store.Enter(Source("a.in"), alice, ZRMailStore::How::kMove));
  ASSERT_TRUE(store.Enter(Source("b.in"), inbox, ZRMailStore::How::kMove));
  int64_t bobValidity = ZRMailStore::Validity(inbox), aliceValidity = ZRMailStore::Validity(alice);
  zr::test::WriteFile(inbox + "/99999999999999999999999.in", "planted\r\n");
  zr::test::WriteFile(inbox + "/.zrstore", "UIDVALIDITY " + std::to_string(bobValidity) + "\r\nHIGHESTUID 999999999\r\n");
  std::string entered;
  ASSERT_TRUE(store.Enter(Source("c.in"), inbox, ZRMailStore::How::kMove, &entered));
  expectInOrder(inbox, entered);
  EXPECT_NE(ZRMailStore::Validity(inbox), bobValidity);
  EXPECT_FALSE(Exists(inbox + "/99999999999999999999999.in"));
  EXPECT_EQ(Messages(inbox).size(), 3u);
  EXPECT_LT(ZRGetUniqueNumberI(counter.c_str(), false), 100u);
  // The other mailbox goes on as it was.
  ASSERT_TRUE(store.Enter(Source("d.in"), alice, ZRMailStore::How::kMove, &entered));
  expectInOrder(alice, entered);
  EXPECT_LT(ZRMessageUid(entered.c_str()), 100);
  EXPECT_EQ(ZRMailStore::Validity(alice), aliceValidity);

  // The counter at its end: the next number is 1 again, and the folder
  // that holds the last one starts afresh.
  ASSERT_TRUE(ZRSetUniqueNumberI(counter.c_str(), ZR_UNIQUE_NUMBER_MAX - 1));
  for (const char* name : {"e.in", "f.in", "g.in"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store.Enter(Source(name), alice, ZRMailStore::How::kMove, &entered));
    EXPECT_TRUE(ZRMailStore::IsMessageName(entered.substr(entered.rfind('/') + 1))) << entered;
    expectInOrder(alice, entered);
  }
  EXPECT_NE(ZRMailStore::Validity(alice), aliceValidity);
  EXPECT_EQ(Messages(alice).size(), 5u);
  ASSERT_TRUE(store.Enter(Source("h.in"), inbox, ZRMailStore::How::kMove, &entered));
  expectInOrder(inbox, entered);
  EXPECT_LT(ZRGetUniqueNumberI(counter.c_str(), false), 100u);
}

TEST_F(ZRMailStoreTest, CopiesLeaveTheirInputAndNoHiddenFileBehind) {
  ZRMailStore store(counter);
  std::string source = Source("20240101000000000000001.in", "Subject: copy\r\n\r\nline\r\n");
  std::string target;
  ASSERT_TRUE(store.Enter(source, inbox, ZRMailStore::How::kCopy, &target));
  EXPECT_EQ(zr::test::ReadFile(source), "Subject: copy\r\n\r\nline\r\n");
  EXPECT_EQ(zr::test::ReadFile(target), "Subject: copy\r\n\r\nline\r\n");
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(inbox, ".*", &entries);
  for (const auto& e : entries) EXPECT_TRUE(e.name == "." || e.name == ".." || e.name == ".zrstore") << e.name;
  // A missing input enters nothing.
  EXPECT_FALSE(store.Enter(spool + "/gone.in", inbox, ZRMailStore::How::kCopy));
  EXPECT_FALSE(store.Enter(spool + "/gone.in", inbox, ZRMailStore::How::kMove));
  EXPECT_EQ(Messages(inbox).size(), 1u);
}

TEST_F(ZRMailStoreTest, FolderNamesResolveWithoutCaseAndRefuseUnsafeOnes) {
  EXPECT_EQ(ZRMailStore::FindFolder(root, "BOB"), "bob");
  EXPECT_EQ(ZRMailStore::MakeFolder(root, "Bob"), root + "/bob");
  EXPECT_EQ(ZRMailStore::MakeFolder(root, "alice"), root + "/alice");
  EXPECT_EQ(ZRMailStore::FindFolder(root, "ALICE"), "alice");
  for (const char* bad : {"", ".", "..", "../etc", "a/b", "a\\b", ".hidden", "a*", "x\ty"})
    EXPECT_EQ(ZRMailStore::MakeFolder(root, bad), "") << bad;
  EXPECT_FALSE(Exists(root + "/../etc"));

  struct Case {
    const char* name;
    bool message;
  };
  const Case cases[] = {{"20240101000000000000017.in", true}, {"20240101000000000000017.in_sgdwt", true},
                        {"20240101000000000000017.in_", true},  {"20240101000000000000017.in.read", true},
                        {"17.in_s.read", false},                 {".20240101000000000000017.in", false},
                        {"20240101000000000000017.in_x", false}, {"20240101000000000000017.rcpt", false},
                        {"20240101000000000000017.in.new", false}, {"abc.in", false},
                        {"20240101000000000000017.in_ss", false}, {"2024010100000000000017.in", false}};
  for (const Case& c : cases) EXPECT_EQ(ZRMailStore::IsMessageName(c.name), c.message) << c.name;
}

TEST_F(ZRMailStoreTest, TwoProcessesEnteringOneFolderKeepUidsInOrder) {
  // Two helpers enter their messages one by one while a third only lists
  // the folder; each writes every listing it saw. No listing may miss a
  // number below its highest one (a client syncing by UID would never see
  // that message), and the numbers seen only grow.
  const int perProcess = 500;
  std::vector<pid_t> children;
  std::vector<std::string> logs;
  for (int p = 0; p < 3; ++p) {
    logs.push_back(spool + "/snapshots" + std::to_string(p));
    std::string count = p == 2 ? "-1" : std::to_string(perProcess);  // -1: list until the others are done
    children.push_back(zr::test::Spawn(
        {zr::test::HelperPath("zrmailstore_enter"), counter, inbox, std::to_string(p), count, logs.back()}));
  }
  for (int p = 0; p < 2; ++p) {
    int status = zr::test::WaitChild(children[p], 120000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  zr::test::WriteFile(inbox + "/../.entered-done", "");
  int status = zr::test::WaitChild(children[2], 60000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<std::string> names = Messages(inbox);
  ASSERT_EQ(names.size(), size_t(2 * perProcess));
  std::vector<int64_t> all;
  for (const auto& n : names) all.push_back(ZRMessageUid(n.c_str()));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(ZRMailStore::HighestUid(inbox), all.back());
  size_t checked = 0;
  for (const std::string& log : logs) {
    std::string text = zr::test::ReadFile(log);
    size_t start = 0;
    int64_t previousHighest = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<int64_t> seen;
      std::string line = text.substr(start, end - start);
      for (size_t at = 0; at < line.size();) {
        size_t blank = line.find(' ', at);
        seen.push_back(std::stoll(line.substr(at, blank - at)));
        at = blank + 1;
      }
      if (seen.empty()) continue;
      int64_t highest = *std::max_element(seen.begin(), seen.end());
      EXPECT_GE(highest, previousHighest);
      previousHighest = highest;
      size_t below = size_t(std::lower_bound(all.begin(), all.end(), highest) - all.begin());
      std::sort(seen.begin(), seen.end());
      ASSERT_EQ(size_t(std::lower_bound(seen.begin(), seen.end(), highest) - seen.begin()), below)
          << "a listing missed a UID below " << highest;
      ++checked;
    }
  }
  EXPECT_GE(checked, size_t(2 * perProcess));

  // The counter file lost: the next entry still lands above every UID.
  ASSERT_EQ(unlink(counter.c_str()), 0);
  ZRMailStore store(counter);
  std::string next;
  ASSERT_TRUE(store.Enter(Source("lost.in"), inbox, ZRMailStore::How::kMove, &next));
  EXPECT_GT(ZRMessageUid(next.c_str()), all.back());
}

TEST_F(ZRMailStoreTest, FlagCodecReadsNamesAsImapFlags) {
  using S = ZRMailStore;
  struct Case {
    const char* name;
    unsigned flags;
    const char* text;
  };
  const Case cases[] = {
      {"20240101000000000000017.in", S::kRecent, "\\Recent"},
      {"20240101000000000000017.in_s", S::kSeen, "\\Seen"},
      {"20240101000000000000017.in_", 0, ""},
      {"20240101000000000000017.in_TWDGS", S::kStoredFlags, "\\Seen \\Flagged \\Deleted \\Answered \\Draft"},
      {"20240101000000000000017.in.read", S::kDeleted, "\\Deleted"},
      {"20240101000000000000017.in_sg.read", S::kSeen | S::kFlagged | S::kDeleted, "\\Seen \\Flagged \\Deleted"},
      {"20240101000000000000017.rcpt", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S::FlagsOf(c.name), c.flags) << c.name;
    EXPECT_EQ(S::FlagText(S::FlagsOf(c.name)), c.text) << c.name;
    // The packed item of a kept listing names the same file and flags,
    // whatever the spelling of its type.
    S::Item item;
    S::Message m;
    bool message = S::ParseMessageName(c.name, &m);
    ASSERT_EQ(S::Item::FromName(c.name, &item), message) << c.name;
    if (!message) continue;
    EXPECT_EQ(item.Name().str(), c.name);
    EXPECT_EQ(item.Stem().str(), m.stem);
    EXPECT_EQ(item.uid, 17);
    EXPECT_EQ(item.bits, c.flags) << c.name;
    EXPECT_EQ(item.Flags(), m.flags) << c.name;
    EXPECT_EQ(item.Read(), m.read) << c.name;
    EXPECT_EQ(item.ToMessage().name, c.name);
  }
  for (const char* odd : {"20240101000000000000017.IN_Gs", "20240101000000000000017.in_gs.READ"}) {
    S::Item item;
    ASSERT_TRUE(S::Item::FromName(odd, &item));
    EXPECT_EQ(item.Name().str(), odd);
    EXPECT_EQ(item.bits, S::FlagsOf(odd)) << odd;
  }
  EXPECT_EQ(S::TypeFor(S::kDraft | S::kSeen | S::kRecent | S::kAnswered), "in_swt");
  EXPECT_EQ(S::TypeFor(0), "in_");
  EXPECT_EQ(S::FlagsOf("20240101000000000000017." + S::TypeFor(S::kStoredFlags)), S::kStoredFlags);
  EXPECT_EQ(S::Stem("20240101000000000000017.in_s"), "20240101000000000000017");
  EXPECT_EQ(S::Stem("x.in"), "");
}

TEST_F(ZRMailStoreTest, ListingIsInUidOrderAndCountsFollowTheFlags) {
  // Dates out of order: the counter part decides. The oldest unseen is the
  // "in_" one; "in_" alone is neither recent nor seen.
  zr::test::WriteFile(inbox + "/20250101000000000000030.in", "c\r\n");
  zr::test::WriteFile(inbox + "/20200101000000000000040.in_s", "d\r\n");
  zr::test::WriteFile(inbox + "/20240101000000000000010.in_s", "a\r\n");
  zr::test::WriteFile(inbox + "/20240101000000000000020.in_", "b\r\n");
  zr::test::WriteFile(inbox + "/20240101000000000000050.in.read", "e\r\n");
  zr::test::WriteFile(inbox + "/notes.txt", "");
  zr::sys::MakeDirs(inbox + "/20240101000000000000060.in");
  std::vector<ZRMailStore::Message> list;
  ASSERT_TRUE(ZRMailStore::ListMessages(inbox, &list));
  std::vector<int64_t> uids;
  for (const auto& m : list) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<int64_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(list[2].size, 3u);
  ZRMailStore::Counts counts = ZRMailStore::CountOf(list);
  EXPECT_EQ(counts.messages, 5u);
  EXPECT_EQ(counts.recent, 1u);
  EXPECT_EQ(counts.unseen, 3u);
  EXPECT_EQ(counts.firstUnseen, 2u);
  list.resize(1);
  EXPECT_EQ(ZRMailStore::CountOf(list).firstUnseen, 0u);  // none unseen
  EXPECT_FALSE(ZRMailStore::ListMessages(root + "/missing", &list));
}

TEST_F(ZRMailStoreTest, FoldersGetFreshValiditiesAndOnlyEmptyOnesGo) {
  std::string box = root + "/bob";
  std::string a = box + "/a";
  ASSERT_TRUE(ZRMailStore::CreateFolder(a + "/b c"));
  EXPECT_FALSE(ZRMailStore::CreateFolder(a + "/b c"));
  int64_t first = ZRMailStore::Validity(a + "/b c");
  EXPECT_GT(first, 0);
  // A sub-folder or a message keeps a folder; its state file does not.
  EXPECT_FALSE(ZRMailStore::DeleteFolder(a));
  EXPECT_EQ(errno, ENOTEMPTY);
  zr::test::WriteFile(a + "/b c/20240101000000000000070.in", "x\r\n");
  EXPECT_FALSE(ZRMailStore::DeleteFolder(a + "/b c"));
  ASSERT_EQ(unlink((a + "/b c/20240101000000000000070.in").c_str()), 0);
  ASSERT_TRUE(ZRMailStore::DeleteFolder(a + "/b c"));
  EXPECT_FALSE(Exists(a + "/b c"));
  // Created again (in the same second): a new validity.
  ASSERT_TRUE(ZRMailStore::CreateFolder(a + "/b c"));
  int64_t second = ZRMailStore::Validity(a + "/b c");
  EXPECT_GT(second, first);

  // Rename: the target's validity is new, its UIDs go on above the old ones.
  ASSERT_TRUE(ZRMailStore::CreateFolder(box + "/z/moved"));
  int64_t earlier = ZRMailStore::Validity(box + "/z/moved");
  ASSERT_TRUE(ZRMailStore::DeleteFolder(box + "/z/moved"));
  zr::test::WriteFile(a + "/b c/20240101000000000000080.in", "x\r\n");
  ASSERT_TRUE(ZRMailStore::RenameFolder(a + "/b c", box + "/z/moved"));
  EXPECT_GT(ZRMailStore::Validity(box + "/z/moved"), earlier);
  EXPECT_EQ(ZRMailStore::HighestUid(box + "/z/moved"), 80);
  // Never over an existing folder.
  ASSERT_TRUE(ZRMailStore::CreateFolder(box + "/other"));
  EXPECT_FALSE(ZRMailStore::RenameFolder(box + "/other", box + "/z/moved"));
  EXPECT_TRUE(Exists(box + "/z/moved/20240101000000000000080.in"));
  // A folder without state (made by hand) gets one on first use.
  zr::sys::MakeDirs(box + "/plain");
  int64_t plain = ZRMailStore::Validity(box + "/plain");
  EXPECT_EQ(ZRMailStore::Validity(box + "/plain"), plain);

  EXPECT_EQ(ZRMailStore::ListFolders(box),
            (std::vector<std::string>{"INBOX", "a", "other", "plain", "z", "z/moved"}));
}

TEST_F(ZRMailStoreTest, ImapNamesMapToFoldersInsideTheMailbox) {
  std::string box = root + "/bob";
  ASSERT_TRUE(ZRMailStore::CreateFolder(box + "/Sent"));
  struct Case {
    const char* name;
    bool slash;
    std::string path;  // "" refused
  };
  const Case cases[] = {
      {"inbox", true, box + "/INBOX"},
      {"InBox/Sub", true, box + "/INBOX/Sub"},
      {"sent/2024", true, box + "/Sent/2024"},
      {"Sent/2024", false, box + "/Sent.2024"},
      {"a/b c", true, box + "/a/b c"},
      {"\xC3\xA9t\xC3\xA9", true, box + "/\xC3\xA9t\xC3\xA9"},
      {"../other", true, ""},
      {"../other", false, ""},
      {"a/../../x", true, ""},
      {"a//b", true, ""},
      {"/a", true, ""},
      {"a/", true, ""},
      {".hidden", true, ""},
      {"a\\b", true, ""},
      {"a\tb", true, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRMailStore::FolderPath(box, c.name, c.slash), c.path) << c.name;
  EXPECT_EQ(ZRMailStore::FolderPath(box, "Mail", true, "Mail"), box + "/INBOX");
}

}  // namespace

namespace {

TEST_F(ZRMailStoreTest, ListingIsASortedSnapshotOfMessageNamesOnly) {
  zr::test::WriteFile(inbox + "/20240101000000000000009.in_sg.read", "abc");
  zr::test::WriteFile(inbox + "/20240101000000000000002.in", "12345");
  for (const char* other : {".zrstore", ".enter-1-x", "20240101000000000000003.rcpt", "notes.in", "7.in_x"})
    zr::test::WriteFile(inbox + "/" + other, "x");
  zr::sys::MakeDirs(inbox + "/20240101000000000000004.in");  // a folder is never a message
  ASSERT_EQ(symlink("/etc/passwd", (inbox + "/20240101000000000000005.in").c_str()), 0);
  // The listing from names alone (no look at any file) agrees, sizes aside.
  for (bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "with sizes" : "names alone");
    std::vector<ZRMailStore::Message> list;
    ASSERT_TRUE(ZRMailStore::ListMessages(inbox, &list, sizes));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "20240101000000000000002.in");  // by UID
    EXPECT_EQ(list[0].uid, 2);
    EXPECT_EQ(list[0].size, sizes ? 5u : 0u);
    EXPECT_EQ(list[0].flags, "");
    EXPECT_EQ(list[1].stem, "20240101000000000000009");
    EXPECT_EQ(list[1].flags, "sg");
    EXPECT_TRUE(list[1].read);
    EXPECT_FALSE(ZRMailStore::ListMessages(root + "/nobody", &list, sizes));
  }
  // Many names in no particular order come back by UID, then by name.
  std::string big = root + "/bob/big";
  zr::sys::MakeDirs(big);
  for (int i = 0; i < 500; ++i) {
    int uid = (i * 7919) % 500 + 1;
    zr::test::WriteFile(big + "/2024010100000000" + std::string(7 - std::to_string(uid).size(), '0') +
                            std::to_string(uid) + (uid % 2 ? ".in" : ".in_s"),
                        "x");
  }
  zr::test::WriteFile(big + "/20230101000000000000007.in_g", "x");  // a second name of UID 7
  std::vector<ZRMailStore::Message> sized, named;
  ASSERT_TRUE(ZRMailStore::ListMessages(big, &sized, true));
  ASSERT_TRUE(ZRMailStore::ListMessages(big, &named, false));
  ASSERT_EQ(named.size(), 501u);
  ASSERT_EQ(sized.size(), named.size());
  for (size_t i = 0; i < named.size(); ++i) {
    EXPECT_EQ(named[i].name, sized[i].name);
    if (i) {
      EXPECT_LE(named[i - 1].uid, named[i].uid);
    }
  }
  EXPECT_EQ(named[6].name, "20230101000000000000007.in_g");
  EXPECT_EQ(ZRMailStore::NextUid(big, named), 501);
}

TEST_F(ZRMailStoreTest, AMessageIsFoundByItsStemAfterARename) {
  zr::test::WriteFile(inbox + "/20240101000000000000002.in", "x");
  ASSERT_EQ(rename((inbox + "/20240101000000000000002.in").c_str(), (inbox + "/20240101000000000000002.in_s").c_str()),
            0);
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "20240101000000000000002"), "20240101000000000000002.in_s");
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "2024010100000000000000"), "");
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "20240101000000000000003"), "");
}

TEST_F(ZRMailStoreTest, FlagChangesRenameByStemAndKeepPop3Marks) {
  const std::string stem = "20240101000000000000002";
  struct Case {
    const char* before;
    unsigned add, remove;
    const char* after;
  } cases[] = {
      {".in", ZRMailStore::kSeen, 0, ".in_s"},
      {".in", 0, ZRMailStore::kSeen, ".in"},  // nothing to change: still new
      {".in_sg", ZRMailStore::kDeleted, ZRMailStore::kSeen, ".in_gd"},
      {".in_s", 0, ZRMailStore::kStoredFlags, ".in_"},
      {".in_s.read", ZRMailStore::kFlagged, 0, ".in_sg.read"},  // POP3's mark stays, adds no letter
  };
  for (bool hint : {false, true}) {
    for (const Case& c : cases) {
      zr::test::WriteFile(inbox + "/" + stem + c.before, "x");
      ZRMailStore::Message m;
      EXPECT_TRUE(ZRMailStore::ChangeFlags(inbox, stem, c.add, c.remove, &m, hint ? stem + c.before : std::string()))
          << c.before;
      EXPECT_EQ(m.name, stem + c.after) << c.before;
      EXPECT_EQ(Messages(inbox), std::vector<std::string>{stem + c.after}) << c.before;
      remove((inbox + "/" + m.name).c_str());
    }
  }
  // Another session renamed it since it was listed: found by its stem,
  // also when the caller names the old name or another message's.
  for (const std::string& known : {std::string(), stem + ".in", std::string("20240101000000000000003.in_g")}) {
    zr::test::WriteFile(inbox + "/" + stem + ".in_g", "x");
    zr::test::WriteFile(inbox + "/20240101000000000000003.in_g", "x");
    ZRMailStore::Message m;
    EXPECT_TRUE(ZRMailStore::ChangeFlags(inbox, stem, ZRMailStore::kSeen, 0, &m, known)) << known;
    EXPECT_EQ(m.name, stem + ".in_sg");
    EXPECT_TRUE(Exists(inbox + "/20240101000000000000003.in_g"));
    remove((inbox + "/" + m.name).c_str());
  }
  EXPECT_FALSE(ZRMailStore::ChangeFlags(inbox, "20240101000000000000009", ZRMailStore::kSeen, 0));
}

TEST_F(ZRMailStoreTest, RemovalToDoneNeverReplacesAndAFailedMoveKeepsTheFile) {
  std::string done = root + "/Pop3Done";
  zr::sys::MakeDirs(done);
  const std::string name = "20240101000000000000002.in_s";
  zr::test::WriteFile(done + "/" + name, "older");
  zr::test::WriteFile(done + "/20240101000000000000002-1.in_s", "older too");
  zr::test::WriteFile(inbox + "/" + name, "newer");
  std::string target;
  ASSERT_TRUE(ZRMailStore::RemoveToDone(inbox + "/" + name, done, &target));
  EXPECT_EQ(target, done + "/20240101000000000000002-2.in_s");
  EXPECT_EQ(zr::test::ReadFile(target), "newer");
  EXPECT_EQ(zr::test::ReadFile(done + "/" + name), "older");
  EXPECT_FALSE(Exists(inbox + "/" + name));

  zr::test::WriteFile(inbox + "/" + name, "kept");
  EXPECT_FALSE(ZRMailStore::RemoveToDone(inbox + "/" + name, root + "/missing", &target));
  EXPECT_EQ(zr::test::ReadFile(inbox + "/" + name), "kept");

  // A removal cut short after its copy (its bytes and time there): that
  // copy is the message's, and no second one is made.
  const std::string other = "20240101000000000000005.in_d";
  zr::test::WriteFile(inbox + "/" + other, "copied before a kill");
  ASSERT_TRUE(zr::sys::CopyFileNoReplace(inbox + "/" + other, done + "/" + other));
  ASSERT_TRUE(ZRMailStore::RemoveToDone(inbox + "/" + other, done, &target));
  EXPECT_EQ(target, done + "/" + other);
  EXPECT_FALSE(Exists(inbox + "/" + other));
  EXPECT_FALSE(Exists(done + "/20240101000000000000005-1.in_d"));
}

TEST_F(ZRMailStoreTest, RemovalToDoneOnAnotherFileSystemCopiesThenRemoves) {
  // Pop3Done on the shared-memory tmpfs while the store is elsewhere.
  char pattern[] = "/dev/shm/zrdone.XXXXXX";
  struct stat store, shm;
  if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm here";
  std::string done = pattern;
  if (stat(root.c_str(), &store) != 0 || stat(done.c_str(), &shm) != 0 || store.st_dev == shm.st_dev) {
    rmdir(done.c_str());
    GTEST_SKIP() << "the test folder and /dev/shm are one file system";
  }
  const std::string name = "20240101000000000000002.in_sd";
  zr::test::WriteFile(done + "/" + name, "older");
  std::string text = "Subject: x\r\n\r\n" + std::string(100000, 'b') + "\r\n";
  zr::test::WriteFile(inbox + "/" + name, text);
  ASSERT_TRUE(zr::sys::SetFileWriteTime((inbox + "/" + name).c_str(), 1700000000));
  std::string target;
  ASSERT_TRUE(ZRMailStore::RemoveToDone(inbox + "/" + name, done, &target));
  // A taken name is passed by there too; the copy is byte for byte, keeps
  // its date, and the message left; no temporary stays behind.
  EXPECT_EQ(target, done + "/20240101000000000000002-1.in_sd");
  EXPECT_EQ(zr::test::ReadFile(target), text);
  EXPECT_EQ(zr::test::ReadFile(done + "/" + name), "older");
  struct stat copy;
  ASSERT_EQ(stat(target.c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mtime, 1700000000);
  EXPECT_FALSE(Exists(inbox + "/" + name));
  std::vector<zr::sys::ListedEntry> left;
  zr::sys::ListDirectory(done, "*", &left);
  for (const auto& e : left) {
    if (e.name == "." || e.name == "..") continue;
    EXPECT_TRUE(e.name == name || done + "/" + e.name == target) << e.name;
    unlink((done + "/" + e.name).c_str());
  }
  rmdir(done.c_str());
}

TEST_F(ZRMailStoreTest, AMoveIntoAFolderOnAnotherFileSystemLeavesNothingBehind) {
  // The mover's move out of a queue folder on another file system is a
  // copy first; the source must go, or every pass would deliver it again.
  char pattern[] = "/dev/shm/zrqueue.XXXXXX";
  struct stat store, shm;
  if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm here";
  std::string queue = pattern;
  if (stat(root.c_str(), &store) != 0 || stat(queue.c_str(), &shm) != 0 || store.st_dev == shm.st_dev) {
    rmdir(queue.c_str());
    GTEST_SKIP() << "the test folder and /dev/shm are one file system";
  }
  std::string source = queue + "/20240101000000000000009.in";
  zr::test::WriteFile(source, "Subject: moved\r\n\r\nbody\r\n");
  std::string target;
  {
    ZRMailStore mover(counter);
    ASSERT_TRUE(mover.Enter(source, inbox, ZRMailStore::How::kMove, &target, false));
    ASSERT_TRUE(mover.Flush());
  }
  EXPECT_EQ(zr::test::ReadFile(target), "Subject: moved\r\n\r\nbody\r\n");
  EXPECT_FALSE(Exists(source));
  rmdir(queue.c_str());
}

TEST_F(ZRMailStoreTest, UidsKeepGrowingAfterTheHighestMessageLeaves) {
  // The highest message leaves the folder (to Pop3Done, moved into another
  // folder, or deleted by a cleaner that records it first), then the
  // counter is lost: the next entry still lands above it, also in another
  // process that reads the folder afresh.
  enum Way { kToDone, kMovedAway, kDeleted };
  struct Case {
    const char* name;
    Way way;
  };
  for (const Case& c : {Case{"moved to Pop3Done", kToDone}, Case{"moved into another folder", kMovedAway},
                        Case{"deleted after RecordLeaving", kDeleted}}) {
    SCOPED_TRACE(c.name);
    std::string folder = root + "/bob/" + c.name;
    zr::sys::MakeDirs(folder);
    ZRMailStore store(counter);
    std::vector<std::string> entered(3);
    for (std::string& path : entered) ASSERT_TRUE(store.Enter(Source("m.in"), folder, ZRMailStore::How::kMove, &path));
    int64_t highest = ZRMessageUid(entered[2].c_str());
    if (c.way == kToDone) {
      ASSERT_TRUE(ZRMailStore::RemoveToDone(entered[2], root + "/bob"));
      ASSERT_TRUE(ZRMailStore::RemoveToDone(entered[0], root + "/bob"));  // a lower one: nothing to record
    } else if (c.way == kMovedAway) {
      std::string other = root + "/bob/Other";
      zr::sys::MakeDirs(other);
      ASSERT_TRUE(store.Enter(entered[2], other, ZRMailStore::How::kMove));
    } else {
      ASSERT_TRUE(ZRMailStore::RecordLeaving(entered[2]));
      ASSERT_EQ(unlink(entered[2].c_str()), 0);
    }
    EXPECT_EQ(ZRMailStore::HighestUid(folder), highest);
    ASSERT_EQ(unlink(counter.c_str()), 0);
    std::string next;
    ASSERT_TRUE(store.Enter(Source("n.in"), folder, ZRMailStore::How::kMove, &next));
    EXPECT_GT(ZRMessageUid(next.c_str()), highest);
  }
  // The counter file restored to an old value while the process runs,
  // nothing removed: the folder's newest entries are above what its state
  // file holds, yet the next entry lands above them.
  {
    std::string folder = root + "/bob/Kept";
    zr::sys::MakeDirs(folder);
    ZRMailStore store(counter);
    std::string path;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.Enter(Source("k.in"), folder, ZRMailStore::How::kMove, &path));
    int64_t highest = ZRMessageUid(path.c_str());
    zr::test::WriteFile(counter, std::string("\x01\0\0\0", 4));
    usleep(1100000);  // a new second: a repeated number would make a new name, not a clash
    ASSERT_TRUE(store.Enter(Source("l.in"), folder, ZRMailStore::How::kMove, &path));
    EXPECT_GT(ZRMessageUid(path.c_str()), highest);
  }
  // A folder the store never entered into keeps no state: nothing is
  // written there (its next use draws a fresh UIDVALIDITY).
  std::string spoolMessage = Source("20240101000000000000077.in");
  EXPECT_TRUE(ZRMailStore::RecordLeaving(spoolMessage));
  EXPECT_FALSE(Exists(spool + "/.zrstore"));
}

TEST_F(ZRMailStoreTest, EveryWayOutNotesTheNameThatLeft) {
  // Whichever way a message leaves a mailbox folder, its stem is noted in
  // the folder's file of names that left, so a reader knows a file that
  // comes back under it for one put back beside the store.
  ZRMailStore store(counter);
  std::vector<std::string> entered(6);
  for (std::string& path : entered) ASSERT_TRUE(store.Enter(Source("m.in"), inbox, ZRMailStore::How::kMove, &path));
  std::string done = root + "/Pop3Done", other = root + "/bob/Other";
  zr::sys::MakeDirs(done);
  zr::sys::MakeDirs(other);
  ASSERT_TRUE(ZRMailStore::RemoveToDone(entered[0], done));
  ASSERT_TRUE(ZRMailStore::DropMessage(entered[1]));
  std::vector<int> errors;
  ZRMailStore::DropMessages({entered[2], entered[3]}, &errors);
  EXPECT_EQ(errors, std::vector<int>({0, 0}));
  ASSERT_TRUE(store.Enter(entered[4], other, ZRMailStore::How::kMove));
  ZRMailStore::RemoveManyToDone({entered[5]}, done, {}, &errors);
  EXPECT_EQ(errors, std::vector<int>({0}));
  std::vector<std::string> stems;
  for (const std::string& path : entered) stems.emplace_back(ZRMailStore::Stem(path.substr(path.rfind('/') + 1)));
  std::vector<ZRMailStore::Item> left;
  ASSERT_TRUE(ZRMailStore::LeftStems(inbox, &left));
  std::vector<std::string> noted;
  for (const ZRMailStore::Item& item : left) noted.push_back(item.Stem().str());
  EXPECT_EQ(noted, stems);
  // A spool folder (no state file) notes nothing: its messages were never
  // numbered for a reader.
  EXPECT_FALSE(Exists(spool + "/" + ZRMailStore::kLeftFile));
  // Rewritten with the stems still needed.
  ZRMailStore::KeepLeft(inbox, [&](const ZRMailStore::Item& item) { return item.Stem() == stems[3]; });
  ASSERT_TRUE(ZRMailStore::LeftStems(inbox, &left));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Stem().str(), stems[3]);
}

}  // namespace
