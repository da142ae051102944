// What the service-shell tests read back: the event file's ids and the
// daily log's lines.
#pragma once

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZREventLog.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

// The event ids in the event file, in order; only those written by pid
// when it is not 0.
inline std::vector<uint32_t> EventIds(pid_t pid = 0) {
  std::vector<uint32_t> ids;
  std::string text = ReadFile(zr::sys::EventLogPath());
  std::string tag = "[" + std::to_string(pid) + "] ";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t id = line.find("[0x");
    if (id == std::string::npos) continue;
    if (pid != 0 && line.find(tag) == std::string::npos) continue;
    ids.push_back(uint32_t(strtoul(line.c_str() + id + 1, nullptr, 16)));
  }
  return ids;
}

// True when want appears in ids in this order (other ids may lie between).
inline bool InOrder(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& want) {
  size_t next = 0;
  for (uint32_t id : ids) {
    if (next < want.size() && id == want[next]) ++next;
  }
  return next == want.size();
}

// Every daily log under $ZR_HOME/Log, concatenated.
inline std::string LogText() {
  std::string dir = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Log");
  std::string all;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') all += ReadFile(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return all;
}

// Where the log line with exactly this message lies (npos when absent).
inline size_t LogLine(const std::string& log, const std::string& message) {
  return log.find("- " + message + "\n");
}

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace zr::test
