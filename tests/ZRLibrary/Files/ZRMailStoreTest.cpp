// Mailbox store entry step: fresh numbers that only grow in a folder (also
// when the counter fell behind), never replacing a file, copies that leave
// their input, folder names resolved without case and refused when unsafe,
// and two processes entering one folder at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRMailStore.h"
#include "ZRMessageUid.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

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
                        {"17.in_s.read", true},                  {".20240101000000000000017.in", false},
                        {"20240101000000000000017.in_x", false}, {"20240101000000000000017.rcpt", false},
                        {"20240101000000000000017.in.new", false}, {"abc.in", false}};
  for (const Case& c : cases) EXPECT_EQ(ZRMailStore::IsMessageName(c.name), c.message) << c.name;
}

TEST_F(ZRMailStoreTest, TwoProcessesEnteringOneFolderKeepUidsInOrder) {
  // Each helper enters its messages one by one and lists the folder after
  // each entry. No listing may miss a number below its highest one: a
  // client syncing by UID would never see that message.
  const int perProcess = 60;
  std::vector<pid_t> children;
  std::vector<std::string> logs;
  for (int p = 0; p < 2; ++p) {
    logs.push_back(spool + "/snapshots" + std::to_string(p));
    children.push_back(zr::test::Spawn({zr::test::HelperPath("zrmailstore_enter"), counter, inbox, std::to_string(p),
                                        std::to_string(perProcess), logs.back()}));
  }
  for (pid_t child : children) {
    int status = zr::test::WaitChild(child, 60000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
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
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<int64_t> seen;
      std::string line = text.substr(start, end - start);
      for (size_t at = 0; at < line.size();) {
        size_t blank = line.find(' ', at);
        seen.push_back(std::stoll(line.substr(at, blank - at)));
        at = blank + 1;
      }
      ASSERT_FALSE(seen.empty());
      int64_t highest = *std::max_element(seen.begin(), seen.end());
      for (int64_t uid : all) {
        if (uid < highest) {
          EXPECT_NE(std::find(seen.begin(), seen.end(), uid), seen.end()) << uid << " < " << highest;
        }
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, size_t(2 * perProcess));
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
  std::vector<ZRMailStore::Message> list;
  ASSERT_TRUE(ZRMailStore::ListMessages(inbox, &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "20240101000000000000002.in");  // by UID
  EXPECT_EQ(list[0].uid, 2);
  EXPECT_EQ(list[0].size, 5u);
  EXPECT_EQ(list[0].flags, "");
  EXPECT_EQ(list[1].stem, "20240101000000000000009");
  EXPECT_EQ(list[1].flags, "sg");
  EXPECT_TRUE(list[1].read);
  EXPECT_FALSE(ZRMailStore::ListMessages(root + "/nobody", &list));
}

TEST_F(ZRMailStoreTest, AMessageIsFoundByItsStemAfterARename) {
  zr::test::WriteFile(inbox + "/20240101000000000000002.in", "x");
  ASSERT_EQ(rename((inbox + "/20240101000000000000002.in").c_str(), (inbox + "/20240101000000000000002.in_s").c_str()),
            0);
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "20240101000000000000002"), "20240101000000000000002.in_s");
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "2024010100000000000000"), "");
  EXPECT_EQ(ZRMailStore::FindMessage(inbox, "20240101000000000000003"), "");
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
}

}  // namespace
