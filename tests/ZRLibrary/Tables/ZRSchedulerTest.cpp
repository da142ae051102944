// The scheduler's windows, repeats and durations, in UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableTestSupport.h"

namespace {

// 2023-11-14 00:00:00 UTC.
constexpr int64_t kMidnight = 1699920000;

struct Row {
  const char* treatment;
  const char* start;
  const char* end;
  const char* repeat;
  const char* duration;
};

}  // namespace

TEST(ZRScheduler, WindowsRepeatsAndDurations) {
  const char* zone = getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv returned; after that, zone serves
  // only to tell whether TZ was set.
  std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    const char* what;
    std::vector<Row> rows;
    int64_t timeOfDay;  // seconds after midnight
    int64_t sinceRun;   // the pass began this long ago
    bool allowed;       // CheckTreatment
    // With repeat 3600 and a pass begun 3000 s ago, 600 s remain. At 3595 s ago only 5 would
    // remain, and the whole 3600 is expected instead. 777 shows that no row decided.
    int32_t wait;       // GetSecondsToNextRun with default 777
  } cases[] = {
      {"no row", {}, 43200, 0, true, 777},
      {"22:00-06:00 read as 22:00-23:59:59, at 23:00", {{"MAILER", "79200", "21600", "3600", "0"}}, 82800, 0, true, 3600},
      {"22:00-06:00 at 05:00: outside", {{"MAILER", "79200", "21600", "3600", "0"}}, 18000, 0, false, 777},
      {"end 90000 read as 86399", {{"MAILER", "3600", "90000", "0", "0"}}, 86399, 0, true, 777},
      {"duration 0 is 1800: 29 minutes on", {{"MAILER", "0", "86399", "0", "0"}}, 43200, 29 * 60, true, 777},
      {"duration 0 is 1800: 31 minutes on", {{"MAILER", "0", "86399", "0", "0"}}, 43200, 31 * 60, false, 777},
      {"repeat 3600, 3000 s ago", {{"MAILER", "0", "86399", "3600", "0"}}, 43200, 3000, false, 600},
      {"repeat 3600, 3595 s ago", {{"MAILER", "0", "86399", "3600", "0"}}, 43200, 3595, false, 3600},
      {"repeat 30, 40 s ago: the row does not decide", {{"MAILER", "0", "86399", "30", "0"}}, 43200, 40, true, 777},
      {"start equal to end", {{"MAILER", "43200", "43200", "3600", "0"}}, 50000, 600, false, 3000},
      {"two rows: the second window holds the time",
       {{"MAILER", "0", "3600", "1200", "0"}, {"mailer", "36000", "50000", "2400", "0"}}, 43200, 0, true, 2400},
  };
  ZRScheduler table;
  ZRGenericHandlerContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the shared table, so that rows of an earlier case cannot decide this one.
    table.InitRows(&context, 0);
    for (const Row& r : c.rows) table.Add(&context, {r.treatment, r.start, r.end, r.repeat, r.duration}, false);
    // It also keeps the "no row" case honest: the table holds a row, but none for MAILER, and the
    // default must still come back.
    table.Add(&context, {"NEWSFEED", "0", "1", "5", "1"}, false);  // another treatment's row
    int64_t now = kMidnight + c.timeOfDay;
    // The clock is pinned because the checks get only the start of the pass: 43200 with sinceRun
    // 3000 means now is 1699963200 and the start 1699960200.
    zr::sys::SetNow(now);
    EXPECT_EQ(table.CheckTreatment("MAILER", now - c.sinceRun), c.allowed);
    EXPECT_EQ(table.GetSecondsToNextRun("MAILER", now - c.sinceRun, 777), c.wait);
  }
  // With the table empty, even NEWSFEED is allowed, and the caller's default returns unchanged.
  table.InitRows(&context, 0);
  EXPECT_TRUE(table.CheckTreatment("NEWSFEED", 0));
  EXPECT_EQ(table.GetSecondsToNextRun("NEWSFEED", 0, 45000), 45000);
  zr::sys::ClearNow();
  // An unset TZ and an empty one mean different zones, so the pointer decides here, not the saved
  // text, which is empty in both cases.
  if (zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Makes the C library take up the restored zone for the tests that follow in this process.
  tzset();
}
