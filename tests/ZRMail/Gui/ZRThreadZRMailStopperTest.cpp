// The stopper thread, in helper programs with real named objects: a close
// request ends the program with exit code 0 (also under a modal question);
// a request set before the start, or another program's, does not.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>

#include "ZRDailyLog.h"
#include "ZREvent.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::DailyLog;
using zr::test::HelperPath;
using zr::test::Spawn;
using zr::test::WaitChild;

constexpr const char* kSleeping = "STP: Stopper Thread Sleeping...";
constexpr const char* kToolEvent = "ZROva - ZRMail Program Stopper";
constexpr const char* kConsoleEvent = "ZROva - ZRWinMail Program Stopper";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until `wanted` stoppers are asleep (and a moment more: the reset
// follows the log line).
bool WaitSleeping(size_t wanted) {
  int64_t deadline = zr::sys::MonotonicMs() + 30000;
  while (Count(DailyLog(), kSleeping) < wanted) {
    if (zr::sys::MonotonicMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

void Set(const char* name) {
  ZREvent event;
  ASSERT_TRUE(event.OpenCreate(name, false, false));
  ASSERT_TRUE(event.Set("test", __LINE__));
}

TEST(Stopper, ItsOwnCloseRequestEndsTheProgramWithZeroWithinTwoAndAHalfSeconds) {
  const struct {
    const char* program;
    const char* event;
    const char* extra;
  } cases[] = {{"mail", kToolEvent, ""}, {"winmail", kConsoleEvent, ""}, {"mail", kToolEvent, "modal"}};
  for (const auto& c : cases) {
    size_t before = Count(DailyLog(), kSleeping);
    pid_t pid = Spawn({HelperPath("zrgui_stopper"), c.program, c.extra});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitSleeping(before + 1)) << c.program << " " << c.extra;
    Set(c.event);
    int status = WaitChild(pid, 2500);
    ASSERT_NE(status, -1) << c.program << " " << c.extra << ": still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program << " " << c.extra;
  }
  EXPECT_NE(DailyLog().find("STP: Stopper Thread Waking for Exit..."), std::string::npos);
}

TEST(Stopper, ARequestFromBeforeTheStartOrForTheOtherProgramLeavesItRunning) {
  Set(kToolEvent);  // left from an earlier uninstall
  ZREvent keep;     // holds the event, so it lives until the helpers open it
  ASSERT_TRUE(keep.OpenCreate(kToolEvent, false, false));
  size_t before = Count(DailyLog(), kSleeping);
  pid_t early = Spawn({HelperPath("zrgui_stopper"), "mail"});
  pid_t other = Spawn({HelperPath("zrgui_stopper"), "mail"});
  ASSERT_GT(early, 0);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(WaitSleeping(before + 2));
  Set(kConsoleEvent);
  EXPECT_EQ(WaitChild(early, 3000), -1) << "the tool still runs after 3 s";
  EXPECT_EQ(WaitChild(other, 1), -1);
}

TEST(NumericLocale, UnderAFrenchLocaleAFloatCellShowsAPoint) {
  std::string out = zr::test::MakeTempDir("probe") + "/out.txt";
  pid_t pid = Spawn({"/bin/sh", "-c", "\"$0\" > \"$1\"", HelperPath("zrgui_locale_probe"), out},
                    {"LANG=fr_FR.UTF-8", "LC_ALL=fr_FR.UTF-8"});
  ASSERT_GT(pid, 0);
  int status = WaitChild(pid, 30000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(zr::test::ReadFile(out), "1.5|.|1.5|1.5\n");
}

}  // namespace
