#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRGroupFile.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWholeFile.h"

using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

// Gives the permission bits without the file type, or 0 when the file cannot be examined.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The text is captured by value, so the writer stays valid after the caller's temporary string is
// gone.
zr::sys::ReplaceWriter Writes(const std::string& text) {
  return [text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); };
}

}  // namespace

TEST(ZRWholeFile, ReplaceKeepsThePreviousFileAndItsMode) {
  std::string dir = zr::test::MakeTempDir("replace");
  std::string file = dir + "/f.txt";
  zr::sys::ReplaceOptions options;
  options.keepSuffix = ".old";
  options.newMode = 0640;
  ASSERT_TRUE(zr::sys::ReplaceFile(file, options, Writes("one")));
  EXPECT_EQ(ReadFile(file), "one");
  EXPECT_EQ(ModeOf(file), 0640u) << "a new file gets the mode asked for";
  // The first replacement had no earlier file, so there is nothing to keep as ".old".
  EXPECT_NE(access((file + ".old").c_str(), F_OK), 0);
  // 0600 differs from options.newMode, so the check after the second replacement can tell a kept
  // mode from a newly given one.
  chmod(file.c_str(), 0600);
  ASSERT_TRUE(zr::sys::ReplaceFile(file, options, Writes("two")));
  EXPECT_EQ(ReadFile(file), "two");
  EXPECT_EQ(ReadFile(file + ".old"), "one");
  EXPECT_EQ(ModeOf(file), 0600u) << "a replaced file keeps its mode";
  EXPECT_NE(access((file + ".new").c_str(), F_OK), 0);

  // A symlinked file is replaced through the link.
  std::string link = dir + "/link.txt";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_TRUE(zr::sys::ReplaceFile(link, options, Writes("three")));
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not show that the link
  // survived.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(file), "three");
}

TEST(ZRWholeFile, AFailedWriteLeavesTheFileAlone) {
  std::string dir = zr::test::MakeTempDir("replace");
  std::string file = dir + "/f.txt";
  WriteFile(file, "kept");
  zr::sys::ReplaceOptions options;
  options.keepSuffix = ".old";
  // The writer fails as a full disk would. Its errno must still be there after ReplaceFile has
  // cleaned up, since the caller learns the cause from it.
  EXPECT_FALSE(zr::sys::ReplaceFile(file, options, [](int) {
    errno = ENOSPC;
    return false;
  }));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ReadFile(file), "kept");
  EXPECT_NE(access((file + ".new").c_str(), F_OK), 0) << "the temporary file is gone";
  EXPECT_NE(access((file + ".old").c_str(), F_OK), 0);

  // A regular file used as a folder makes the path itself fail, before there is anything to
  // replace.
  WriteFile(dir + "/plain", "x");
  EXPECT_FALSE(zr::sys::ReplaceFile(dir + "/plain/f.txt", options, Writes("y")));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(ZRWholeFile, ReadWholeAndCreateExclusive) {
  std::string dir = zr::test::MakeTempDir("whole");
  std::string file = dir + "/f.txt";
  std::string text;
  EXPECT_FALSE(zr::sys::ReadWholeFile(file, text));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(zr::sys::CreateFileExclusive(file, 0660, zr::sys::SuiteGroup()));
  EXPECT_EQ(ModeOf(file), 0660u);
  // An empty file is a successful read with empty text, unlike the missing file above, which gives
  // false.
  EXPECT_TRUE(zr::sys::ReadWholeFile(file, text));
  EXPECT_EQ(text, "");
  std::string big(300000, 'z');
  WriteFile(file, big);
  // The name is taken now, so the create must fail with EEXIST; the read below shows that all
  // 300000 bytes are still there.
  EXPECT_FALSE(zr::sys::CreateFileExclusive(file, 0660, zr::sys::SuiteGroup()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(zr::sys::ReadWholeFile(file, text));
  EXPECT_EQ(text, big) << "an existing file is never emptied";
}

TEST(ZRWholeFile, WhatAnotherAccountPutsUnderTheTemporaryNameIsNoWritersFile) {
  // The tables' and settings' folders are the group's: a member may put a
  // FIFO or a link under "<file>.new", or keep the writers' lock on it.
  // The FIFO or link goes and the file is replaced as ever, the file the
  // link names untouched; a lock kept past the writers' wait fails the
  // replacement (EWOULDBLOCK), the file left as it was.
  std::string dir = zr::test::MakeTempDir("temporary");
  std::string file = dir + "/LocalPop3Users.txt", temp = file + ".new", outside = dir + "/outside";
  WriteFile(outside, "the account's own\n");
  for (const char* kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    // Put back in each round, so that "new\n" afterwards proves this round's replacement and not
    // the one before.
    WriteFile(file, "old\n");
    if (std::string(kind) == "fifo")
      ASSERT_EQ(mkfifo(temp.c_str(), 0660), 0);
    else
      ASSERT_EQ(symlink(outside.c_str(), temp.c_str()), 0);
    zr::sys::ReplaceOptions options;
    EXPECT_TRUE(zr::sys::ReplaceFile(file, options, Writes("new\n")));
    EXPECT_EQ(ReadFile(file), "new\n");
    EXPECT_EQ(ReadFile(outside), "the account's own\n");
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
  }
  // The last round left nothing under the temporary name, so this makes a regular file there to
  // hold the lock on.
  WriteFile(temp, "");
  int held = open(temp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so it blocks ReplaceFile's own open of the same
  // file even within one process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int64_t start = zr::sys::MonotonicMs();
  // Cleared so that EWOULDBLOCK below can come only from this call.
  errno = 0;
  EXPECT_FALSE(zr::sys::ReplaceFile(file, zr::sys::ReplaceOptions{}, Writes("later\n")));
  EXPECT_EQ(errno, EWOULDBLOCK);
  int64_t took = zr::sys::MonotonicMs() - start;
  // The second of slack allows for a wait that ends slightly early; a call that gave up at once
  // would still fail here.
  EXPECT_GE(took, zr::sys::kWritersLockWaitMs - 1000);  // ended by its bound (the lock is never let go)
  // The text is that of the loop's last replacement, so the refused one changed nothing.
  EXPECT_EQ(ReadFile(file), "new\n");
  close(held);
}
