// Test support of the rule-language tests: rules written to files and
// compiled, and the part of the daily log a step added.
#pragma once

#include <string>

#include "ZRDailyLog.h"
#include "ZRRuleProgram.h"
#include "ZRTestSupport.h"

namespace zr::test {

// Writes the source to a fresh file and returns its path.
inline std::string RuleFile(const std::string& source) {
  std::string path = MakeTempDir("rule") + "/MessagesRules.rules";
  WriteFile(path, source);
  return path;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace zr::test
