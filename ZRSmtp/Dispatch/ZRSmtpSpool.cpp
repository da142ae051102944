// Helpers of the spool threads (see ZRSmtpSpool.h).
#include "ZRSmtpSpool.h"

#include <cstring>

#include "ZRFileSys.h"
#include "ZRLibTrace.h"
#include "ZRRtlFile.h"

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

}  // namespace zrsmtp
