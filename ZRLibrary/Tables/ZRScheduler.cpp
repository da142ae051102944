// Time windows of the background treatments (see ZRScheduler.h).
#include "ZRScheduler.h"

#include <ctime>
#include <vector>

#include "ZRGenericItem.h"
#include "ZRRtlDate.h"
#include "ZRSys.h"
#include "ZRTableMatch.h"

namespace {

constexpr int64_t kLastSecond = 86399;
constexpr int64_t kDefaultDuration = 1800;

struct Window {
  int64_t start, end, repeat, duration;
};

// The rows of the treatment, in table order, their ends already clamped.
std::vector<Window> WindowsOf(const ZRScheduler& table, const char* name) {
  std::vector<Window> windows;
  if (!name) return windows;
  table.ScanRows(0, [&](const ZRGenericItem& row) {
    if (ZREqualIgnoringCase(row.View(ZRScheduler::kColumnTreatment), name)) {
      Window w{row.GetTime(ZRScheduler::kColumnStart), row.GetTime(ZRScheduler::kColumnEnd),
               row.GetTime(ZRScheduler::kColumnRepeat), row.GetTime(ZRScheduler::kColumnDuration)};
      if (w.end < w.start || w.end > kLastSecond) w.end = kLastSecond;
      windows.push_back(w);
    }
    return true;
  });
  return windows;
}

ZRTm LocalTimeOfDay(int64_t now) {
  ZRTm record{};
  time_t t = time_t(now);
  struct tm local {};
  if (localtime_r(&t, &local)) {
    record.tm_hour = local.tm_hour;
    record.tm_min = local.tm_min;
    record.tm_sec = local.tm_sec;
  }
  return record;
}

bool Inside(const ZRTm& local, const Window& w) { return ZRBetweenTimeTM(&local, w.start, w.end) == 0; }

}  // namespace

bool ZRScheduler::CheckTreatment(const char* name, int64_t runStart) {
  std::vector<Window> windows = WindowsOf(*this, name);
  if (windows.empty()) return true;
  int64_t now = zr::sys::Now();
  ZRTm local = LocalTimeOfDay(now);
  for (const Window& w : windows) {
    int64_t duration = w.duration > 0 ? w.duration : kDefaultDuration;
    if (w.start < w.end && Inside(local, w) && now < runStart + duration) return true;
  }
  return false;
}

int32_t ZRScheduler::GetSecondsToNextRun(const char* name, int64_t lastRun, int32_t defaultWait) {
  std::vector<Window> windows = WindowsOf(*this, name);
  int64_t now = zr::sys::Now();
  ZRTm local = LocalTimeOfDay(now);
  for (const Window& w : windows) {
    if (w.repeat <= 0) continue;
    int32_t repeat = int32_t(w.repeat);
    int32_t remaining = int32_t(uint32_t(lastRun) + uint32_t(repeat) - uint32_t(now));
    if (remaining < 60) {
      if (repeat >= 60) return repeat;
      continue;
    }
    if (w.start < w.end && !Inside(local, w)) continue;
    return remaining;
  }
  return defaultWait;
}
