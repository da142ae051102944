#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "ZRFile.h"
#include "ZRMessageUid.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

class ZRFileTest : public ::testing::Test {
 protected:
  std::string dir = zr::test::MakeTempDir("file");
  std::string Path(const char* name) { return dir + "/" + name; }
};

}  // namespace

TEST_F(ZRFileTest, TextModeStoresCrLfAndBinaryModeIsRaw) {
  ZRFile text(Path("t.txt").c_str(), "w", false);
  EXPECT_TRUE(text.FilePut("a\nb\n"));
  EXPECT_EQ(text.FileTell(), 6);  // offsets are bytes on disk
  EXPECT_TRUE(text.FilePrint("%d\n", 7));
  EXPECT_EQ(text.FileWrite("x\n"), 2u);
  EXPECT_TRUE(text.FileClose());
  EXPECT_EQ(ReadFile(Path("t.txt")), "a\r\nb\r\n7\r\nx\r\n");

  ZRFile reader(Path("t.txt").c_str(), "r", false);
  char line[32];
  ASSERT_TRUE(reader.FileGet(line, sizeof line));
  EXPECT_STREQ(line, "a\n");
  unsigned char block[32];
  EXPECT_EQ(reader.FileGet(block, sizeof block), 6u);
  EXPECT_STREQ(reinterpret_cast<char*>(block), "b\n7\nx\n");

  ZRFile binary(Path("b.txt").c_str(), "wb", false);
  EXPECT_TRUE(binary.FilePut("a\nb\n"));
  EXPECT_TRUE(binary.FileClose());
  EXPECT_EQ(ReadFile(Path("b.txt")), "a\nb\n");
}

TEST_F(ZRFileTest, LineReadsFollowTheCapacityRules) {
  WriteFile(Path("l.txt"), "01234567890123456789\nend");
  ZRFile f(Path("l.txt").c_str(), "rb", false);
  char buf[16];
  memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(f.FileGet(buf, 2));  // room for nothing
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(f.FileGet(buf, 10));
  EXPECT_STREQ(buf, "01234567");  // capacity - 2 characters
  EXPECT_TRUE(f.FileGet(buf, 16));  // the line goes on, its end included
  EXPECT_STREQ(buf, "890123456789\n");
  EXPECT_TRUE(f.FileGet(buf, 16));
  EXPECT_STREQ(buf, "end");
  EXPECT_TRUE(f.FileGet(buf, 16));  // end of file is still true, with an empty buffer
  EXPECT_STREQ(buf, "");
  EXPECT_NE(f.Feof(), 0);
  EXPECT_EQ(f.Ferror(), 0);
  unsigned char one[1];
  EXPECT_EQ(f.FileGet(one, 1), 0u);
}

TEST_F(ZRFileTest, ClosedAndDeferredObjects) {
  ZRFile closed;
  char buf[8];
  EXPECT_FALSE(closed.FileGet(buf, sizeof buf));
  EXPECT_FALSE(closed.FilePut("x"));
  EXPECT_EQ(closed.FileWrite("x"), 0u);
  EXPECT_EQ(closed.Feof(), -1);
  EXPECT_EQ(closed.Ferror(), -1);
  EXPECT_EQ(closed.FileTell(), -1);
  EXPECT_EQ(closed.FileSeek(0, SEEK_SET), -1);
  EXPECT_EQ(closed.GetSize(), -1);
  EXPECT_FALSE(closed.FileClose());
  EXPECT_FALSE(closed.OpenIfDefered());

  ZRFile deferred;
  EXPECT_TRUE(deferred.OpenDefered(Path("d.txt").c_str(), "a+", false));
  EXPECT_EQ(deferred.GetSize(), -1);  // not opened by GetSize
  EXPECT_FALSE(zr::sys::JoinPath(dir, "d.txt").empty());
  EXPECT_EQ(access(Path("d.txt").c_str(), F_OK), -1);
  EXPECT_TRUE(deferred.FilePut("12345\n"));
  EXPECT_FALSE(deferred.IsDeferred());
  EXPECT_EQ(deferred.GetSize(), 7);

  EXPECT_EQ(deferred.FileWrite(static_cast<const void*>(nullptr), 3), 0u);
  EXPECT_EQ(deferred.FileWrite(""), 0u);
  EXPECT_TRUE(deferred.FilePut(nullptr));

  ZRFile missing;
  EXPECT_FALSE(missing.FileOpen(Path("none/x.txt").c_str(), "r", true));
  EXPECT_FALSE(missing.HasPathSemaphore());  // a failed open gives the lock back
}

TEST_F(ZRFileTest, OpenOnAnOpenObjectKeepsItsStream) {
  WriteFile(Path("first.txt"), "first");
  WriteFile(Path("second.txt"), "second");
  ZRFile f(Path("first.txt").c_str(), "r", false);
  EXPECT_TRUE(f.FileOpen(Path("second.txt").c_str(), "r", false));
  EXPECT_EQ(std::string(f.GetFilename()), Path("second.txt"));
  char buf[16];
  f.FileGet(buf, sizeof buf);
  EXPECT_STREQ(buf, "first");
}

// A full device takes nothing: every write call, whatever its size, its
// mode (text mode translates line feeds on the way) and whether the bytes
// would still fit in the stream's buffer, reports that the bytes did not
// reach the file. A table save or a spool file on a full disk is never
// taken as written.
TEST(ZRFileFullDevice, EveryWriteCallReportsTheFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this machine";
  const std::string line(63, 'x');
  std::string text;
  while (text.size() < 5 * 1024) text += line + "\n";
  enum Call { kPut, kPrint, kWrite, kWriteText };
  struct Case {
    Call call;
    size_t size;
  };
  const Case cases[] = {
      {kPut, 1},   {kPut, 4096},   {kPut, 5120},   {kPrint, 1},     {kPrint, 4096},     {kPrint, 5120},
      {kWrite, 1}, {kWrite, 4096}, {kWrite, 5120}, {kWriteText, 1}, {kWriteText, 4096}, {kWriteText, 5120},
  };
  for (const char* mode : {"w", "wb", "a+"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("mode ") + mode + " call " + std::to_string(c.call) + " size " +
                   std::to_string(c.size));
      std::string data = text.substr(0, c.size);
      ZRFile f("/dev/full", mode, false);
      ASSERT_NE(f.GetStream(), nullptr);
      for (int round = 0; round < 2; ++round) {  // a second call fails as the first did
        switch (c.call) {
          case kPut: EXPECT_FALSE(f.FilePut(data.c_str())); break;
          case kPrint: EXPECT_FALSE(f.FilePrint("%s", data.c_str())); break;
          case kWrite: EXPECT_LT(f.FileWrite(data.data(), data.size()), data.size()); break;
          case kWriteText: EXPECT_LT(f.FileWrite(data.c_str()), data.size()); break;
        }
      }
    }
  }
  // Bytes still in the stream's buffer at the close: the close says they
  // did not reach the file.
  ZRFile f("/dev/full", "wb", false);
  ASSERT_NE(f.GetStream(), nullptr);
  ASSERT_EQ(fwrite("abc", 1, 3, f.GetStream()), 3u);
  EXPECT_FALSE(f.FileClose());
}

// An error left on the stream by an earlier call does not condemn the next
// write: each call reports what became of its own bytes.
TEST_F(ZRFileTest, AnEarlierStreamErrorDoesNotFailTheNextWrite) {
  ZRFile f(Path("w.txt").c_str(), "wb", false);
  EXPECT_EQ(fgetc(f.GetStream()), EOF);  // a read on a write-only stream sets the error flag
  EXPECT_NE(f.Ferror(), 0);
  EXPECT_TRUE(f.FilePut("a"));
  EXPECT_EQ(f.FileWrite("b"), 1u);
  EXPECT_TRUE(f.FilePrint("%d", 5));
  EXPECT_EQ(f.Ferror(), 0);
  EXPECT_TRUE(f.FileClose());
  EXPECT_EQ(ReadFile(Path("w.txt")), "ab5");
}

TEST(ZRFileUid, NumbersFromNames) {
  struct Case {
    const char* path;
    int64_t uid;
  } cases[] = {
      {"/spool/123456.in", 123456},
      {"abc.in", 0},
      {"9.in", 9},
      {"/x/20070305140309000000042.in", 42},
      {"/x/20070305140309000000042.in_sg", 42},
      {"20070305140309123456789.in", 123456789},
      {"12345678901234.in", 12345678901234},  // exactly 14 digits: the whole number
      {"123456789012345.in", 5},
      {"C:\\spool\\77.rcpt", 77},
      {"", 0},
      {"20070305140309123456789012345678901.in", 456789012345678901},
  };
  for (const Case& c : cases) {
    ZRFile f;
    f.SetFilename(c.path);
    EXPECT_EQ(f.GetFileUid(), c.uid) << c.path;
    EXPECT_EQ(std::string(f.GetFileUidText()), std::to_string(c.uid));
  }
}

TEST(ZRFileNameTime, TimeStampFromName) {
  ZRFile f;
  struct tm t;
  f.SetFilename("/logs/20070315142530_x.log");
  f.GetTimeFromFilename(&t);
  EXPECT_EQ(t.tm_year, 107);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_hour, 14);
  EXPECT_EQ(t.tm_min, 25);
  EXPECT_EQ(t.tm_sec, 30);
  f.SetFilename("18991231235959.log");
  f.GetTimeFromFilename(&t);
  EXPECT_EQ(t.tm_year, 0);
  EXPECT_EQ(t.tm_mon, 11);
  f.SetFilename("2007.log");
  f.GetTimeFromFilename(&t);
  EXPECT_EQ(t.tm_year, 107);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 0);
}

TEST_F(ZRFileTest, DeleteRenameAndRenameToDel) {
  WriteFile(Path("a.in"), "A");
  WriteFile(Path("b.in"), "B");
  ZRFile f(Path("a.in").c_str(), "r", false);
  EXPECT_TRUE(f.RenameToDel());
  EXPECT_EQ(ReadFile(Path("a.in.del")), "A");
  EXPECT_EQ(std::string(f.GetFilename()), Path("a.in"));

  ZRFile g(Path("a.in.del").c_str(), "r", false);
  EXPECT_FALSE(g.Rename(Path("b.in").c_str()));  // never replaces a file
  EXPECT_EQ(ReadFile(Path("b.in")), "B");
  EXPECT_TRUE(g.Rename(Path("c.in").c_str()));
  EXPECT_EQ(std::string(g.GetFilename()), Path("c.in"));
  EXPECT_FALSE(g.Rename(""));
  EXPECT_TRUE(g.Delete());
  EXPECT_EQ(access(Path("c.in").c_str(), F_OK), -1);
  EXPECT_FALSE(g.Delete());
  ZRFile empty;
  EXPECT_FALSE(empty.Delete());
  EXPECT_FALSE(empty.RenameToDel());
}

TEST_F(ZRFileTest, FileDates) {
  WriteFile(Path("d.txt"), "x");
  ZRFile f;
  struct tm t = {};
  t.tm_year = 110;
  t.tm_mon = 5;
  t.tm_mday = 1;
  t.tm_hour = 12;
  EXPECT_TRUE(f.SetFileUpdateDate(&t, Path("d.txt").c_str()));
  struct tm back = {};
  EXPECT_TRUE(f.GetFileUpdateDate(&back));
  EXPECT_EQ(back.tm_year, 110);
  EXPECT_EQ(back.tm_mon, 5);
  EXPECT_EQ(back.tm_hour, 12);
  EXPECT_TRUE(f.GetFileCreateDate(&back));
  EXPECT_FALSE(f.SetFileCreateDate(&t));
  EXPECT_FALSE(f.GetFileUpdateDate(&back, Path("none").c_str()));
}

TEST_F(ZRFileTest, ChangeEventSignalIsConsumed) {
  ZRFile f;
  f.SetFilename(Path("table.tab").c_str());
  EXPECT_FALSE(f.IsChangeEventSet());
  ASSERT_NE(f.OpenChangeEvent(), nullptr);
  EXPECT_FALSE(f.IsChangeEventSet());
  f.SetChangeEvent("test", __LINE__);
  // Another object on the same path meets the same event.
  ZRFile other;
  other.SetFilename(Path("table.tab").c_str());
  other.OpenChangeEvent();
  EXPECT_TRUE(other.IsChangeEventSet());
  EXPECT_FALSE(f.IsChangeEventSet());
  f.SetChangeEvent("test", __LINE__);
  f.ResetChangeEvent("test", __LINE__);
  EXPECT_FALSE(f.IsChangeEventSet());
}

TEST_F(ZRFileTest, PathLockWaitsForOtherProcessThenTimesOut) {
  std::string path = Path("locked.txt"), ready = Path("ready");
  pid_t holder = zr::test::Spawn({zr::test::HelperPath("zrfile_lock"), path, "1500", ready});
  ASSERT_GT(holder, 0);
  int64_t until = zr::sys::MonotonicMs() + 10000;
  while (access(ready.c_str(), F_OK) != 0 && zr::sys::MonotonicMs() < until) usleep(5000);
  ASSERT_EQ(access(ready.c_str(), F_OK), 0);

  ZRFile::SetLockTimeOut(300);
  ZRFile f;
  int64_t start = zr::sys::MonotonicMs();
  EXPECT_FALSE(f.FileOpen(path.c_str(), "a", true));
  EXPECT_GE(zr::sys::MonotonicMs() - start, 290);
  // An unlocked open is not held back.
  ZRFile free(path.c_str(), "r", false);
  EXPECT_NE(free.GetStream(), nullptr);

  ZRFile::SetLockTimeOut(20000);
  EXPECT_TRUE(f.FileOpen(path.c_str(), "a", true));  // waits for the holder to close
  EXPECT_TRUE(f.HasPathSemaphore());
  EXPECT_GE(zr::sys::MonotonicMs() - start, 1000);
  ZRFile::SetLockTimeOut(300000);
  int status = zr::test::WaitChild(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(f.FileClose());
  EXPECT_FALSE(f.HasPathSemaphore());
}
