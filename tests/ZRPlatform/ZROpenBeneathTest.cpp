// Opening beneath a folder: files and sub-folders are reached; "..", an
// absolute path, a symbolic link anywhere on the way (to a file inside or
// outside the folder, or a linked folder), a folder and a missing file are
// refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZROpenBeneath.h"
#include "ZRTestSupport.h"

namespace {

TEST(ZROpenBeneath, StaysInsideTheFolderWithoutLinks) {
  std::string root = zr::test::MakeTempDir("beneath");
  std::string html = root + "/Html";
  ASSERT_EQ(mkdir(html.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((html + "/sub").c_str(), 0755), 0);
  zr::test::WriteFile(html + "/index.html", "index");
  zr::test::WriteFile(html + "/sub/a.css", "css");
  zr::test::WriteFile(root + "/secret.txt", "secret");
  ASSERT_EQ(symlink("../secret.txt", (html + "/out.html").c_str()), 0);
  ASSERT_EQ(symlink("index.html", (html + "/in.html").c_str()), 0);
  ASSERT_EQ(symlink("sub", (html + "/linked").c_str()), 0);

  std::string text;
  EXPECT_TRUE(zr::sys::ReadFileBeneath(html, "index.html", text, 1024));
  EXPECT_EQ(text, "index");
  EXPECT_TRUE(zr::sys::ReadFileBeneath(html, "sub/a.css", text, 1024));
  EXPECT_EQ(text, "css");
  EXPECT_FALSE(zr::sys::ReadFileBeneath(html, "index.html", text, 3));  // over the limit

  const char* refused[] = {"../secret.txt", "sub/../../secret.txt", "/etc/passwd", "out.html",
                           "in.html",       "linked/a.css",         "sub",         "missing.html", ""};
  for (const char* path : refused) {
    errno = 0;
    int fd = zr::sys::OpenBeneath(html, path, O_RDONLY);
    EXPECT_LT(fd, 0) << path;
    if (fd >= 0) close(fd);
    EXPECT_NE(errno, 0) << path;
  }
}

}  // namespace
