// A user's subscribed mailbox names (see ZRImapSubscriptions.h).
#include "ZRImapSubscriptions.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

#include "ZRFileSys.h"
#include "ZRWholeFile.h"

namespace {

constexpr size_t kMaxFile = 1 << 20;

std::string PathOf(const std::string& mailboxDir) { return mailboxDir + "/" + ZRImapSubscriptions::kFile; }

// Splits at line feeds, dropping one carriage return at a line's end and skipping blank lines:
// "INBOX\r\n\nWork" gives INBOX and Work.
std::vector<std::string> Parse(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    // A last line without a newline puts this one past the text's size, which ends the loop.
    at = end + 1;
  }
  return names;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

std::vector<std::string> ZRImapSubscriptions::Load(const std::string& mailboxDir) {
  std::string text;
  if (!zr::sys::ReadSmallFile(PathOf(mailboxDir), text, kMaxFile)) return {};
  return Parse(text);
}

bool ZRImapSubscriptions::Change(const std::string& mailboxDir, const std::string& name, bool subscribe) {
  // Parse would read a name holding a line break back as two names and would skip an empty one, so
  // both are refused before the file is touched.
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return false;
  std::string path = PathOf(mailboxDir);
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  return zr::sys::ReplaceFile(path, options, [&](int fd) {
    // Read inside the writers' turn: another session's change stays.
    std::string text;
    zr::sys::ReadSmallFile(path, text, kMaxFile);
    std::vector<std::string> names = Parse(text);
    auto same = [&](const std::string& n) { return SameName(n, name); };
    // The old entry goes even when subscribing: with "work" in the file, subscribing "Work" leaves
    // one entry, in the new spelling, at the end.
    names.erase(std::remove_if(names.begin(), names.end(), same), names.end());
    if (subscribe) names.push_back(name);
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return zr::sys::WriteAll(fd, out.data(), out.size());
  });
}

// Recursive: a wildcard tries the rest of the pattern at each position of the name. "a%" fails on
// "a/b" because '%' stops at the slash, while "a*" runs on to the end and matches.
bool ZRImapSubscriptions::Matches(const char* pattern, const char* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern == '*' || *pattern == '%') {
      bool any = *pattern == '*';
      for (const char* at = name;; ++at) {
        // Tried before the stop test below, so a wildcard can match nothing and "%/b" can still
        // match its slash.
        if (Matches(pattern + 1, at)) return true;
        if (!*at || (!any && *at == '/')) return false;
      }
    }
    // Testing for the name's end here keeps the loop from stepping past its terminator.
    if (!*name || tolower(static_cast<unsigned char>(*pattern)) != tolower(static_cast<unsigned char>(*name)))
      return false;
  }
  return *name == 0;
}

std::vector<ZRImapSubscriptions::Line> ZRImapSubscriptions::Lsub(const std::vector<std::string>& subscribed,
                                                                 const std::string& pattern) {
  std::vector<Line> lines;
  auto listed = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return SameName(l.name, name); });
  };
  // Subscribed names go in first, so a parent that is itself subscribed is found by listed below
  // and stays selectable.
  for (const std::string& name : subscribed)
    if (!listed(name) && Matches(pattern.c_str(), name.c_str())) lines.push_back({name, false});
  // "%" stops at a level: a deeper subscribed name shows as its parent at
  // that level, \Noselect when the parent itself is not subscribed.
  if (pattern.find('%') != std::string::npos) {
    for (const std::string& name : subscribed) {
      // Each slash ends one ancestor: "a/b/c" yields "a", then "a/b"; the pattern "%" takes only
      // "a".
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        std::string parent = name.substr(0, slash);
        if (listed(parent) || !Matches(pattern.c_str(), parent.c_str())) continue;
        lines.push_back({parent, true});
      }
    }
  }
  // Byte order, unlike the caseless duplicate test: "Zoo" comes before "apple".
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
  return lines;
}
