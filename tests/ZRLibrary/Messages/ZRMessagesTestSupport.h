// Test support for the message tests: CR LF fixtures written as readable
// text, and files in the test's private folder.
#pragma once

#include <string>

#include "ZRTestSupport.h"

namespace zr::test {

// Every "\n" of the text becomes CR LF (a "\r\n" already there stays).
inline std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Writes the bytes into a new file of a fresh folder; returns its path.
inline std::string MessageFile(const std::string& bytes, const std::string& name = "m.in") {
  std::string path = MakeTempDir("msg") + "/" + name;
  WriteFile(path, bytes);
  return path;
}

// True when the text holds a bare LF, a bare CR or CR CR LF.
inline bool HasStrayLineEnd(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return true;
  }
  return false;
}

}  // namespace zr::test
