/*
 * Checks path parsing and the file and folder operations against real temporary directories. The
 * move tests look at both ends, the content and the directory listing, so a lost source, a
 * replaced target or a leftover temporary shows up. Paths are given with either separator, while
 * the results are read back through plain POSIX calls and helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

// Returns the entry names without "." and "..", in whatever order readdir gives them; a directory
// that cannot be opened yields an empty list, the same as an empty one.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

}  // namespace

TEST(ZRRtlFile, NameFunctions) {
  // '/', '\\' and ':' all end the folder part, so the dot in "dir.x\\file" starts no type. Without
  // a type or a folder the path comes back whole; "file." has a type, but an empty one.
  struct Case {
    const char* path;
    const char* type;
    const char* name;
    const char* withoutType;
    const char* withoutName;
  } cases[] = {
      {"dir.x\\file", "dir.x\\file", "file", "dir.x\\file", "dir.x"},
      {"a.b.txt", "txt", "a.b.txt", "a.b", "a.b.txt"},
      {"file.", "", "file.", "file", "file."},
      {"C:\\a\\b.txt", "txt", "b.txt", "C:\\a\\b", "C:\\a"},
      {"C:b.txt", "txt", "b.txt", "C:b", "C:"},
      {"b.txt", "txt", "b.txt", "b", "b.txt"},
      {"dir/sub\\name.in", "in", "name.in", "dir/sub\\name", "dir/sub"},
      {"/spool/", "/spool/", "", "/spool/", "/spool"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ZRFindFileType(c.path), c.type) << c.path;
    EXPECT_STREQ(ZRFindFileName(c.path), c.name) << c.path;
    // The removing functions cut the path in place, so each gets its own copy.
    std::string a = c.path, b = c.path;
    EXPECT_STREQ(ZRRemoveFileType(a.data()), c.withoutType) << c.path;
    EXPECT_STREQ(ZRRemoveFileName(b.data()), c.withoutName) << c.path;
  }
  const char* noType = "dir.x\\file";
  EXPECT_EQ(ZRFindFileType(noType), noType) << "the path itself, not a copy";
  EXPECT_EQ(ZRFindFileName(nullptr), nullptr);
}

TEST(ZRRtlFile, MovesNeverReplaceATarget) {
  std::string dir = zr::test::MakeTempDir("move");
  std::string src = dir + "/1.in", dst = dir + "/2.in";
  WriteFile(src, "new message");
  WriteFile(dst, "old message");
  // The copy flag permits a fallback, not an overwrite, so both values must refuse and leave the
  // two files as they were.
  for (bool copy : {false, true}) {
    EXPECT_FALSE(ZRMoveFile(src.c_str(), dst.c_str(), copy)) << copy;
    EXPECT_EQ(ReadFile(dst), "old message");
    EXPECT_EQ(ReadFile(src), "new message");
  }
  EXPECT_EQ(Listing(dir).size(), 2u) << "no temporary left behind";

  std::string third = dir + "\\3.in";  // either separator
  EXPECT_TRUE(ZRMoveFile(src.c_str(), third.c_str(), false));
  EXPECT_EQ(ReadFile(dir + "/3.in"), "new message");
  EXPECT_FALSE(ZRMoveFile(src.c_str(), third.c_str(), true)) << "the source is gone";

  EXPECT_TRUE(ZRCopyFile(dst.c_str(), (dir + "/3.in").c_str())) << "a plain copy replaces";
  EXPECT_EQ(ReadFile(dir + "/3.in"), "old message");
  EXPECT_FALSE(ZRCopyFile((dir + "/none").c_str(), (dir + "/x").c_str()));
  EXPECT_TRUE(ZRDeleteFile(dst.c_str()));
  EXPECT_FALSE(ZRDeleteFile(dst.c_str()));

  std::string sub = dir + "/sub", moved = dir + "/moved", busy = dir + "/busy";
  mkdir(sub.c_str(), 0700);
  mkdir(busy.c_str(), 0700);
  // The target is an empty folder, which a plain POSIX rename would replace without complaint, so
  // the refusal needs a check of its own.
  EXPECT_FALSE(ZRMoveDirectory(sub.c_str(), busy.c_str()));
  EXPECT_TRUE(ZRMoveDirectory((sub + "/").c_str(), moved.c_str()));
  EXPECT_TRUE(ZRVerifyDirectory(moved.c_str()));
  EXPECT_TRUE(ZRDeleteDirectory(moved.c_str()));
  EXPECT_FALSE(ZRVerifyDirectory(moved.c_str()));
}

TEST(ZRRtlFile, AMoveAcrossFileSystemsCopies) {
  // The process id keeps runs that overlap from sharing the folder.
  std::string shm = "/dev/shm/zrtest-" + std::to_string(getpid());
  std::string disk = zr::test::MakeTempDir("disk");
  struct stat a, b;
  // Equal device numbers mean one file system, where a plain rename would succeed and the copying
  // path would not be reached.
  if (mkdir(shm.c_str(), 0700) != 0 || stat(shm.c_str(), &a) != 0 || stat(disk.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    rmdir(shm.c_str());
    GTEST_SKIP() << "no second file system at hand";
  }
  std::string src = shm + "/4.in";
  std::string body(100000, 'm');
  // A NUL inside the body shows that the copy goes by size and does not stop as a text would.
  body[5] = '\0';
  WriteFile(src, body);
  // Set explicitly, because the mode of a new file depends on the umask; the copy must carry it
  // over.
  chmod(src.c_str(), 0640);
  EXPECT_FALSE(ZRMoveFile(src.c_str(), (disk + "/4.in").c_str(), false));
  EXPECT_TRUE(ZRMoveFile(src.c_str(), (disk + "/4.in").c_str(), true));
  EXPECT_EQ(ReadFile(disk + "/4.in"), body);
  EXPECT_NE(access(src.c_str(), F_OK), 0);
  // The listing holds the target alone, so no temporary file remains after the copy.
  EXPECT_EQ(Listing(disk), std::vector<std::string>{"4.in"});
  struct stat st;
  ASSERT_EQ(stat((disk + "/4.in").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The fallback never overwrites either.
  WriteFile(src, "another");
  EXPECT_FALSE(ZRMoveFile(src.c_str(), (disk + "/4.in").c_str(), true));
  EXPECT_EQ(ReadFile(disk + "/4.in"), body);
  EXPECT_EQ(Listing(disk).size(), 1u);
  // The refused move leaves the source in place, and rmdir works only on an empty folder.
  unlink(src.c_str());
  rmdir(shm.c_str());
}

TEST(ZRRtlFile, CreateDirectoryBuildsEveryLevelWithTheSuiteSecurity) {
  std::string base = zr::test::MakeTempDir("mk");
  // Mixed separators and a trailing one must still give three nested levels, not a name containing
  // a backslash.
  std::string deep = base + "\\one/two\\three\\";
  EXPECT_TRUE(ZRCreateDirectory(deep.c_str()));
  for (const char* level : {"/one", "/one/two", "/one/two/three"}) {
    struct stat st;
    ASSERT_EQ(stat((base + level).c_str(), &st), 0) << level;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 includes the set-group-ID bit, which lets new entries inherit the folder's
    // group; 0777 would hide its absence.
    EXPECT_EQ(st.st_mode & 07777, mode_t(02770)) << level;
    EXPECT_EQ(st.st_gid, zr::sys::SuiteGroup());
  }
  EXPECT_TRUE(ZRVerifyDirectory(deep.c_str()));
  EXPECT_TRUE(ZRCreateDirectory(deep.c_str())) << "an existing folder is fine";
  WriteFile(base + "/file", "");
  // A regular file in the middle of the path cannot hold a folder, so creation fails.
  EXPECT_FALSE(ZRCreateDirectory((base + "/file/sub").c_str()));
  EXPECT_FALSE(ZRVerifyDirectory((base + "/file").c_str()));
  EXPECT_FALSE(ZRCreateDirectory(""));
}
