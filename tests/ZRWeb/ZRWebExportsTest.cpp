// The two web libraries the host loads export their three names each, and
// the handler library answers for its one handler only.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "ZRTestSupport.h"
#include "ZRWebHandlerApi.h"

// With C linkage the symbol carries no parameter types, so a signature here that differs from the
// library's would still link and go wrong only when called.
extern "C" bool GetAtlHandlerByName(const char* name, ZRWebExtensionServices* extension,
                                    ZRWebRequestHandler** handler);

namespace {

// When nm cannot read the library, the pipe still opens but yields no names; the empty set then
// fails the comparison, so a missing build cannot pass.
std::set<std::string> DefinedSymbols(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (!pipe) return names;
  // The widths in the sscanf format are one less than these sizes (63, 7, 511), leaving room for
  // the closing null.
  char line[1024], address[64], type[8], name[512];
  while (fgets(line, sizeof line, pipe))
    if (sscanf(line, "%63s %7s %511s", address, type, name) == 3) names.insert(name);
  pclose(pipe);
  return names;
}

TEST(ZRWebExports, EachLibraryExportsItsThreeNamesOnly) {
  std::string bin = std::string(ZR_BUILD_DIR) + "/bin/";
  EXPECT_EQ(DefinedSymbols(bin + "libZRWeb.so"),
            (std::set<std::string>{"GetAtlHandlerByName", "InitializeAtlHandlers", "UninitializeAtlHandlers"}));
  EXPECT_EQ(DefinedSymbols(bin + "libZRWebIsapi.so"),
            (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension"}));
}

TEST(ZRWebExports, TheHandlerMapHoldsDefaultOnly) {
  ZRWebRequestHandler* handler = nullptr;
  ASSERT_TRUE(GetAtlHandlerByName("Default", nullptr, &handler));
  ASSERT_NE(handler, nullptr);
  handler->Release();
  for (const char* name : {"default", "Default ", "Other", ""}) {
    // The marker is not null and is never dereferenced; it shows that a failed lookup writes null
    // instead of leaving the caller's pointer alone.
    handler = reinterpret_cast<ZRWebRequestHandler*>(1);
    EXPECT_FALSE(GetAtlHandlerByName(name, nullptr, &handler)) << name;
    EXPECT_EQ(handler, nullptr);
  }
}

}  // namespace
