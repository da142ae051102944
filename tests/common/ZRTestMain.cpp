// The shared main of every GoogleTest program: each test process gets its
// own ZR_HOME and ZR_SYSROOT under a fresh temporary folder, so tests that
// run in parallel never share named objects, counter files or folders.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZRTestSupport.h"

namespace zr::test {
std::string& TempRootStorage();
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);

  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zrtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    return 2;
  }
  std::string root(buf.data());
  zr::test::TempRootStorage() = root;
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/sysroot");
  setenv("ZR_HOME", (root + "/home").c_str(), 1);
  setenv("ZR_SYSROOT", (root + "/sysroot").c_str(), 1);

  zr::test::TestRunner runner = zr::test::GetTestRunner();
  int rc = runner ? runner(argc, argv) : RUN_ALL_TESTS();

  if (!getenv("ZR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
