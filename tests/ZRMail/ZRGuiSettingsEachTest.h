// The desktop tools keep one application object per test process, and it
// writes the person's choices (the load test's host and counts, columns,
// colours) into its GUI settings file as the windows close. A test that
// runs after another in the same process must find that file as the object
// left it when it was loaded, as in a process of its own: every test's end
// puts the file back to those bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#include "ZRTestSupport.h"

namespace zr::test {

class GuiSettingsEachTest : public ::testing::EmptyTestEventListener {
 public:
  // Called once the application object has loaded: the file as it stands
  // now is what every later test starts from.
  static void Remember(const std::string& path) {
    if (!Path().empty()) return;
    Path() = path;
    if (access(path.c_str(), F_OK) == 0) Loaded() = ReadFile(path);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (Path().empty()) return;
    if (Loaded())
      WriteFile(Path(), *Loaded());
    else
      std::remove(Path().c_str());
  }

  static bool Install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new GuiSettingsEachTest);
    return true;
  }

 private:
  static std::string& Path() {
    static std::string path;
    return path;
  }
  static std::optional<std::string>& Loaded() {
    static std::optional<std::string> loaded;
    return loaded;
  }
};

inline const bool kGuiSettingsEachTest = GuiSettingsEachTest::Install();

}  // namespace zr::test
