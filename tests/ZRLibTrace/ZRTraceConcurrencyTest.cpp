// Lines of several threads and processes stay whole.
#include <gtest/gtest.h>

#include <map>

#include "ZRTraceTestSupport.h"

using namespace zr::test;

TEST(ZRTraceConcurrency, ThreadsAndProcessesNeverTearALine) {
  std::string dir = MakeTempDir("log");
  std::string helper = HelperPath("zrtrace_writer");
  std::string now = std::to_string(kMonday);
  pid_t many = Spawn({helper, dir, "8", "1000", now}, {"TZ=UTC0"});
  pid_t one = Spawn({helper, dir, "1", "1000", now}, {"TZ=UTC0"});
  ASSERT_GT(many, 0);
  ASSERT_GT(one, 0);
  int s1 = WaitChild(many, 60000);
  int s2 = WaitChild(one, 60000);
  ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
  ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0);

  auto lines = Lines(ReadFile(dir + "/zrtrace_writer_20070305.log"));
  ASSERT_EQ(lines.size(), 9000u);
  Regex form(
      "Mon Mar  5 13:03:09 2007 -  *zrtrace_writer\\.cpp\\(000[0-9][0-9]\\)\t- "
      "pid ([0-9]+) thread ([0-9]) line ([0-9]+) (payload-){7}payload");
  std::map<std::string, int> perWriter;
  for (const auto& l : lines) {
    std::vector<std::string> m;
    ASSERT_TRUE(form.Match(l, &m)) << l;
    ++perWriter[m[1] + "/" + m[2]];
  }
  EXPECT_EQ(perWriter.size(), 9u);
  for (const auto& [writer, count] : perWriter) EXPECT_EQ(count, 1000) << writer;
}
