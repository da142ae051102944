/*
 * Checks the stream calls that translate line ends, the file date calls and the private open mode.
 * OpenStream reports through its last argument whether the mode string means text, and the tests
 * pass a matching flag to the read, write and print calls. What reached the disk is read back
 * separately, so the translated bytes themselves are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRTextFile.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRTextFile, TextModeTranslatesLineEndsBinaryModeDoesNot) {
  std::string dir = zr::test::MakeTempDir("tf");
  std::string text = dir + "/t.txt", raw = dir + "/b.txt";
  bool textMode = false;
  FILE* f = OpenStream(text.c_str(), "w", &textMode);
  ASSERT_TRUE(f);
  EXPECT_TRUE(textMode);
  // The count is of the caller's bytes: 4 are accepted although each of the two line ends grows by
  // one, which makes 6 on disk.
  EXPECT_EQ(StreamWrite(f, "a\nb\n", 4, true), 4u);
  EXPECT_EQ(ftell(f), 6);  // tell is the byte offset on disk
  fclose(f);
  EXPECT_EQ(zr::test::ReadFile(text), "a\r\nb\r\n");

  f = OpenStream(raw.c_str(), "wb", &textMode);
  ASSERT_TRUE(f);
  EXPECT_FALSE(textMode);
  EXPECT_EQ(StreamWrite(f, "a\nb\n", 4, false), 4u);
  fclose(f);
  EXPECT_EQ(zr::test::ReadFile(raw), "a\nb\n");

  zr::test::WriteFile(text, "one\r\ntwo\rx\r\nlast");
  f = OpenStream(text.c_str(), "rt", &textMode);
  ASSERT_TRUE(f);
  char line[64];
  ASSERT_TRUE(StreamGets(line, sizeof line, f, true));
  EXPECT_STREQ(line, "one\n");
  ASSERT_TRUE(StreamGets(line, sizeof line, f, true));
  EXPECT_STREQ(line, "two\rx\n");  // a lone CR stays
  ASSERT_TRUE(StreamGets(line, sizeof line, f, true));
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(StreamGets(line, sizeof line, f, true));
  // The last StreamGets hit the end of the file; rewind clears that state as well as moving back
  // to the start.
  rewind(f);
  char block[64] = {};
  // Of the 16 bytes on disk two CRs are dropped: 4 for "one\n", 6 for "two\rx\n" and 4 for "last"
  // make 14. The zeroed block ends the text for the comparison.
  EXPECT_EQ(StreamRead(block, sizeof block, f, true), 14u);
  EXPECT_STREQ(block, "one\ntwo\rx\nlast");
  fclose(f);
}

TEST(ZRTextFile, PrintAndDates) {
  std::string path = zr::test::MakeTempDir("tf") + "/p.txt";
  FILE* f = OpenStream(path.c_str(), "a+", nullptr);
  ASSERT_TRUE(f);
  auto print = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = StreamPrintV(f, true, fmt, ap);
    va_end(ap);
    return n;
  };
  // As with StreamWrite, the result leaves out the added CR: 5 characters printed, 6 bytes in the
  // file.
  EXPECT_EQ(print("%d-%s\n", 42, "x"), 5);
  fclose(f);
  EXPECT_EQ(zr::test::ReadFile(path), "42-x\r\n");

  FileDates dates;
  ASSERT_TRUE(GetFileDates(path.c_str(), &dates));
  EXPECT_GT(dates.created.seconds, 0);
  ASSERT_TRUE(SetFileWriteTime(path.c_str(), 1000000000));
  ASSERT_TRUE(GetFileDates(path.c_str(), &dates));
  EXPECT_EQ(dates.written.seconds, 1000000000);
  EXPECT_FALSE(GetFileDates((path + ".none").c_str(), &dates));
  EXPECT_FALSE(OpenStream((path + ".none").c_str(), "r", nullptr));
}

TEST(ZRTextFile, PrivateFilesAreOwnerOnlyAndNeverFollowALink) {
  std::string dir = zr::test::MakeTempDir("tfp");
  std::string fresh = dir + "/fresh.log", old = dir + "/old.log", link = dir + "/link.log";
  // With an empty umask the 0600 below can come only from the "p" mode, not from the environment
  // of the test run.
  mode_t before = umask(0);
  FILE* f = OpenStream(fresh.c_str(), "wbp", nullptr);
  umask(before);
  ASSERT_TRUE(f);
  fputs("x", f);
  fclose(f);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  zr::test::WriteFile(old, "older text");
  ASSERT_EQ(chmod(old.c_str(), 0644), 0);
  // Opening an existing file privately must both narrow its 0644 to 0600 and empty it.
  f = OpenStream(old.c_str(), "wbp", nullptr);
  ASSERT_TRUE(f);
  fclose(f);
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(zr::test::ReadFile(old), "");

  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_EQ(OpenStream(link.c_str(), "wbp", nullptr), nullptr);
  // The link's target still holds its text, so the refused open did not truncate it either.
  EXPECT_EQ(zr::test::ReadFile(fresh), "x");
}
