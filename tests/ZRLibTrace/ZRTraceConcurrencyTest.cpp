// Lines of several threads and processes stay whole, and none of a
// journal's is lost or put out of its writer's order.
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

  // The journal: a header per process that found no file (one or both),
  // then every writer's lines in the order it wrote them.
  Regex record("2007-03-05 13:03:09 - - - - - RETR - - \"pid-([0-9]+)-thread-([0-9])-line-([0-9]+)\" "
               "- - - \"zrtrace_writer\\.cpp\" [0-9]+ ");
  std::map<std::string, int> next;
  int records = 0, headers = 0, headerLines = 0;
  for (const auto& l : Lines(ReadFile(dir + "/JNL_zrtrace_writer_POP3_20070305.log"))) {
    if (l.rfind("#", 0) == 0) {
      headers += l == "#Version: 1.0";
      ++headerLines;
      continue;
    }
    std::vector<std::string> m;
    ASSERT_TRUE(record.Match(l, &m)) << l;
    int& expected = next[m[1] + "/" + m[2]];
    ASSERT_EQ(std::stoi(m[3]), expected) << l;
    ++expected;
    ++records;
  }
  EXPECT_EQ(records, 9000);
  EXPECT_EQ(next.size(), 9u);
  EXPECT_TRUE(headers == 1 || headers == 2) << headers;
  EXPECT_EQ(headerLines, 3 * headers);
}
