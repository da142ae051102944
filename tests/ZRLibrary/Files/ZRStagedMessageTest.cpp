// Staged messages and all-or-nothing copies: a message appears only whole,
// with its type and date; a discarded or failed one leaves no file, hidden
// or not; a copy failing on any file leaves the folder as it was.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRMailStore.h"
#include "ZRMessageUid.h"
#include "ZRStagedMessage.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWholeFile.h"

namespace {

// Every name in the folder, dot-names included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name != "." && e.name != ".." && e.name != ZRMailStore::kStateFile &&
        e.name != ZRMailStore::kValidityFile) names.push_back(e.name);
  return names;
}

int64_t Mtime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

class ZRStagedMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = zr::test::MakeTempDir("staged");
    counter = root + "/Count.dat";
    inbox = root + "/bob/INBOX";
    trash = root + "/bob/Trash";
    zr::sys::MakeDirs(inbox);
    zr::sys::MakeDirs(trash);
  }
  std::string root, counter, inbox, trash;
};

TEST_F(ZRStagedMessageTest, AMessageAppearsWholeWithItsTypeAndDate) {
  ZRMailStore store(counter);
  // Staged in the mailbox folder, entered into one below it.
  ZRStagedMessage staged(root + "/bob");
  ASSERT_TRUE(staged.Open());
  std::string piece(40000, 'x');
  ASSERT_TRUE(staged.Write("Subject: a\r\n\r\n", 14));
  ASSERT_TRUE(staged.Write(piece.data(), piece.size()));
  ASSERT_TRUE(staged.Write("", 0));
  // Hidden while it is written: no message yet.
  std::vector<ZRMailStore::Message> listed;
  ASSERT_TRUE(ZRMailStore::ListMessages(inbox, &listed));
  EXPECT_TRUE(listed.empty());
  std::string target;
  ASSERT_TRUE(staged.Commit(store, inbox, "in_t", 1700000000, &target));
  EXPECT_EQ(target.substr(target.size() - 5), ".in_t");
  std::string bytes;
  ASSERT_TRUE(zr::sys::ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, "Subject: a\r\n\r\n" + piece);
  EXPECT_EQ(Mtime(target), 1700000000);
  EXPECT_EQ(Names(inbox).size(), 1u);
  EXPECT_EQ(Names(root + "/bob"), (std::vector<std::string>{"INBOX", "Trash"}));
}

TEST_F(ZRStagedMessageTest, ADiscardedOrDroppedMessageLeavesNothing) {
  {
    ZRStagedMessage dropped(inbox);
    ASSERT_TRUE(dropped.Open());
    ASSERT_TRUE(dropped.Write("half a mess", 11));
    EXPECT_EQ(Names(inbox).size(), 1u);  // the hidden file while writing
  }  // the connection went away
  EXPECT_TRUE(Names(inbox).empty());
  ZRMailStore store(counter);
  ZRStagedMessage refused(inbox);
  ASSERT_TRUE(refused.Open());
  ASSERT_TRUE(refused.Write("x", 1));
  EXPECT_FALSE(refused.Commit(store, inbox, "not-a-type", -1, nullptr));
  EXPECT_TRUE(Names(inbox).empty());
  ZRStagedMessage nowhere(root + "/missing");
  EXPECT_FALSE(nowhere.Open());
}

TEST_F(ZRStagedMessageTest, CopiesKeepBytesAndDatesAndGetHigherUids) {
  ZRMailStore store(counter);
  std::vector<ZRMessageCopy> copies;
  for (int i = 0; i < 3; ++i) {
    std::string path = root + "/source" + std::to_string(i);
    zr::test::WriteFile(path, "message " + std::to_string(i) + "\r\n");
    zr::sys::SetFileWriteTime(path.c_str(), 1600000000 + i);
    copies.push_back({path, i == 1 ? "in_sg" : "in_", -1});
  }
  copies[2].mtime = 1234567890;  // a date given with the copy
  std::string seed;
  ZRStagedMessage first(trash);
  ASSERT_TRUE(first.Open() && first.Write("old", 3) && first.Commit(store, trash, "in", -1, &seed));
  std::vector<std::string> targets;
  ASSERT_TRUE(ZRCopyMessages(store, copies, trash, &targets));
  ASSERT_EQ(targets.size(), 3u);
  int64_t previous = ZRMessageUid(seed.c_str());
  for (int i = 0; i < 3; ++i) {
    std::string bytes;
    ASSERT_TRUE(zr::sys::ReadWholeFile(targets[i], bytes));
    EXPECT_EQ(bytes, "message " + std::to_string(i) + "\r\n");
    EXPECT_GT(ZRMessageUid(targets[i].c_str()), previous);
    previous = ZRMessageUid(targets[i].c_str());
  }
  EXPECT_EQ(targets[1].substr(targets[1].size() - 6), ".in_sg");
  EXPECT_EQ(Mtime(targets[0]), 1600000000);
  EXPECT_EQ(Mtime(targets[2]), 1234567890);
  EXPECT_EQ(Names(trash).size(), 4u);
}

TEST_F(ZRStagedMessageTest, ACopyFailingOnItsSecondFileLeavesNothing) {
  ZRMailStore store(counter);
  std::string one = root + "/one";
  zr::test::WriteFile(one, "one\r\n");
  std::vector<ZRMessageCopy> copies = {{one, "in_", -1}, {root + "/gone", "in_", -1}, {one, "in_", -1}};
  EXPECT_FALSE(ZRCopyMessages(store, copies, trash, nullptr));
  EXPECT_TRUE(Names(trash).empty());
  // A type that is no message type fails at the entry: the first copy,
  // already entered, goes again.
  copies = {{one, "in_", -1}, {one, "bogus", -1}};
  EXPECT_FALSE(ZRCopyMessages(store, copies, trash, nullptr));
  EXPECT_TRUE(Names(trash).empty());
}

}  // namespace
