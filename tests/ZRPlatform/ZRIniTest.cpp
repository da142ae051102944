/*
 * Runs the settings-file functions against real files in fresh temporary folders and compares both
 * what they return and the exact bytes they leave behind. Single reads and writes, the batch that
 * commits several changes at once, and the whole-file check are each tried with odd, damaged or
 * unreadable input. Later tests turn to what the writers share: the lock file beside the settings
 * and the rewrite that has to survive rivals, a stuck lock holder and a kill. Those tests start
 * child processes or helper programs, which are reaped before the file is judged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRIni.h"
#include "ZRFileSys.h"
#include "ZRGroupFile.h"
#include "ZRKernelObjects.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;
using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

// Gives each caller a path in a folder of its own. With empty content no file is made, so a test
// can check a missing file or put a folder, a FIFO or a link under that name itself.
std::string TempIni(const std::string& content = "") {
  std::string path = zr::test::MakeTempDir("ini") + "/test.ini";
  if (!content.empty()) WriteFile(path, content);
  return path;
}

// Reads through the fixed-buffer call and checks that the returned length leaves out the closing
// NUL. The default of 256 bytes therefore yields at most 255 characters, and "<default>" in the
// result shows that the key was not found.
std::string Get(const char* section, const char* key, const std::string& file, uint32_t size = 256) {
  std::vector<char> buf(size);
  uint32_t n = IniGetString(section, key, "<default>", buf.data(), size, file);
  EXPECT_EQ(n, strlen(buf.data()));
  return std::string(buf.data(), n);
}

}  // namespace

TEST(ZRIni, LookupFollowsTheWindowsRules) {
  // The content mixes CRLF and LF line ends and starts with a byte order mark. Two repeats are
  // planted on purpose: "port" again in the same section, and "[server]" again further down. The
  // first of each is the one that counts, so Port stays 25 and Late is not found.
  std::string file = TempIni(
      "\xEF\xBB\xBF; comment=not a key\r\n"
      "orphan=before any section\r\n"
      "[Server]\r\n"
      "  Port = 25  \r\n"
      "Name=\"  quoted  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Empty=\r\n"
      "Eq=a=b\r\n"
      "port=second\r\n"
      "[ second section ]\n"
      "Key=v2\n"
      "[server]\n"
      "Late=later duplicate section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"server", "PORT", "25"},
      {"SERVER", "name", "  quoted  "},
      {"Server", "Single", "x"},
      {"Server", "Half", "\"open"},
      {"Server", "Empty", ""},
      {"Server", "Eq", "a=b"},
      {"Second Section", "key", "v2"},
      {"Server", "Late", "<default>"},
      {"Server", "comment", "<default>"},
      {"Server", "orphan", "<default>"},
      {"Missing", "Port", "<default>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.section, c.key, file), c.expected) << c.section << "/" << c.key;

  // The value is 300 characters long: a 256-byte buffer gets 255 of them and the NUL, a 1-byte
  // buffer holds just the NUL, and the std::string form returns all 300.
  std::string longValue(300, 'v');
  ASSERT_TRUE(IniPutString("Server", "Long", longValue.c_str(), file));
  EXPECT_EQ(Get("Server", "Long", file), std::string(255, 'v'));
  EXPECT_EQ(Get("Server", "Long", file, 1), "");
  std::string whole;
  ASSERT_TRUE(IniGet("server", "long", whole, file));
  EXPECT_EQ(whole.size(), 300u);
  EXPECT_FALSE(IniGet("Server", "Nope", whole, file));

  char defaultCut[8];
  // The default is cut like a stored value: 8 bytes take the 7 characters of "default" and the
  // NUL.
  EXPECT_EQ(IniGetString("Server", "Nope", "default text  ", defaultCut, sizeof defaultCut, file), 7u);
  EXPECT_STREQ(defaultCut, "default");
  // Names come back in file order and in the spelling of their first appearance. The repeated
  // "port" is not listed again, Late from the second "[server]" is absent, and Long, written
  // above, stands last because the write went into the first section.
  EXPECT_EQ(IniListKeys("SERVER", file),
            (std::vector<std::string>{"Port", "Name", "Single", "Half", "Empty", "Eq", "Long"}));
}

TEST(ZRIni, IntegersAndNameLists) {
  // The number is read from the front of the value: " -7 " gives -7 and "12abc" gives 12. "abc"
  // gives 0, not the default, since the key is there; 99 is for a key that is missing. 4294967295
  // is 2^32 - 1, which becomes -1 in 32 signed bits.
  std::string file = TempIni("[N]\nA=42\nB= -7 \nC=12abc\nD=abc\nE=4294967295\n[Other]\n");
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {{"A", 42}, {"B", -7}, {"C", 12}, {"D", 0}, {"E", -1}, {"Missing", 99}};
  for (const auto& c : cases) EXPECT_EQ(IniGetInt("N", c.key, 99, file), c.expected) << c.key;
  ASSERT_TRUE(IniPutInt("N", "F", -123, file));
  EXPECT_EQ(IniGetInt("n", "f", 0, file), -123);

  char list[64];
  // A null key asks for the section's key names, each followed by a NUL. Six one-letter names make
  // 6 * 2 = 12 bytes, and the extra NUL that ends the list is not counted.
  uint32_t n = IniGetString("N", nullptr, "", list, sizeof list, file);
  EXPECT_EQ(std::string(list, n), std::string("A\0B\0C\0D\0E\0F\0", 12));
  // With the section null as well, the section names are listed: "N" and "Other" with their NULs
  // take 2 + 6 = 8 bytes.
  n = IniGetString(nullptr, nullptr, "", list, sizeof list, file);
  EXPECT_EQ(std::string(list, n), std::string("N\0Other\0", 8));
  // A list that does not fit is cut so that it still ends in two NULs. In 5 bytes that leaves A,
  // NUL, B and the two NULs, and the count returned is size - 2 = 3.
  n = IniGetString("N", nullptr, "", list, 5, file);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(list, 5), std::string("A\0B\0\0", 5));
}

TEST(ZRIni, WritesChangeOneKeyAndKeepTheRest) {
  std::string file = TempIni("; settings\n[A]\nx=1\n\n[B]\ny=2\n");
  // The names match without regard to case, yet the line is rewritten in the caller's spelling, so
  // "x=1" becomes "X=10". The new key z goes right after the last key of its section, ahead of the
  // blank line, and the new section C is set off by a blank line at the end.
  ASSERT_TRUE(IniPutString("a", "X", "10", file));
  ASSERT_TRUE(IniPutString("A", "z", "3", file));
  ASSERT_TRUE(IniPutString("C", "w", "4", file));
  EXPECT_EQ(ReadFile(file), "; settings\n[A]\nX=10\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");
  // Deleting the only key leaves the "[B]" header standing, while a null key drops section A with
  // its header and the blank line after it. The comment at the top belongs to no section and
  // stays.
  ASSERT_TRUE(IniDeleteKey("B", "Y", file));
  ASSERT_TRUE(IniPutString("A", nullptr, nullptr, file));  // the whole section
  EXPECT_EQ(ReadFile(file), "; settings\n[B]\n\n[C]\nw=4\n");
  // Deleting a key that is not there counts as success.
  EXPECT_TRUE(IniDeleteKey("B", "gone", file));
}

TEST(ZRIni, ARewriteKeepsTheByteOrderMark) {
  // Bytes that look like a second mark must stay part of the first line, so
  // the "[" behind them never turns into a section of its own.
  const std::string bom = "\xEF\xBB\xBF";
  // Just the first mark is the file's own. If a rewrite dropped it, the next read would take the
  // second mark for it and see the "[" as the start of the line. The "[]" section with its
  // "=empty" line also has to come through, and both can be looked up by their empty names.
  std::string file = TempIni(bom + bom + "[\n[S]\nk=v\n[]\n=empty\n");
  ASSERT_TRUE(IniPutString("T", "n", "1", file));
  EXPECT_EQ(ReadFile(file), bom + bom + "[\n[S]\nk=v\n[]\n=empty\n\n[T]\nn=1\n");
  std::string value;
  ASSERT_TRUE(IniGet("", "", value, file));
  EXPECT_EQ(value, "empty");
}

TEST(ZRIni, RefusesWhatWouldBreakALine) {
  std::string file = TempIni("[S]\nk=v\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "k", "line\nfeed"}, {"S", "k", "carriage\rreturn"}, {"S", "a=b", "v"}, {"S", "a[b", "v"},
      {"S", "a]b", "v"},        {"S]", "k", "v"},               {"S", "", "v"},    {"S", ";k", "v"},
      {"S\n", "k", "v"},        {nullptr, "k", "v"},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so that the error code checked below was set by this call and not
    // left by the one before.
    SetLastError(0);
    // Each case would read back as something else: a line break starts a new line, "=" ends the
    // key early, ";" turns the line into a comment, and a bracket can be taken for a section
    // header.
    EXPECT_FALSE(IniPutString(c.section, c.key, c.value, file)) << (c.key ? c.key : "") << "|" << c.value;
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
  }
  IniBatch batch(file);
  ASSERT_TRUE(batch.Begin());
  // The explicit length of 8 carries the NUL into the string; a plain C string would end at "nul"
  // and the case would test nothing.
  EXPECT_FALSE(batch.Put("S", "k", std::string("nul\0byte", 8)));
  // The batch is still open here and was not committed, so the file has to hold its first content,
  // untouched by the refused writes too.
  EXPECT_EQ(ReadFile(file), "[S]\nk=v\n");
}

TEST(ZRIni, CheckFileNamesWhatCannotBeRead) {
  // An empty problem text stands for a file that passes, which includes one that does not exist.
  // Line numbers in the messages count from 1.
  const struct {
    std::string content;  // "" : no file
    const char* problem;
  } cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF; note\n[S]\nk=v\n# note\n\n[T]\n", ""},
      {"k=v\n[S]\n", "line 1 is a key outside any section"},
      {"[S]\nport 25\n", "line 2 is no section, key or comment"},
      {"[S\nk=v\n", "line 1 is no whole section header"},
      {"[S]\n=v\n", "line 2 has no key before its '='"},
      {std::string("[S]\nk=v\0w\n", 10), "line 2 holds a NUL byte"},
  };
  for (const auto& c : cases) {
    // Preset to a text that no case expects, which proves that a passing check empties the string
    // instead of leaving it alone.
    std::string problem = "unset";
    EXPECT_EQ(IniCheckFile(TempIni(c.content), &problem), !*c.problem) << c.content;
    EXPECT_EQ(problem, c.problem) << c.content;
  }
  // A folder where the file should be: there, but no file to read.
  std::string folder = TempIni();
  // The path from TempIni has no file yet, so a folder can take its name.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string problem;
  EXPECT_FALSE(IniCheckFile(folder, &problem));
  EXPECT_EQ(problem, strerror(EISDIR));

  // What another account may put under a settings file's name holds no
  // reader and is never replaced: a FIFO nobody writes (opened without
  // waiting), a huge sparse file (not read at all). A link to a regular
  // file is read as that file.
  std::string fifo = TempIni(), huge = TempIni(), linked = TempIni();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(huge, "[S]\nk=v\n");
  // One byte over the limit is the smallest size that is refused. Truncate extends the file
  // without writing data, so it takes up next to no disk space.
  ASSERT_EQ(truncate(huge.c_str(), off_t(kIniMaxBytes) + 1), 0);
  ASSERT_EQ(symlink(TempIni("[S]\nk=linked\n").c_str(), linked.c_str()), 0);
  const struct {
    std::string file;
    const char* problem;
    const char* value;
  } held[] = {{fifo, "not a regular file", "default"},
              {huge, "larger than 1048576 bytes", "default"},
              {linked, "", "linked"}};
  for (const auto& c : held) {
    problem = "unset";
    EXPECT_EQ(IniCheckFile(c.file, &problem), !*c.problem) << c.file;
    EXPECT_EQ(problem, c.problem) << c.file;
    char value[64] = {};
    IniGetString("S", "k", "default", value, sizeof value, c.file);
    EXPECT_STREQ(value, c.value) << c.file;
    // A write is tried just on the refused files. It has to fail, since replacing the file would
    // lose content that the writer could not read.
    if (*c.problem) {
      EXPECT_FALSE(IniPutString("S", "k", "new", c.file)) << c.file;
    }
  }
  struct stat st;
  // lstat looks at the name itself without opening the FIFO. Together with the size check below it
  // shows that the refused writes put no regular file in the place of either one.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat(huge.c_str(), &st), 0);
  EXPECT_EQ(size_t(st.st_size), kIniMaxBytes + 1);
}

TEST(ZRIni, AFileThatCannotBeReadIsNeverReplaced) {
  // The file is root's and 0600; the writer is another user who may write
  // in the folder (as root the test runs the writer as "nobody").
  // (The test's own folders are private: this one is made where any user
  // may reach it.)
  char made[] = "/tmp/zrini.XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string folder = made;
  std::string file = folder + "/test.ini";
  WriteFile(file, "[S]\nsecret=1\n");
  // The folder is open to everybody so that the file's own mode is the single obstacle. If the
  // writer could not create files here, the write would fail for that reason and prove nothing
  // about unreadable content.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root reads any file whatever its mode, so the child gives up root first. Exit code 2 says
    // that this did not work, 3 that the case cannot be set up here, 1 that a check failed.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // Not the case this test is for: the writer reads the file, or cannot
    // write beside it.
    if (access(file.c_str(), R_OK) == 0 || access(folder.c_str(), W_OK | X_OK) != 0) _exit(3);
    bool put = IniPutString("S", "k", "v", file);
    IniBatch batch(file);
    bool begun = batch.Begin();
    std::string problem;
    bool checked = IniCheckFile(file, &problem);
    // The child leaves with _exit so that it does not go on to run the parent's test code or its
    // exit handlers. Its verdict travels in the exit code, because a failed expectation in the
    // child would not reach the parent.
    _exit(!put && LastError() == kErrorAccessDenied && !begun && !checked && problem == strerror(EACCES) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The content is read and the folder removed before the verdict, since the skip below returns
  // from the test at once.
  std::string left = ReadFile(file);
  unlink(file.c_str());
  unlink((file + ".lock").c_str());
  rmdir(folder.c_str());
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the writer reads the file or cannot write beside it";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(left, "[S]\nsecret=1\n");
}

TEST(ZRIni, AWritersLockKeptByAnotherFailsTheWriteWithinItsBound) {
  // The lock file lies where the group can write: a member that keeps the
  // lock holds a writer (root's console words among them) for the bound,
  // then the write fails naming the holder; a FIFO under the lock's name
  // fails it at once.
  std::string file = TempIni("[S]\nk=old\n");
  std::string lock = file + ".lock";
  // flock locks belong to the open file, not to the process. The writer opens the lock file anew,
  // so this descriptor shuts it out even though both are in the same process.
  int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  testing::internal::CaptureStderr();
  // Timed with the monotonic clock, which a change of the system time does not move. The lower
  // limit of the check leaves one second of slack.
  int64_t start = MonotonicMs();
  EXPECT_FALSE(IniPutString("S", "k", "new", file));
  int64_t took = MonotonicMs() - start;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(LastError(), kErrorTimeout);
  EXPECT_GE(took, kWritersLockWaitMs - 1000);  // ended by its bound (the lock is never let go)
  EXPECT_NE(said.find(lock + " was held by pid " + std::to_string(getpid()) + " for 10 s: the settings " + file +
                      " were not written"),
            std::string::npos)
      << said;
  close(held);
  EXPECT_EQ(ReadFile(file), "[S]\nk=old\n");
  // The name has to be free first: mkfifo fails if anything is there already.
  unlink(lock.c_str());
  ASSERT_EQ(mkfifo(lock.c_str(), 0660), 0);
  EXPECT_FALSE(IniPutString("S", "k", "new", file));
  EXPECT_EQ(ReadFile(file), "[S]\nk=old\n");
}

TEST(ZRIni, BareNamesLiveInTheEtcFolderAndKeepTheirMode) {
  // A name without a folder is looked up in the etc folder, so the write here and the path built
  // below have to meet in the same file.
  ASSERT_TRUE(IniPutString("Sec", "Key", "value", "zrtest.ini"));
  std::string path = EtcDir() + "/zrtest.ini";
  EXPECT_EQ(IniPath("zrtest.ini"), path);
  EXPECT_EQ(ReadFile(path), "[Sec]\nKey=value\n");
  // The mode is changed between two writes. A rewrite that puts a new file in place has to carry
  // 0640 over, or each change of a setting would undo the administrator's choice. The ".tmp" name
  // must be gone afterwards.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(IniPutString("Sec", "Key", "other", "zrtest.ini"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);
}

TEST(ZRIni, BatchCommitsOnceOrNotAtAll) {
  std::string file = TempIni("[S]\nkeep=1\n");
  {
    IniBatch batch(file);
    ASSERT_TRUE(batch.Begin());
    EXPECT_TRUE(batch.Put("S", "a", "1"));
    EXPECT_TRUE(batch.Delete("S", "keep"));
    std::string v;
    // A batch reads its own pending changes, while the file on disk keeps the old content until
    // Commit.
    EXPECT_TRUE(batch.Get("s", "A", v));
    EXPECT_EQ(v, "1");
  }  // dropped without Commit
  EXPECT_EQ(ReadFile(file), "[S]\nkeep=1\n");

  // Begin succeeding here also shows that the dropped batch above let go of the writers' lock.
  IniBatch batch(file);
  EXPECT_FALSE(batch.Put("S", "a", "1")) << "Put before Begin";
  ASSERT_TRUE(batch.Begin());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(batch.Put("S", "k" + std::to_string(i), std::to_string(i)));
  // The key "keep" from the file and k0 to k4 make six.
  EXPECT_EQ(batch.Keys("S").size(), 6u);
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(IniListKeys("S", file).size(), 6u);
  EXPECT_FALSE(batch.Commit()) << "the lock went with the first commit";
}

TEST(ZRIni, ConcurrentWritersLoseNoKey) {
  // No file exists at first, so the writers also race to create it.
  std::string file = TempIni();
  const int kProcs = 6, kKeys = 40;
  std::vector<pid_t> kids;
  // Each writer has a prefix of its own, so no key is written twice and a lost update shows as a
  // missing name. Six processes and two threads with 40 keys each must leave 8 * 40 = 320.
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(zr::test::Spawn({zr::test::HelperPath("zrplat_ini"), "put-many", file, "Shared",
                                    "p" + std::to_string(p) + "-", std::to_string(kKeys)}));
  }
  // And threads of this process beside them.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(IniPutString("Shared", key.c_str(), "x", file));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (pid_t k : kids) EXPECT_EQ(WEXITSTATUS(zr::test::WaitChild(k, 60000)), 0);
  EXPECT_EQ(IniListKeys("Shared", file).size(), size_t((kProcs + 2) * kKeys));
  std::string v;
  ASSERT_TRUE(IniGet("Shared", "p3-17", v, file));
  EXPECT_EQ(v, "value of p3-17");
}

TEST(ZRIni, AWriterKilledMidwayLeavesAFileThatParses) {
  std::string file = TempIni();
  std::string ready = file + ".ready";
  pid_t kid = zr::test::Spawn({zr::test::HelperPath("zrplat_ini"), "put-forever", file, ready});
  // The writer says when its first round is committed; a slow machine only
  // makes that wait longer.
  bool started = false;
  // Looks up to 10000 times with 2 ms between, so it gives up after 20 seconds or a little more.
  for (int i = 0; i < 10000 && !(started = access(ready.c_str(), F_OK) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Lets the writer run on for a while, so that the kill lands at an arbitrary point of its later
  // rounds.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill(kid, SIGKILL);
  // Reaped before the assertion, so that a failed start leaves no writer behind.
  zr::test::WaitChild(kid, 5000);
  ASSERT_TRUE(started) << "the writer committed no round";

  // Every key of the last complete commit is there, all from the same round.
  std::string first;
  ASSERT_TRUE(IniGet("Group 0", "Key0", first, file));
  // Key k lies in group k % 5, so Key7 is in "Group 2". A value that differs from Key0's would
  // mean that two rounds were mixed in one file.
  for (int k = 0; k < 50; ++k) {
    std::string v;
    ASSERT_TRUE(IniGet("Group " + std::to_string(k % 5), "Key" + std::to_string(k), v, file)) << k;
    EXPECT_EQ(v, first);
  }
  EXPECT_TRUE(IniPutString("After", "Key", "written", file)) << "the dead writer's lock is gone";
}

TEST(ZRIni, CrudiniReadsWhatWeWrite) {
  if (access("/usr/bin/crudini", X_OK) != 0) GTEST_SKIP() << "crudini is not installed";
  std::string file = TempIni("; made by hand\n[Existing]\nold=1\n");
  ASSERT_TRUE(IniPutString("Existing", "new key", "a value with = and %d", file));
  ASSERT_TRUE(IniPutString("Other Section", "Port", "110", file));
  std::string out = zr::test::MakeTempDir("crudini") + "/out";
  auto crudini = [&](const std::string& section, const std::string& key) {
    // File, section, key and output path are passed as $0 to $3 instead of being pasted into the
    // command, so spaces in them, as in "Other Section", need no quoting of their own.
    int rc = zr::test::Run({"/bin/sh", "-c", "/usr/bin/crudini --get \"$0\" \"$1\" \"$2\" > \"$3\"", file,
                            section, key, out});
    EXPECT_EQ(rc, 0) << section << "/" << key;
    return ReadFile(out);
  };
  EXPECT_EQ(crudini("Existing", "old"), "1\n");
  EXPECT_EQ(crudini("Existing", "new key"), "a value with = and %d\n");
  EXPECT_EQ(crudini("Other Section", "Port"), "110\n");
}
