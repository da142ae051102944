// The web library starts once per process, before any test: what its
// start-up sets for the whole process (the configuration folder, the
// loaded tables) then belongs to every test, whichever runs first, and the
// shared main's per-test restore of the process-wide places keeps it.
#include <gtest/gtest.h>

#include "ZRLibDynTestSupport.h"

namespace {

class WebLibraryStarted : public ::testing::Environment {
 public:
  void SetUp() override { zr::test::StartWebLibrary(); }
};

[[maybe_unused]] ::testing::Environment* const kStarted =
    ::testing::AddGlobalTestEnvironment(new WebLibraryStarted);

}  // namespace
