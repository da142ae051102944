// Shared fixture of the trace-library tests: a fresh log folder per test,
// a pinned clock and a fixed time zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "ZRLibTrace.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRAppendFile.h"
#include "ZRTrace.h"

namespace zr::test {

// 2007-03-05 13:03:09 UTC, a Monday: 14:03:09 in "CET-1".
inline constexpr int64_t kMonday = 1173099789;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class TraceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1", 1);
    tzset();
    zr::sys::SetNow(kMonday);
    dir = MakeTempDir("log");
    SetLogDirectoryDll(dir.c_str());
    base = ZRTrace::GetInstance()->BaseName();
  }
  void TearDown() override { zr::sys::ClearNow(); }

  std::string LogPath(const std::string& day) const { return dir + "/" + base + "_" + day + ".log"; }
  std::string JournalPath(const std::string& prefix, const std::string& day) const {
    return dir + "/JNL_" + base + "_" + (prefix.empty() ? "" : prefix + "_") + day + ".log";
  }

  std::string dir;
  std::string base;
};

}  // namespace zr::test
