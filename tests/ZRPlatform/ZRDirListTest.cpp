/*
 * Checks folder reading with real files in temporary folders. The wildcard matcher is tried alone
 * on a table of pairs, ListDirectory is checked for order, attributes and links, and ForEachName
 * for its answer whether the folder changed during the read. Both folder tests make their own
 * folder, and later steps in them build on the entries left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "ZRDirList.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRDirList, WildcardsFollowWindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},      {"*.*", "a.b.c", true},        {"*", "x", true},
      {"*.in", "123.in", true},     {"*.in", "123.IN", true},      {"*.IN", "123.in", true},
      {"*.in", "123.in_sg", false}, {"*.in*", "123.in_sg", true},  {"*.in*", "123.rcpt", false},
      {"?.in", "9.in", true},       {"?.in", "10.in", false},      {"a*b?c", "aXXbYc", true},
      {"a*b?c", "abc", false},      {"name.*", "name", true},      {"name.*", "name.txt", true},
      {"*.", "noext", true},        {"*.", "has.ext", false},      {"", "x", false},
      {"*.rcpt", "1.RCPT", true},   {"Spool*", "spoolfile", true}, {"*b", "bab", true}, {"*a", "bab", false},
      // a '?' that meets a '.' of the name or its end matches nothing
      {"a?.txt", "a.txt", true},    {"a?.txt", "ab.txt", true},    {"a?.txt", "abc.txt", false},
      {"a??.txt", "a.txt", true},   {"???", "ab", true},           {"???", "abcd", false},
      {"a?b", "a.b", false},        {"*?.in", "1.in", true},       {"?.in", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFileName(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(ZRDirList, ListingIsSortedWithAttributes) {
  std::string dir = zr::test::MakeTempDir("dl");
  // "A.in" and "a.in" must stay two files, so this needs a file system that tells case apart.
  for (const char* n : {"b.in", "A.in", "c.IN", "a.in", ".hidden.in", "x.rcpt"})
    zr::test::WriteFile(dir + "/" + n, "12345");
  mkdir((dir + "/sub.in").c_str(), 0755);
  chmod((dir + "/b.in").c_str(), 0444);

  std::vector<ListedEntry> entries;
  ASSERT_TRUE(ListDirectory(dir, "*.in", &entries));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // The checks by index below rely on this order: 3 is the read-only "b.in", 5 the folder
  // "sub.in".
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.in", "A.in", "a.in", "b.in", "c.IN", "sub.in"}));
  EXPECT_EQ(entries[0].attributes, kAttributeArchive | kAttributeHidden);
  EXPECT_EQ(entries[1].size, 5u);
  EXPECT_TRUE(entries[3].attributes & kAttributeReadOnly);
  EXPECT_EQ(entries[5].attributes & kAttributeDirectory, kAttributeDirectory);

  ASSERT_TRUE(ListDirectory(dir, "*.*", &entries));
  ASSERT_GE(entries.size(), 2u);
  // The leading dot marks ".hidden.in" as hidden, but not the folder's own "." entry.
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_EQ(entries[0].attributes & kAttributeHidden, 0u);

  // A link is described by what it points to and marked as a link.
  ASSERT_EQ(symlink("sub.in", (dir + "/folder-link").c_str()), 0);
  ASSERT_EQ(symlink("a.in", (dir + "/file-link").c_str()), 0);
  ASSERT_TRUE(ListDirectory(dir, "*-link", &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file-link");
  EXPECT_EQ(entries[0].attributes, kAttributeArchive | kAttributeReparsePoint);
  // The size is the 5 bytes of "a.in", not the 4 characters of the link's text.
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_EQ(entries[1].attributes & (kAttributeDirectory | kAttributeReparsePoint),
            kAttributeDirectory | kAttributeReparsePoint);
  ASSERT_TRUE(ListDirectory(dir, "a.in", &entries));
  EXPECT_EQ(entries[0].attributes & kAttributeReparsePoint, 0u);

  // The vector still holds "a.in" from the call before, so finding it empty shows that a failed
  // listing clears it.
  EXPECT_FALSE(ListDirectory(dir + "/missing", "*", &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(ZRDirList, AReadDuringAChangeIsNeverCalledUnchanged) {
  std::string dir = zr::test::MakeTempDir("dlstable");
  zr::test::WriteFile(dir + "/1.in", "x");
  zr::test::WriteFile(dir + "/.staged", "y");
  // A rename into the folder while it is read, a create, a removal: each
  // read is reported as changed.
  const std::function<void()> changes[] = {
      [&] { rename((dir + "/.staged").c_str(), (dir + "/2.in").c_str()); },
      [&] { zr::test::WriteFile(dir + "/3.in", "z"); },
      [&] { unlink((dir + "/1.in").c_str()); },
  };
  for (const auto& change : changes) {
    usleep(50000);  // the folder's last change lies well before the read
    // Starts as true, so a false can only come from the read.
    bool unchanged = true, changed = false;
    ASSERT_TRUE(ForEachName(dir, "*", [&](const char*, uint32_t) {
      // The change runs at the first name only; a second rename or removal would find nothing left
      // to act on.
      if (!changed) change();
      changed = true;
    }, &unchanged));
    EXPECT_FALSE(unchanged);
  }
  // Left alone, the folder reads as unchanged where the file system keeps
  // precise times of this machine's clock (else always as changed).
  usleep(50000);
  // Starts as false here, so that a true must come from the read.
  bool unchanged = false;
  ASSERT_TRUE(ForEachName(dir, "*", [](const char*, uint32_t) {}, &unchanged));
  struct statfs fs;
  ASSERT_EQ(statfs(dir.c_str(), &fs), 0);
  bool precise = fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC || fs.f_type == XFS_SUPER_MAGIC ||
                 fs.f_type == BTRFS_SUPER_MAGIC;
  EXPECT_EQ(unchanged, precise);
  // Where the read before set the flag to true, this shows that a failed read sets it back.
  EXPECT_FALSE(ForEachName(dir + "/missing", "*", [](const char*, uint32_t) {}, &unchanged));
  EXPECT_FALSE(unchanged);
}
