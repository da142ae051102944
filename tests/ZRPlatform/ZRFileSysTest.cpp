#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRGroupFile.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRFileSys, PrivateFolders) {
  std::string base = zr::test::MakeTempDir("priv");
  std::string made = base + "/a/b/private";
  EXPECT_TRUE(EnsurePrivateFolder(made));
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  struct Case {
    mode_t mode;
    bool isPrivate;
  } cases[] = {{0700, true}, {0755, true}, {0770, false}, {0703, false}, {01777, false}};
  for (const auto& c : cases) {
    std::string dir = zr::test::MakeTempDir("m");
    chmod(dir.c_str(), c.mode);
    EXPECT_EQ(IsPrivateFolder(dir), c.isPrivate) << std::oct << c.mode;
  }

  // A link to a private folder is not one: it could be pointed elsewhere.
  std::string link = base + "/link";
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_FALSE(IsPrivateFolder(link));
  EXPECT_FALSE(EnsurePrivateFolder(link));
  zr::test::WriteFile(base + "/file", "x");
  EXPECT_FALSE(EnsurePrivateFolder(base + "/file"));
}

// Shared folders are 02770 in the suite's group whatever the umask: a folder
// left 0750 in its creator's group would shut the group's other users out.
TEST(ZRFileSys, SharedFoldersTakeTheirModeAndGroupNotTheUmask) {
  std::string base = zr::test::MakeTempDir("shared");
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    zr::test::ScopedUmask umask(mask);
    std::string top = base + "/" + std::to_string(mask);
    EXPECT_TRUE(MakeSharedFolder(top + "/a/b/"));  // missing parents too; a trailing '/' is fine
    for (const std::string& made : {top, top + "/a", top + "/a/b"}) EXPECT_TRUE(zr::test::IsSharedFolder(made));
    EXPECT_TRUE(MakeSharedFolder(top + "/a/b"));  // there already
  }
  // A folder that exists keeps what its owner gave it.
  std::string own = zr::test::MakeTempDir("own");
  chmod(own.c_str(), 0750);
  EXPECT_TRUE(MakeSharedFolder(own));
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // A file in the way is no folder.
  zr::test::WriteFile(base + "/file", "x");
  EXPECT_FALSE(MakeSharedFolder(base + "/file"));
  EXPECT_FALSE(MakeSharedFolder(base + "/file/below"));
  EXPECT_FALSE(MakeSharedFolder(""));
}

TEST(ZRFileSys, WriteAllWritesEverything) {
  std::string path = zr::test::MakeTempDir("w") + "/out";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string data(1 << 20, 'q');
  EXPECT_TRUE(WriteAll(fd, data.data(), data.size()));
  close(fd);
  EXPECT_EQ(zr::test::ReadFile(path), data);
  EXPECT_FALSE(WriteAll(-1, "x", 1));
}

TEST(ZRFileSys, StaleCopiesOfEndedWritersAreRemovedOthersKept) {
  std::string dir = zr::test::MakeTempDir("stale");
  // A process that has ended: its number is free once it is reaped.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  auto copy = [&](pid_t pid, const char* name) {
    return "." + std::string(name) + "." + std::to_string(pid) + ".0123456789abcdef.part";
  };
  const std::string stale = copy(ended, "1.in");
  const std::vector<std::string> kept = {
      copy(getpid(), "2.in"),          // this process is still writing it
      copy(getppid(), "3.in"),         // so is a running one
      "." + std::string("4.in.x.0123456789abcdef.part"),  // no writer number
      "5.in",                          // a message, not a copy
      ".zrstore",                      // the store's own file
      "." + std::to_string(ended) + ".part",  // not the copy form
  };
  for (const std::string& name : kept) zr::test::WriteFile(dir + "/" + name, "x");
  zr::test::WriteFile(dir + "/" + stale, "half");
  EXPECT_EQ(zr::sys::RemoveStaleCopies(dir), 1);
  EXPECT_NE(access((dir + "/" + stale).c_str(), F_OK), 0);
  for (const std::string& name : kept) EXPECT_EQ(access((dir + "/" + name).c_str(), F_OK), 0) << name;
  EXPECT_EQ(zr::sys::RemoveStaleCopies(dir + "/missing"), 0);
}

TEST(ZRFileSys, FilesInTheGroupsFoldersAreOpenedOnlyAsRegularFilesWithoutWaiting) {
  // What a member of the group may put under a name the service writes or
  // reads there: a link to a file the member cannot write, a FIFO that
  // would hold an open or a read until somebody writes to it.
  std::string dir = zr::test::MakeTempDir("regular");
  std::string outside = dir + "/outside";
  zr::test::WriteFile(outside, "the account's own\n");
  std::string link = dir + "/link", fifo = dir + "/fifo", plain = dir + "/plain";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  zr::test::WriteFile(plain, "old text\n");
  struct Case {
    const std::string& path;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {link, O_WRONLY | O_CREAT | O_TRUNC, ELOOP}, {link, O_RDWR, ELOOP},
      {fifo, O_WRONLY | O_CREAT | O_TRUNC, ENXIO}, {fifo, O_RDWR, EINVAL},
      {fifo, O_RDONLY, EINVAL},                     {dir, O_RDONLY, EISDIR},
      {plain, O_WRONLY | O_TRUNC, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
    errno = 0;
    int fd = OpenRegularFileFor(c.path, c.flags, 0660);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.error);
    if (fd >= 0) {
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking, as any file
      close(fd);
    }
  }
  EXPECT_EQ(zr::test::ReadFile(outside), "the account's own\n");
  EXPECT_EQ(zr::test::ReadFile(plain), "");  // cut once known to be regular
  std::string text = "kept";
  errno = 0;
  EXPECT_FALSE(ReadSmallFile(fifo, text, 64));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(ReadSmallRegularFile(link, text, 64));
  EXPECT_EQ(errno, ELOOP);
  ASSERT_TRUE(ReadSmallFile(link, text, 64));  // a link to a regular file is still read
  EXPECT_EQ(text, "the account's own\n");
  ASSERT_TRUE(ReadSmallRegularFile(outside, text, 5));
  EXPECT_EQ(text, "the a");
}
