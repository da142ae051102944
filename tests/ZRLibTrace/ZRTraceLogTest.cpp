// The daily log: line form, cuts, cleaning, errors, dumps, file rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRShare.h"
#include "ZRTraceTestSupport.h"

using namespace zr::test;

namespace {

// True when this process has the file open.
bool HasOpen(const std::string& path) {
  // Each entry here is a symbolic link to what the descriptor has open. The kernel adds "
  // (deleted)" to the target of an unlinked file, so such a file no longer matches its path.
  DIR* d = opendir("/proc/self/fd");
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminator, so the string is built from the returned length. It fails for
    // "." and "..", which are not links, and the n > 0 check passes over them.
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, size_t(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

TEST_F(TraceFixture, LogLineHasTheFixedForm) {
  WriteLogDll("/src/ZRLibrary/ZRMutex.cpp", 42, "ZRMutex::Lock", "MUT: %s %d", "taken", 7);
  WriteLogDll("ZRMutex.cpp", 123456, "x", nullptr);
  auto lines = Lines(ReadFile(LogPath("20070305")));
  ASSERT_EQ(lines.size(), 2u);
  // The folder is stripped from the file name, which is then right-aligned to 26 columns: 15
  // blanks before the 11 characters of ZRMutex.cpp. The line number is padded with zeros to five
  // digits, and the function name is not printed.
  EXPECT_EQ(lines[0], "Mon Mar  5 14:03:09 2007 -                ZRMutex.cpp(00042)\t- MUT: taken 7");
  // A null format is an empty message; a line number wider than 5 digits stays whole.
  EXPECT_EQ(lines[1], "Mon Mar  5 14:03:09 2007 -                ZRMutex.cpp(123456)\t- ");
}

TEST_F(TraceFixture, MessagesAreCutAndCleaned) {
  std::string longText(600, 'a');
  WriteLogDll("a.cpp", 1, "f", "%s", longText.c_str());
  // A peer's text cannot start a line of its own; a trailing line end is the writer's.
  WriteLogDll("a.cpp", 2, "f", "USER bob\r\nDELE 1\tx\x7f\xc3\xa9\n");
  auto lines = Lines(ReadFile(LogPath("20070305")));
  ASSERT_EQ(lines.size(), 2u);
  std::string prefix = "Mon Mar  5 14:03:09 2007 -                      a.cpp(00001)\t- ";
  // Of the 600 characters 511 are kept; the cut applies to the message, not to the prefix before
  // it.
  EXPECT_EQ(lines[0], prefix + std::string(511, 'a'));
  // CR, LF, tab and 0x7f each become one "?", while the two bytes of the UTF-8 letter pass
  // unchanged. The final line end is dropped, not replaced.
  EXPECT_EQ(lines[1].substr(prefix.size()), "USER bob??DELE 1?x?\xc3\xa9");
}

TEST_F(TraceFixture, ErrorLinesCarryTheSystemText) {
  // The call takes no error code but picks up errno itself, so nothing that could change errno may
  // come between these two lines.
  errno = ENOENT;
  WriteLogCErrorDll("f.cpp", 7, "F::G", "open");
  zr::sys::SetLastSocketError(ECONNREFUSED);
  // With a null text the line starts directly with the system's message, without an empty part and
  // a dash before it.
  WriteLogWSAErrorDll("f.cpp", 8, "F::G", nullptr);
  zr::sys::SetLastSocketError(10060);  // a socket layer that keeps Windows codes
  WriteLogWSAErrorDll("f.cpp", 9, "F::G", "recv");
  // The code would otherwise stay set for whatever runs next in this process.
  zr::sys::SetLastSocketError(0);
  auto lines = Lines(ReadFile(LogPath("20070305")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("(00007)\t- open - No such file or directory (2)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("(00008)\t- Connection refused (111)"), std::string::npos) << lines[1];
  // The number printed is the one that was set, even though the text comes from a translation of
  // it.
  EXPECT_NE(lines[2].find("(00009)\t- recv - Connection timed out (10060)"), std::string::npos) << lines[2];
}

TEST(ZRTraceErrorText, UnknownOrTooLongGivesEmpty) {
  char text[256];
  ZRTrace::FormatErrorText(EACCES, text, sizeof(text));
  EXPECT_STREQ(text, "Permission denied (13)");
  ZRTrace::FormatErrorText(EAI_NONAME, text, sizeof(text));
  // Only the start is compared, which leaves the number of the resolver's code open.
  EXPECT_EQ(std::string(text).find("Name or service not known ("), 0u);
  ZRTrace::FormatErrorText(11001, text, sizeof(text));  // a failed DNS query
  EXPECT_STREQ(text, "Unknown host (11001)");
  ZRTrace::FormatErrorText(99999, text, sizeof(text));
  EXPECT_STREQ(text, "");
  char small[20];  // "Permission denied" (17) + 14 does not fit
  ZRTrace::FormatErrorText(EACCES, small, sizeof(small));
  // A text that does not fit is left out whole, so a caller sees a complete text with its code or
  // an empty string.
  EXPECT_STREQ(small, "");
}

TEST_F(TraceFixture, DumpOfTwentyBytes) {
  unsigned char bytes[20];
  // Runs from 0x3e to 0x50 at index 18; the last byte is then set to zero to have one without a
  // printable form.
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x3e + i);
  bytes[19] = 0x00;
  WriteLogDumpDll("d.cpp", 3, "D::Dump", bytes, sizeof(bytes));
  auto lines = Lines(ReadFile(LogPath("20070305")));
  ASSERT_EQ(lines.size(), 3u);
  char header[128];
  // The dump's first line names the function, unlike a plain log line, and gives the buffer's
  // address, so it has to be built at run time.
  snprintf(header, sizeof(header), "(00003)\t- D::Dump - Hexadecimal Dump of Address 0x%lx",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bytes)));
  EXPECT_NE(lines[0].find(header), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "0000 - 3e 3f 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d - >?@ABCDEFGHIJKLM");
  // The offset is hexadecimal, 0010 for byte 16. Twelve missing bytes of three columns each are
  // filled with blanks to keep the text column aligned, and the zero byte shows as a dot.
  EXPECT_EQ(lines[2], "0010 - 4e 4f 50 00" + std::string(12 * 3, ' ') + " - NOP.");
}

TEST_F(TraceFixture, DailyLogFollowsLocalMidnight) {
  zr::sys::SetNow(kMonday + 9 * 3600 + 56 * 60 + 41);  // 23:59:50 local, 22:59:50 UTC
  WriteLogDll("a.cpp", 1, "f", "before");
  zr::sys::AdvanceNow(20);
  WriteLogDll("a.cpp", 2, "f", "after");
  // The 20 seconds cross local midnight only; in UTC both lines are still on 5 March. One line in
  // each file shows that the name follows the local date.
  EXPECT_EQ(Lines(ReadFile(LogPath("20070305"))).size(), 1u);
  auto next = Lines(ReadFile(LogPath("20070306")));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].substr(0, 27), "Tue Mar  6 00:00:10 2007 - ");
}

TEST_F(TraceFixture, FileIsReopenedAfter120Seconds) {
  std::string path = LogPath("20070305");
  WriteLogDll("a.cpp", 1, "f", "one");
  // Removing the name while the file is open makes the reopening visible: lines written to the old
  // descriptor vanish, and only a new open creates the path again.
  ASSERT_EQ(unlink(path.c_str()), 0);
  zr::sys::AdvanceNow(60);
  WriteLogDll("a.cpp", 2, "f", "two");  // still the open (now unlinked) file
  EXPECT_FALSE(zr::sys::FileExists(path));
  // Now 121 s after the opening but only 61 s after the last line: the age counts from the
  // opening. It is looked at after the write, so "three" still goes to the old file.
  zr::sys::AdvanceNow(61);
  WriteLogDll("a.cpp", 3, "f", "three");  // last line before the close
  zr::sys::AdvanceNow(1);
  WriteLogDll("a.cpp", 4, "f", "four");
  auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("four"), std::string::npos);
}

TEST_F(TraceFixture, IdleFilesAreClosedAfter600Seconds) {
  std::string path = LogPath("20070305");
  WriteLogDll("a.cpp", 1, "f", "one");
  EXPECT_TRUE(HasOpen(path));
  zr::sys::AdvanceNow(600);
  WriteJnlDll("SMTP", "a.cpp", 1, "f", "%s", "other slot");
  // The file is also older than 120 s by now, but that limit takes effect only when a line is
  // written to the file itself.
  EXPECT_TRUE(HasOpen(path));  // 600 s is not yet more than 600 s
  zr::sys::AdvanceNow(1);
  WriteJnlDll("SMTP", "a.cpp", 1, "f", "%s", "other slot");
  // Nothing was written to the daily log in between; the write to the journal's slot closed it.
  EXPECT_FALSE(HasOpen(path));
}

TEST_F(TraceFixture, UnusableFolderFallsBackToThePrivateFolder) {
  std::string blocker = dir + "/file";
  ASSERT_TRUE(WriteFile(blocker, "x"));
  SetLogDirectoryDll((blocker + "/Log").c_str());  // a path under a regular file
  WriteLogDll("a.cpp", 1, "f", "rescued");
  std::string fallback = zr::sys::LogDir();
  auto lines = Lines(ReadFile(fallback + "/" + base + "_20070305.log"));
  ASSERT_FALSE(lines.empty());
  // The fallback folder is not made afresh for each test and may hold lines from before, so only
  // the last one is looked at.
  EXPECT_NE(lines.back().find("rescued"), std::string::npos);
  struct stat st;
  // lstat reports on the name itself, so a link to a private folder would not pass for one.
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TraceFixture, FallbackFolderOpenToOthersIsRefused) {
  std::string fallback = zr::sys::LogDir();
  ASSERT_TRUE(zr::sys::MakeDirs(fallback, 0700));
  // chmod sets the mode exactly, whatever the umask took away when the folder was made.
  ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
  std::string blocker = dir + "/file";
  ASSERT_TRUE(WriteFile(blocker, "x"));
  SetLogDirectoryDll((blocker + "/Log").c_str());
  WriteLogDll("a.cpp", 1, "f", "dropped");
  // Searches for the text instead of expecting an empty file, since other tests may have written
  // to this same file.
  EXPECT_EQ(ReadFile(fallback + "/" + base + "_20070305.log").find("dropped"), std::string::npos);
  // The folder outlives this test, and the writer would go on refusing it for later tests that
  // fall back to it.
  ASSERT_EQ(chmod(fallback.c_str(), 0700), 0);
}

TEST_F(TraceFixture, LogFileIsNotFollowedThroughALink) {
  std::string target = dir + "/elsewhere";
  ASSERT_TRUE(WriteFile(target, ""));
  // The link has to be in place before the first line, because that write is what opens the file.
  ASSERT_EQ(symlink(target.c_str(), LogPath("20070305").c_str()), 0);
  WriteLogDll("a.cpp", 1, "f", "not through the link");
  EXPECT_EQ(ReadFile(target), "");
}

TEST(ZRTraceSettings, DefaultFolderAndModuleName) {
  // A writer of its own, so no directory set by another test applies.
  setenv("TZ", "UTC0", 1);
  tzset();
  zr::sys::SetNow(kMonday);
  ZRTrace trace(false, false, false, false);
  EXPECT_EQ(trace.LogDirectory(), Home() + "/Log");
  trace.WriteLog("a.cpp", 1, "default folder");
  EXPECT_NE(ReadFile(Home() + "/Log/" + trace.BaseName() + "_20070305.log").find("default folder"),
            std::string::npos);
  EXPECT_EQ(trace.BaseName(), zr::sys::ProgramName());
  // The address of a function selects the module that contains it, and the base name changes from
  // the program's to that module's.
  trace.SetModule(reinterpret_cast<const void*>(&ZRShareIncrement));
  EXPECT_EQ(trace.BaseName(), "ZRShare");
  trace.SetLogDirectory("C:\\Logs\\Here\\");
  // Backslashes become slashes and the one at the end is dropped, so that a file name can be
  // appended with a single slash.
  EXPECT_EQ(trace.LogDirectory(), "C:/Logs/Here");
  trace.SetLogDirectory("");
  // An empty folder name is ignored and the earlier setting stays.
  EXPECT_EQ(trace.LogDirectory(), "C:/Logs/Here");
  // There is no fixture here to release the pinned clock.
  zr::sys::ClearNow();
}

// A program's first log line makes the log folder and, through the shared
// counters it attaches, the run folder: both shared by every user of the
// suite's group, whatever the umask of the program that came first.
TEST(ZRTraceFolders, FirstLineMakesSharedFolders) {
  ScopedUmask umask(022);
  FreshInstall install;
  // A process of its own is needed, as this one has long made its folders. One thread writes one
  // log line and one journal entry, and the exit status 0 shows that the helper ran through.
  ASSERT_EQ(zr::test::Run({HelperPath("zrtrace_writer"), install.home + "/Log", "1", "1", "1700000000"}, install.Env()),
            0);
  EXPECT_TRUE(IsSharedFolder(install.home + "/Log"));
  EXPECT_TRUE(IsSharedFolder(install.sysroot + "/run/quillmere"));
}
