#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "ZRRtlCrypt.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

std::string Crypt(const std::string& text, bool use16Bit) {
  std::vector<char> buf(ZRCryptSize(text.c_str()) + 1, '\x7f');
  ZRCryptString(text.c_str(), buf.data(), buf.size() - 1, use16Bit);
  return buf.data();
}

std::string DeCrypt(const std::string& scrambled, bool use16Bit) {
  std::vector<char> buf(scrambled.size() + 2, '\x7f');
  ZRDeCryptString(scrambled.c_str(), buf.data(), buf.size(), use16Bit);
  return buf.data();
}

std::string KeyPath(const std::string& home) { return home + "/Config/ZRCrypt.key"; }

// Runs the helper with the given home; returns what it wrote.
std::string RunHelper(const std::string& home, const std::string& mode, const std::string& text,
                      bool use16Bit = false) {
  std::string out = zr::test::MakeTempDir("out") + "/result";
  std::vector<std::string> argv = {zr::test::HelperPath("zrcrypt_cells"), mode, text, out};
  if (use16Bit) argv.push_back("16");
  EXPECT_EQ(zr::test::Run(argv, {"ZR_HOME=" + home}), 0);
  return zr::test::ReadFile(out);
}

}  // namespace

TEST(ZRRtlCrypt, RoundTripForEveryLengthInBothSettings) {
  std::mt19937 rng(11);
  for (bool use16Bit : {false, true}) {
    for (size_t n = 0; n <= 255; ++n) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text += char(1 + rng() % 255);
      std::string scrambled = Crypt(text, use16Bit);
      size_t body = use16Bit ? (n + 1) / 2 * 4 : 2 * n;
      ASSERT_EQ(scrambled.size(), 10 + body) << n;
      ASSERT_LT(scrambled.size(), ZRCryptSize(text.c_str()));
      ASSERT_EQ(strspn(scrambled.c_str(), "0123456789abcdef"), scrambled.size());
      if (use16Bit) {
        EXPECT_EQ(scrambled.substr(0, 2), "f0");
      }
      unsigned keyLength = std::stoul(scrambled.substr(8, 2), nullptr, 16);
      EXPECT_GE(keyLength, 16u);
      ASSERT_EQ(DeCrypt(scrambled, use16Bit), text) << n << " " << scrambled;
    }
  }
  EXPECT_EQ(ZRCryptSize("12345"), 27u);
}

TEST(ZRRtlCrypt, EveryOutputDiffersAndBadTextGivesNothing) {
  std::string a = Crypt("password", false);
  std::string b = Crypt("password", false);
  EXPECT_NE(a, b);
  EXPECT_EQ(DeCrypt(a, false), "password");

  for (size_t at : {size_t(0), size_t(5), size_t(12), a.size() - 1}) {
    std::string bad = a;
    bad[at] = 'g';
    EXPECT_EQ(DeCrypt(bad, false), "") << at;
  }
  EXPECT_EQ(DeCrypt("0001", false), "");
  // A forged header (key length 0, highest offset) reads no further than the
  // tables and gives some text, not a crash.
  DeCrypt("0301ffff00" + std::string(510, 'a'), false);
  DeCrypt("f001ffff00" + std::string(1020, 'a'), true);

  // A target that is too small cuts the output.
  char small[12];
  ZRCryptString("password", small, sizeof(small), false);
  EXPECT_EQ(strlen(small), 11u);
}

TEST(ZRRtlCrypt, KeyFileIsMadeOnceAndSharedByProcesses) {
  std::string home = zr::sys::ProgramFolder();
  std::string scrambled = Crypt("s3cret", false);  // makes the key if needed
  struct stat st;
  ASSERT_EQ(stat(KeyPath(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 32);
  std::string key = zr::test::ReadFile(KeyPath(home));

  // Another program of the installation reads our output and we read its.
  EXPECT_EQ(RunHelper(home, "dec", scrambled), "s3cret");
  EXPECT_EQ(DeCrypt(RunHelper(home, "enc", "from another process", true), true),
            "from another process");
  EXPECT_EQ(zr::test::ReadFile(KeyPath(home)), key);
}

TEST(ZRRtlCrypt, ProcessesRacingToMakeTheKeyAgree) {
  std::string home = zr::test::MakeTempDir("race");
  std::string outs = zr::test::MakeTempDir("outs");
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i) {
    pids.push_back(zr::test::Spawn({zr::test::HelperPath("zrcrypt_cells"), "enc", "shared",
                                    outs + "/" + std::to_string(i)},
                                   {"ZR_HOME=" + home}));
  }
  for (pid_t pid : pids) {
    int status = zr::test::WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 8; ++i) {
    std::string scrambled = zr::test::ReadFile(outs + "/" + std::to_string(i));
    ASSERT_EQ(scrambled.size(), 10u + 12u);
    EXPECT_EQ(RunHelper(home, "dec", scrambled), "shared") << i;
    // Another installation has another key and cannot read it.
    EXPECT_NE(DeCrypt(scrambled, false), "shared") << i;
  }
  // One key file, no temporary files left behind.
  std::vector<std::string> names;
  DIR* dir = opendir((home + "/Config").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"ZRCrypt.key"});
}

// The first key file makes the configuration folder shared by every user
// of the suite's group, whatever the umask of the program that came first.
TEST(ZRRtlCrypt, FirstKeyFileMakesASharedConfigFolder) {
  zr::test::ScopedUmask umask(022);
  zr::test::FreshInstall install;
  std::string out = install.folder + "/out";
  ASSERT_EQ(zr::test::Run({zr::test::HelperPath("zrcrypt_cells"), "enc", "text", out}, install.Env()), 0);
  EXPECT_FALSE(zr::test::ReadFile(out).empty());
  EXPECT_TRUE(zr::test::IsSharedFolder(install.home + "/Config"));
}

TEST(ZRRtlCrypt, NoKeyMeansNoOutput) {
  // A home below a regular file: the key can be neither read nor made.
  std::string file = zr::test::MakeTempDir("nokey") + "/plain";
  zr::test::WriteFile(file, "x");
  EXPECT_EQ(RunHelper(file + "/home", "enc", "secret"), "");
  EXPECT_EQ(RunHelper(file + "/home", "dec", "0000000010ab"), "");
}
