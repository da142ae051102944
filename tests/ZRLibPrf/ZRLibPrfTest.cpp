/*
 * Checks a library that records resources when they are acquired, drops them when they are
 * released and lists what is left. One test reads the built library's symbol table; the others
 * call the functions directly. Recording needs both the ZR_PRF variable and a PurifyActivate(1)
 * call, so TrackingOn sets up the two together and undoes them when its scope ends, also after a
 * failed assertion.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ZRLibPrf.h"
#include "ZRTestSupport.h"

namespace {

// Tracking state is per process; each test leaves it switched off.
struct TrackingOn {
  TrackingOn() {
    // The variable must be set before the call: without it PurifyActivate(1) returns 0 and nothing
    // is recorded.
    setenv("ZR_PRF", "1", 1);
    PurifyActivate(1);
  }
  ~TrackingOn() {
    PurifyActivate(0);
    unsetenv("ZR_PRF");
  }
};

}  // namespace

TEST(ZRLibPrf, ExportsTheFourteenNamesOnly) {
  std::string cmd = std::string("nm -D --defined-only ") + ZR_BUILD_DIR + "/bin/libZRLibPrf.so";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof(line), p)) {
    char type;
    char name[256];
    // A line such as "0000000000001139 T PurifyActivate" yields the type and the name; the skipped
    // address is not counted, hence 2. T and W are defined functions, strong and weak, so data
    // symbols do not take part.
    if (sscanf(line, "%*s %c %255s", &type, name) == 2 && (type == 'T' || type == 'W'))
      exported.insert(name);
  }
  pclose(p);
  const std::set<std::string> expected = {
      "PurifyAddPointer",  "PurifyRemovePointer",   "PurifyAddHandle",    "PurifyRemoveHandle",
      "PurifyAddFile",     "PurifyRemoveFile",      "PurifyAddSocket",    "PurifyRemoveSocket",
      "PurifyAddReference", "PurifyRemoveReference", "PurifyAddThread",   "PurifyRemoveThread",
      "PurifyActivate",    "PurifyListReference"};
  // Comparing whole sets fails on a missing name as well as on an extra one, and also when nm
  // prints nothing.
  EXPECT_EQ(exported, expected);
}

TEST(ZRLibPrf, OffUnlessActivatedWithTheSwitch) {
  unsetenv("ZR_PRF");
  EXPECT_EQ(PurifyActivate(1), 0) << "ZR_PRF is not set";
  int x;
  EXPECT_EQ(PurifyAddPointer(&x, __FILE__, __LINE__), 0);
  EXPECT_EQ(PurifyListReference(), 0);
}

TEST(ZRLibPrf, PairsCancelAndLeftoversAreListedWithTheirOrigin) {
  TrackingOn on;
  int a, b;
  EXPECT_EQ(PurifyAddHandle(&a, "dir/alpha.cpp", 11), 1);
  EXPECT_EQ(PurifyAddSocket(7, "beta.cpp", 22), 1);
  EXPECT_EQ(PurifyAddReference(&b, "gamma.cpp", 33), 1);
  // The kind and the address find the entry; the file and line given here differ from those of the
  // add.
  EXPECT_EQ(PurifyRemoveHandle(&a, __FILE__, __LINE__), 1);
  EXPECT_EQ(PurifyRemoveSocket(7, __FILE__, __LINE__), 1);
  // Same address, other kind: kinds are kept apart.
  EXPECT_EQ(PurifyRemovePointer(&b, __FILE__, __LINE__), 0);

  testing::internal::CaptureStderr();
  // Only the reference to b is still live, so the count is 1. The refused pointer remove adds no
  // entry but shows up as an unmatched remove in the Pointer totals.
  EXPECT_EQ(PurifyListReference(), 1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Reference 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("from gamma.cpp(33)"), std::string::npos) << out;
  EXPECT_NE(out.find("PRF: Pointer live 0 unmatched removes 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("alpha.cpp"), std::string::npos) << out;
}
