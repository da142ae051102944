// Test support: the daily log of the test process.
#pragma once

#include <dirent.h>
#include <map>
#include <string>
#include <utility>

#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

// The daily logs written under the program folder so far (not the
// journals), file name -> text.
inline std::map<std::string, std::string> DailyLogFiles(const std::string& programFolder = zr::sys::ProgramFolder()) {
  std::string dir = zr::sys::JoinPath(programFolder, "Log");
  std::map<std::string, std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0 &&
          name.compare(0, 4, "JNL_") != 0)
        files[name] = ReadFile(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// Every daily log written under the program folder so far, concatenated in
// the order of their names.
inline std::string DailyLog(const std::string& programFolder = zr::sys::ProgramFolder()) {
  std::string all;
  for (const auto& [name, text] : DailyLogFiles(programFolder)) all += text;
  return all;
}

// The length of every daily log at a moment; Since() gives what was
// written after it, file by file. Earlier tests of the process, other
// programs and other dates (a pinned clock) write files of their own, so
// an offset into the concatenation would not do.
class DailyLogMark {
 public:
  explicit DailyLogMark(std::string programFolder = zr::sys::ProgramFolder())
      : folder_(std::move(programFolder)) {
    for (const auto& [name, text] : DailyLogFiles(folder_)) lengths_[name] = text.size();
  }
  std::string Since() const {
    std::string added;
    for (const auto& [name, text] : DailyLogFiles(folder_)) {
      auto at = lengths_.find(name);
      size_t from = at == lengths_.end() ? 0 : at->second;
      if (text.size() > from) added += text.substr(from);
    }
    return added;
  }

 private:
  std::string folder_;
  std::map<std::string, size_t> lengths_;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zr::test
