// Numbered reply texts: the file format, the lookup and the catalogue.
#include "ZRMessagesTable.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "ZRGlobalData.h"

namespace {

void ReplaceAll(std::string& text, const char* what, const char* with) {
  size_t wl = strlen(what), pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, wl, with);
    pos += strlen(with);
  }
}

// Skips a width or precision; false when it is large enough to make one
// reply a memory hog.
bool SmallNumber(const char*& p) {
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 1000) return false;
  }
  return true;
}

// The values a printf format takes, as a signature: one item per value
// ('*' for a star width or precision, then length modifier and conversion).
// False when the format holds %n, a conversion we do not know or a width
// or precision above 1000.
bool Signature(const char* format, std::string& out) {
  out.clear();
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0'", *p)) ++p;
    if (*p == '*') {
      out += "*,";
      ++p;
    }
    if (!SmallNumber(p)) return false;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        out += "*,";
        ++p;
      }
      if (!SmallNumber(p)) return false;
    }
    std::string length;
    while (*p && strchr("hlLqjzt", *p)) length += *p++;
    char conv = *p;
    if (conv == 'i') conv = 'd';
    if (conv == 'n' || !conv || !strchr("diouxXeEfFgGaAcsp", conv)) return false;
    out += length + conv + ',';
  }
  return true;
}

// A catalogue line's text: escapes for tab, line feed and carriage return,
// within 255 characters.
std::string Escape(const std::string& text) {
  std::string in = text.substr(0, 255), out;
  for (char c : in) {
    const char* esc = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    size_t need = esc ? 2 : 1;
    if (out.size() + need > 255) break;
    if (esc) {
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ZRMessagesTable* ZRMessagesTable::GetInstance() {
  static ZRMessagesTable* table = new ZRMessagesTable;  // never freed
  return table;
}

ZRMessagesTable::ZRMessagesTable()
    : m_Entries(new std::atomic<ZRMessagesEntry*>[kInitialSize]), m_Size(kInitialSize) {
  for (size_t i = 0; i < m_Size; ++i) m_Entries[i] = nullptr;
}

ZRMessagesTable::~ZRMessagesTable() {
  for (size_t i = 0; i < m_Size; ++i) delete m_Entries[i].load();
}

void ZRMessagesTable::SetFileName(const std::string& path) { m_FileName = path; }

std::string ZRMessagesTable::FileName(const char* suffix) const {
  if (!suffix || !*suffix) return m_FileName;
  std::string name = m_FileName;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + suffix + ".txt";
}

void ZRMessagesTable::Grow(int number) {
  size_t size = size_t(number) + 2 * m_Size;
  std::unique_ptr<std::atomic<ZRMessagesEntry*>[]> grown(new std::atomic<ZRMessagesEntry*>[size]);
  for (size_t i = 0; i < size; ++i) grown[i] = i < m_Size ? m_Entries[i].load() : nullptr;
  m_Entries = std::move(grown);
  m_Size = size;
}

void ZRMessagesTable::Store(int number, std::string text, bool loaded) {
  if (size_t(number) >= m_Size) Grow(number);
  if (m_Entries[number].load()) return;  // the first line for a number wins
  auto* entry = new ZRMessagesEntry;
  entry->text = std::move(text);
  entry->loaded = loaded;
  m_Entries[number] = entry;
}

bool ZRMessagesTable::ReadEntries(const char* suffix, bool loaded) {
  std::string path = FileName(suffix);
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::ofstream create(path, std::ios::binary | std::ios::app);
    in.open(path, std::ios::binary);
    if (!in) return false;
  }
  std::string line;
  while (std::getline(in, line)) {  // a last line without line end counts too
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    ReplaceAll(line, "\\n", "\n");
    ReplaceAll(line, "\\r", "\r");
    ReplaceAll(line, "\\t", "\t");
    size_t i = 0;
    long number = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && number <= kMaxNumber) {
      number = number * 10 + (line[i++] - '0');
    }
    if (i == 0) continue;  // no number: not a text line
    if (number > kMaxNumber || (i < line.size() && line[i] >= '0' && line[i] <= '9')) {
      ZRGlobalData::Log("GSM: Reply Text Number Too Large in '%s'", path.c_str());
      continue;
    }
    if (i < line.size()) ++i;  // the separator
    while (i < line.size() && strchr(" \t\r\n", line[i])) ++i;
    Store(int(number), line.substr(i), loaded);
  }
  return true;
}

bool ZRMessagesTable::Usable(int number, ZRMessagesEntry& entry, const char* builtin) {
  int verdict = entry.verdict.load(std::memory_order_acquire);
  if (verdict == 0) {
    std::string a, b;
    bool same = Signature(builtin, a) && Signature(entry.text.c_str(), b) && a == b;
    int expected = 0;
    if (entry.verdict.compare_exchange_strong(expected, same ? 1 : 2) && !same) {
      ZRGlobalData::Log("GSM: Reply Text %d Does Not Match The Built-in Text, Ignored", number);
    }
    verdict = entry.verdict.load(std::memory_order_acquire);
  }
  return verdict == 1;
}

const char* ZRMessagesTable::GetMessage(int number, const char* builtin) {
  if (number < 0 || size_t(number) >= m_Size || !m_Entries) return builtin;
  std::atomic<ZRMessagesEntry*>& slot = m_Entries[number];
  ZRMessagesEntry* entry = slot.load(std::memory_order_acquire);
  if (!entry) {
    auto* fresh = new ZRMessagesEntry;
    fresh->text = builtin ? builtin : "";
    ZRMessagesEntry* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return builtin;
    delete fresh;  // another thread recorded it first
    entry = expected;
  }
  if (!entry->loaded) return builtin;
  if (entry->text.empty() || !builtin) return builtin;
  return Usable(number, *entry, builtin) ? entry->text.c_str() : builtin;
}

std::string ZRMessagesTable::FormatReply(int number, const char* builtin, ...) {
  const char* format = GetMessage(number, builtin);
  va_list args, copy;
  va_start(args, builtin);
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) vsnprintf(out.data(), out.size() + 1, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  return out;
}

bool ZRMessagesTable::SaveEntries(const char* suffix) {
  if (!m_Entries || m_Size == 0) return false;
  std::string path = FileName(suffix);
  if (path.empty()) return false;
  std::string temp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (size_t i = 0; i < m_Size; ++i) {
      ZRMessagesEntry* entry = m_Entries[i].load(std::memory_order_acquire);
      if (!entry || entry->loaded || entry->text.empty()) continue;
      out << i << ',' << Escape(entry->text) << '\n';
    }
    out.flush();
    if (!out) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ZRMessagesTable::SameConversions(const char* builtin, const char* text) {
  std::string a, b;
  return builtin && text && Signature(builtin, a) && Signature(text, b) && a == b;
}
