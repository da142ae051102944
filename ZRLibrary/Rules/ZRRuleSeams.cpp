#include "ZRRuleSeams.h"

#include <cstring>
#include <vector>

#include "ZRFile.h"
#include "ZRRtlEdit.h"
#include "ZRRtlText.h"

bool ZRRuleMessage::LoadPartial(const char* path, int32_t n) {
  m_Text.clear();
  m_iBody = 0;
  if (!path || n < 1) return true;
  std::vector<unsigned char> bytes(size_t(n) + 1, 0);
  ZRFile file;
  size_t got = 0;
  if (file.FileOpen(path, "rb", false)) {
    got = file.FileGet(bytes.data(), size_t(n));
    file.FileClose();
  }
  m_Text.assign(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), got));
  size_t cut = m_Text.find("\r\n\r\n");
  if (cut != std::string::npos) {
    m_iBody = cut + 4;
    m_Text[cut + 2] = '\0';
    return true;
  }
  cut = m_Text.find("\n\n");
  if (cut != std::string::npos) {
    m_iBody = cut + 2;
    m_Text[cut + 1] = '\0';
  }
  return true;
}

bool ZRRuleMessage::FindHeaderField(const char* name, char* target, size_t capacity) {
  const char* line = m_Text.c_str();
  while (*line) {
    if (ZRStrNcmpI(line, name) == 0) {
      ZRCopyLine(line + strlen(name), target, capacity);
      return true;
    }
    line = ZRNextLineConst(line);
  }
  return false;
}

const char* ZRRuleMessage::SearchBodyString(const char* text, const char* place) {
  return ZRStrstrIConst(place ? place : GetBody(), text);
}

bool ZRRuleKeywordCheck(ZRRuleKeywordTable, const char*) { return false; }
bool ZRRuleKeywordAdd(ZRRuleKeywordTable, const char*) { return false; }
bool ZRRuleMustNotAnswer(const char*) { return true; }
bool ZRRuleQueueAutomaticMail(ZRRuleMailKind, const char*, const char*, const char*) { return false; }
