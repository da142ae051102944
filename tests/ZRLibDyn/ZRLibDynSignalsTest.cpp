// A saved or triggered table tells both services, seen by a waiter in
// another process as the services see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRLibDynTestSupport.h"

namespace {

// A waiter process on both change events of a table file.
class Waiter {
 public:
  explicit Waiter(const std::string& table) {
    std::string command = "'" + zr::test::HelperPath("zrlibdyn_waiter") + "' '" + table + "' 20000";
    m_Pipe = popen(command.c_str(), "r");
  }
  ~Waiter() {
    if (m_Pipe) pclose(m_Pipe);
  }
  std::string Line() {
    char line[256] = {};
    if (!m_Pipe || !fgets(line, sizeof line, m_Pipe)) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int End() {
    int status = pclose(m_Pipe);
    m_Pipe = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* m_Pipe = nullptr;
};

TEST(ZRLibDynSignals, TriggerAndPasswordChangeSetBothServicesEvents) {
  zr::test::StartWebLibrary();
  char path[512];
  ASSERT_GT(GetXFilename("Local Pop3 Users", path, sizeof path), 0);
  {
    Waiter waiter(path);
    ASSERT_EQ(waiter.Line(), "ready");
    EXPECT_EQ(TriggerX("Local Pop3 Users"), 1);
    EXPECT_EQ(waiter.Line(), "ZRSmtpServer set");
    EXPECT_EQ(waiter.Line(), "ZRPop3Server set");
    EXPECT_EQ(waiter.End(), 0);
  }
  {
    Waiter waiter(path);
    ASSERT_EQ(waiter.Line(), "ready");
    EXPECT_EQ(ChangeUserPassword("hank", "hank-pw", "hank-pw2", "hank-pw2"), 1);
    EXPECT_EQ(waiter.Line(), "ZRSmtpServer set");
    EXPECT_EQ(waiter.Line(), "ZRPop3Server set");
    EXPECT_EQ(waiter.End(), 0);
  }
}

}  // namespace
