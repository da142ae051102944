// Helpers of the spool threads (see ZRSmtpSpool.h).
#include "ZRSmtpSpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRSpoolPair.h"
#include "ZRLibTrace.h"
#include "ZRRtlFile.h"
#include "ZRThreadSys.h"

namespace zrsmtp {

std::string SettingPath(const std::string& setting) {
  std::string path = setting;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void CopyText(char* out, size_t capacity, const std::string& text) {
  if (!out || capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  if (n > 0) memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool Exists(const std::string& path) { return !zr::sys::ResolvePath(path).empty(); }

void LogMoveFailure(const char* tag, const std::string& from, const std::string& to) {
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::LogMoveFailure", "%sUnable to move file %s", tag, from.c_str());
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::LogMoveFailure", "                 to file %s", to.c_str());
}

void RunAtOnce(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  auto run = [&work, &next, count] {
    for (size_t i = next++; i < count; i = next++) work(i);
    return 0;
  };
  std::vector<zr::sys::ThreadRef> helpers;
  for (size_t i = 1; i < std::min(threads, count); ++i)
    if (zr::sys::ThreadRef helper = zr::sys::StartThread(run, false)) helpers.push_back(std::move(helper));
  run();
  for (const zr::sys::ThreadRef& helper : helpers) zr::sys::WaitThread(helper, -1);
}

std::mutex& MailsOrder() {
  static std::mutex* order = new std::mutex;  // used until the last exit
  return *order;
}

void ClearAbandonedSpool() {
  // The writers' marks decide; a file is marked the moment after it is
  // created, so a second is ample.
  constexpr int64_t kQuietSeconds = 1;
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  ZRSpoolPair::Cleared cleared = ZRSpoolPair::RemoveAbandoned(SettingPath(smtp.m_IncomingDirectory),
                                                               SettingPath(smtp.m_ReceivedDirectory), kQuietSeconds);
  if (cleared.completed + cleared.removed == 0) return;
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::ClearAbandonedSpool",
              "TSM: Incoming: %d message(s) left by a writer that is gone completed, %d removed", cleared.completed,
              cleared.removed);
}

}  // namespace zrsmtp
