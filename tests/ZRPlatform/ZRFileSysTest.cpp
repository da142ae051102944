#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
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
