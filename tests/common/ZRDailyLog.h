// Test support: the daily log of the test process.
#pragma once

#include <dirent.h>
#include <string>

#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

// Every daily log written under the program folder so far, concatenated.
inline std::string DailyLog(const std::string& programFolder = zr::sys::ProgramFolder()) {
  std::string dir = zr::sys::JoinPath(programFolder, "Log");
  std::string all;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0 &&
          name.compare(0, 4, "JNL_") != 0)
        all += ReadFile(dir + "/" + name);
    }
    closedir(d);
  }
  return all;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zr::test
