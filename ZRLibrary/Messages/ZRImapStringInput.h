// ZRImapStringInput: a ZRImapInput over a text held in memory, cut into
// lines at LF (a CR before it removed), as a socket session cuts them. It
// records every continuation request it is asked for and the octets it
// skipped. Tests and fuzzing drive the command reader with it; any
// thread, one reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRImapCommand.h"

class ZRImapStringInput : public ZRImapInput {
 public:
  // The text is copied: callers pass temporaries.
  explicit ZRImapStringInput(std::string_view text) : m_Text(text) {}

  Line ReadLine(std::string& line, size_t max) override {
    line.clear();
    if (m_At >= m_Text.size()) return Line::kClosed;
    size_t end = m_Text.find('\n', m_At);
    if (end == std::string::npos) end = m_Text.size();  // the last line may lack its end
    size_t length = end - m_At;
    if (length > 0 && m_Text[end - 1] == '\r') --length;
    std::string_view got = std::string_view(m_Text).substr(m_At, length);
    m_At = end + 1;
    if (got.size() > max) {
      // Its beginning, for the tag, and its end, for a literal marker.
      line.assign(got.data(), std::min<size_t>(got.size(), 4096));
      line.append(got.substr(got.size() - std::min(got.size(), ZRImapReader::kKeptTail)));
      return Line::kTooLong;
    }
    line.assign(got.data(), got.size());
    return Line::kOk;
  }
  bool ReadLiteral(size_t n, std::string& out) override {
    if (n > m_Text.size() - std::min(m_At, m_Text.size())) return false;
    out.append(m_Text.data() + m_At, n);
    m_At += n;
    return true;
  }
  bool Continue() override {
    ++m_Continues;
    return true;
  }
  bool Skip(size_t n) override {
    if (n > m_SkipLimit || n > m_Text.size() - std::min(m_At, m_Text.size())) return false;
    m_At += n;
    m_Skipped += n;
    return true;
  }
  int Continues() const { return m_Continues; }
  // Octets dropped by Skip, and the most it drops at once (as a session
  // bounds what it reads past).
  size_t Skipped() const { return m_Skipped; }
  void SetSkipLimit(size_t limit) { m_SkipLimit = limit; }

 private:
  std::string m_Text;
  size_t m_At = 0;
  int m_Continues = 0;
  size_t m_Skipped = 0;
  size_t m_SkipLimit = SIZE_MAX;
};
