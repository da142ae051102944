#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ZRDirectory.h"
#include "ZRTestSupport.h"

namespace {

std::string MakeTree() {
  std::string dir = zr::test::MakeTempDir("dir");
  for (const char* n : {"10.in", "9.in", "100.in", "x.rcpt", "Mixed.IN"}) zr::test::WriteFile(dir + "/" + n, "abc");
  mkdir((dir + "/sub").c_str(), 0755);
  mkdir((dir + "/sub/deeper").c_str(), 0755);
  mkdir((dir + "/.hidden").c_str(), 0755);
  zr::test::WriteFile(dir + "/sub/1.in", "x");
  zr::test::WriteFile(dir + "/sub/deeper/2.in", "x");
  zr::test::WriteFile(dir + "/sub/deeper/3.in", "x");
  zr::test::WriteFile(dir + "/.hidden/4.in", "x");
  return dir;
}

}  // namespace

TEST(ZRDirectory, SearchWalksEntriesInNameOrder) {
  std::string dir = MakeTree();
  ZRDirectory d;
  EXPECT_STREQ(d.GetFilename(), "");
  EXPECT_EQ(d.GetAttribute(), 0u);
  EXPECT_FALSE(d.Next());
  EXPECT_FALSE(d.Close());

  ASSERT_TRUE(d.First(dir.c_str(), "*.in"));
  std::vector<std::string> names;
  do names.push_back(d.GetFilename());
  while (d.Next());
  EXPECT_EQ(names, (std::vector<std::string>{"10.in", "100.in", "9.in", "Mixed.IN"}));
  EXPECT_FALSE(d.Next());
  EXPECT_TRUE(d.IsOpen());  // a search that ran out stays open until Close
  EXPECT_TRUE(d.Close());
  EXPECT_FALSE(d.Close());

  ASSERT_TRUE(d.First(dir.c_str(), "100.in"));
  EXPECT_EQ(d.GetSize(), 3u);
  EXPECT_EQ(d.GetFileUid(), 100);
  EXPECT_STREQ(d.GetFileUidText(), "100");
  EXPECT_EQ(d.GetPathname(), dir + "/100.in");
  EXPECT_GT(d.GetTimeUTC(), 1000000000);
  EXPECT_FALSE(d.IsDirectory());
  struct tm local = {};
  EXPECT_EQ(d.GetTimeLOC(&local), &local);
  EXPECT_GT(local.tm_year, 100);

  // A trailing separator is not doubled.
  ASSERT_TRUE(d.First((dir + "/").c_str(), "9.in"));
  EXPECT_EQ(d.GetPathname(), dir + "/9.in");

  ASSERT_TRUE(d.First(dir.c_str(), "*.*"));
  EXPECT_STREQ(d.GetFilename(), ".");  // directories and dot entries are part of a search
  EXPECT_TRUE(d.IsDirectory());
  EXPECT_TRUE(d.StartWithDot());

  EXPECT_FALSE(d.First(dir.c_str(), "*.none"));
  EXPECT_FALSE(d.IsOpen());
  EXPECT_FALSE(d.First((dir + "/missing").c_str(), "*"));
}

TEST(ZRDirectory, CountsAndDeletes) {
  std::string dir = MakeTree();
  ZRDirectory d;
  EXPECT_EQ(d.CountFiles(dir.c_str(), "*.*"), 5);  // the sub-directories are not counted
  EXPECT_EQ(d.CountFiles(dir.c_str(), "*.in"), 4);
  // Three levels; the directory starting with '.' is skipped.
  EXPECT_EQ(d.CountFilesRecursive(dir.c_str(), "*.in"), 7);
  EXPECT_EQ(d.CountFilesRecursive((dir + "/sub").c_str(), "*.*"), 3);
  EXPECT_EQ(d.Delete(dir.c_str(), "*.in"), 4);
  EXPECT_EQ(d.CountFiles(dir.c_str(), "*.*"), 1);
  EXPECT_EQ(access((dir + "/sub").c_str(), F_OK), 0);
  EXPECT_EQ(d.Delete(dir.c_str(), "*.in"), 0);
}

// A walk never goes through a link to a folder: one link back to the
// folder would count its file again at every level, two would never end.
TEST(ZRDirectory, RecursiveCountNeverFollowsLinksToFolders) {
  std::string dir = zr::test::MakeTempDir("links");
  zr::test::WriteFile(dir + "/1.in", "x");
  ASSERT_EQ(symlink(".", (dir + "/self").c_str()), 0);
  ZRDirectory d;
  EXPECT_EQ(d.CountFilesRecursive(dir.c_str(), "*.in"), 1);
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/again").c_str()), 0);
  EXPECT_EQ(d.CountFilesRecursive(dir.c_str(), "*.in"), 1);
  // A link to a folder elsewhere is not walked either; a link to a file is
  // a file.
  std::string other = zr::test::MakeTempDir("elsewhere");
  zr::test::WriteFile(other + "/2.in", "x");
  ASSERT_EQ(symlink(other.c_str(), (dir + "/other").c_str()), 0);
  ASSERT_EQ(symlink("1.in", (dir + "/link.in").c_str()), 0);
  EXPECT_EQ(d.CountFilesRecursive(dir.c_str(), "*.in"), 2);
  ASSERT_TRUE(d.First(dir.c_str(), "other"));
  EXPECT_TRUE(d.IsDirectory());
  EXPECT_TRUE(d.IsLink());
}

TEST(ZRDirectory, FolderNamesInModifiedUtf7) {
  std::string dir = zr::test::MakeTempDir("utf7");
  for (const char* n : {"Entw\xC3\xBC" "rfe", "R&D", "plain"}) mkdir((dir + "/" + n).c_str(), 0755);
  ZRDirectory d;
  std::vector<std::string> names;
  for (bool more = d.First(dir.c_str(), "*"); more; more = d.Next())
    if (!d.StartWithDot()) names.push_back(d.GetFilenameUtf7());
  EXPECT_EQ(names, (std::vector<std::string>{"Entw&APw-rfe", "plain", "R&-D"}));
}

TEST(ZRFileEntry, FileTimesConvert) {
  EXPECT_EQ(ZRFileTimeToUnix(ZRFileTimeFromUnix(1173103389)), 1173103389);
  ZRFileTime zero;
  EXPECT_EQ(ZRFileTimeToUnix(zero), -11644473600LL);
  ZRFindData data;
  strcpy(data.fileName, "20070305140309000000042.in");
  EXPECT_EQ(ZRDirectory::ExtractUid(data), 42);
}
