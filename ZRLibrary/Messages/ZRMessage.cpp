// One message file read into memory (see ZRMessage.h).
#include "ZRMessage.h"

#include <atomic>
#include <cstring>

#include "ZRPlainTables.h"
#include "ZRRtlEdit.h"
#include "ZRRtlEncode.h"
#include "ZRRtlNet.h"
#include "ZRRtlText.h"
#include "ZRTableRegistry.h"

namespace {

constexpr size_t kHeaderLine = 512;  // 510 characters a read
constexpr size_t kBase64Line = 128;  // 127 characters a line

std::atomic<ZRMessage::AllowedHostCheck> g_AllowedHost{ZRMessage::IsAllowedHost};

// The first occurrence of the bytes in the first length bytes of text.
const char* Find(const char* text, size_t length, const char* sought) {
  return static_cast<const char*>(memmem(text, length, sought, strlen(sought)));
}

// The line at text without its line end, at most capacity - 1 characters.
void CopyLine(const char* text, char* target, size_t capacity) { ZRCopyLine(text, target, capacity); }

}  // namespace

void ZRMessage::SetAllowedHostCheck(AllowedHostCheck check) { g_AllowedHost = check ? check : IsAllowedHost; }

bool ZRMessage::IsAllowedHost(const char* address) {
  if (!address) return false;
  return ZRTableRegistry::Get<ZRHostsAllowed>().FindW(nullptr, 0, address) >= 0;
}

ZRMessage::ZRMessage() { Init(); }

ZRMessage::~ZRMessage() { Free(); }

void ZRMessage::Init() { m_pBody = nullptr; }

void ZRMessage::Free() { Init(); }

size_t ZRMessage::GetTextLength() const { return m_Text.GetData() ? strlen(m_Text.GetData()) : m_Text.GetSize(); }

size_t ZRMessage::GetNonHtmlLength() const {
  return m_NonHtml.GetData() ? strlen(m_NonHtml.GetData()) : m_NonHtml.GetSize();
}

// --- loads -----------------------------------------------------------------------------

bool ZRMessage::LoadBytes(const char* path, size_t n) {
  m_bLoaded = true;
  m_Text.Allocate(n);
  m_pBody = m_Text.GetData();
  if (!m_Text.GetData() || !FileOpen(path, "rb", false)) return false;
  size_t got = n >= 2 ? FileGet(reinterpret_cast<unsigned char*>(m_Text.GetData()), n) : 0;
  if (n == 1) got = fread(m_Text.GetData(), 1, 1, GetStream());
  FileCloseSafe();
  // The text ends at its first NUL, as every string operation reads it.
  size_t length = strnlen(m_Text.GetData(), got);
  const char* text = m_Text.GetData();
  if (const char* blank = Find(text, length, "\r\n\r\n"))
    m_pBody = blank + 4;
  else if (const char* blank2 = Find(text, length, "\n\n"))
    m_pBody = blank2 + 2;
  return true;
}

bool ZRMessage::LoadBinary(const char* path, size_t n) { return LoadBytes(path, n); }

bool ZRMessage::LoadPartial(const char* path, size_t n) {
  if (!LoadBytes(path, n)) return false;
  char* text = m_Text.GetData();
  size_t length = strlen(text);
  if (char* blank = const_cast<char*>(Find(text, length, "\r\n\r\n"))) {
    blank[2] = '\0';  // the text keeps the CR LF of its last header line
  } else if (char* blank2 = const_cast<char*>(Find(text, length, "\n\n"))) {
    blank2[1] = '\0';
  }
  return true;
}

bool ZRMessage::LoadHeader(const char* path) {
  m_bLoaded = true;
  m_Text.Allocate(kHeaderLine);
  if (!FileOpen(path, "r", false)) return false;
  char line[kHeaderLine];
  for (;;) {
    FileGet(line, int(sizeof line));
    ZRRemoveCRLF(line);
    if (!line[0]) break;
    // A line longer than a read is appended in pieces, each with its "\n".
    ZRCatSafe(line, "\n", sizeof line);
    m_Text.Cat(line);
  }
  FileCloseSafe();
  return true;
}

// --- decoders --------------------------------------------------------------------------

const char* ZRMessage::Decode(bool fromPartHeader, bool stopAtGap, bool binary) {
  m_Decoded.Allocate(m_Text.GetSize());
  m_DecodedLength = 0;
  const char* start = m_pBody;
  if (fromPartHeader && start) {
    const char* part = ZRStrstrIConst(start, "Content-Disposition: attachment");
    if (!part) part = ZRStrstrIConst(start, "Content-Transfer-Encoding: base64");
    if (part) start = part;
  }
  if (!start || !*start || !m_Decoded.GetData()) return nullptr;
  char* out = m_Decoded.GetData();
  size_t size = m_Decoded.GetSize();
  for (const char* line = start; line && *line; line = ZRNextLineConst(line)) {
    char text[kBase64Line];
    unsigned char bytes[kBase64Line];
    CopyLine(line, text, sizeof text);
    size_t count = 0;
    memset(bytes, 0, sizeof bytes);
    bool ok = ZRDecodeBase64Line(text, bytes, sizeof bytes - 1, &count);
    if (!ok || count == 0) {
      if (stopAtGap && m_DecodedLength > 0) break;
      continue;
    }
    if (binary) {
      if (count + m_DecodedLength >= size) break;
      memcpy(out + m_DecodedLength, bytes, count);
      m_DecodedLength += uint32_t(count);
    } else {
      size_t textLength = strnlen(reinterpret_cast<char*>(bytes), count);
      // The text never holds a NUL, so its length is the decoded length.
      if (m_DecodedLength + textLength >= size) break;
      memcpy(out + m_DecodedLength, bytes, textLength);
      m_DecodedLength += uint32_t(textLength);
    }
  }
  return out;
}

bool ZRMessage::DecodeText(bool fromPartHeader, bool stopAtGap) {
  Decode(fromPartHeader, stopAtGap, false);
  return true;
}

bool ZRMessage::DecodeBinary(bool fromPartHeader, bool stopAtGap) {
  Decode(fromPartHeader, stopAtGap, true);
  return true;
}

bool ZRMessage::DecodeNonHtml() {
  m_NonHtml.Allocate(m_Decoded.GetSize() + m_Text.GetSize());
  char* out = m_NonHtml.GetData();
  if (!out) return true;
  size_t size = m_NonHtml.GetSize(), used = 0;
  for (const char* source : {m_Text.GetData(), m_Decoded.GetData()}) {
    if (!source) continue;
    bool markup = false;
    for (const char* p = source; *p && used < size; ++p) {
      if (*p == '<') {
        markup = true;
      } else if (*p == '>') {
        markup = false;
      } else if (!markup) {
        out[used++] = *p;
      }
    }
  }
  return true;
}

// --- header fields ---------------------------------------------------------------------

bool ZRMessage::CheckHeaderField(const char* name, const char* value) const {
  const char* text = m_Text.GetData();
  if (!text || !name || !value) return false;
  for (const char* line = text; *line; line = ZRNextLineConst(line)) {
    char copy[kHeaderLine];
    ZRCopyLine(line, copy, kHeaderLine - 1);
    if (!copy[0]) return false;  // the blank line ends the header
    if (ZRStrNcmpI(copy, name) == 0 && ZRStrstrIConst(copy, value)) return true;
  }
  return false;
}

bool ZRMessage::FindHeaderField(const char* name, char* target, size_t capacity) const {
  const char* text = m_Text.GetData();
  if (!text || !name || !*name || !target) return false;
  size_t length = strlen(name);
  for (const char* line = text; *line; line = ZRNextLineConst(line)) {
    if (ZRStrNcmpI(line, name) == 0) {
      ZRCopyLine(line + length, target, capacity);
      return true;
    }
  }
  return false;
}

// --- searches --------------------------------------------------------------------------

const char* ZRMessage::SearchString(const char* text, const char* place, bool inDecoded) const {
  if (inDecoded) place = m_Decoded.GetData();
  if (!place) place = m_Text.GetData();
  if (!place || !text) return nullptr;
  return ZRStrstrIConst(place, text);
}

const char* ZRMessage::SearchBodyString(const char* text, const char* place) const {
  if (!place) place = m_pBody;
  if (!place || !text) return nullptr;
  return ZRStrstrIConst(place, text);
}

const char* ZRMessage::SearchWildcards(const char* pattern, const char* place, bool inDecoded) const {
  if (inDecoded) place = m_Decoded.GetData();
  if (!place) place = m_Text.GetData();
  if (!place || !pattern) return nullptr;
  return ZRStrstrW(place, pattern);
}

const char* ZRMessage::SearchBodyWildcards(const char* pattern, const char* place) const {
  if (!place) place = m_pBody;
  if (!place || !pattern) return nullptr;
  return ZRStrstrW(place, pattern);
}

char* ZRMessage::SearchReceivedIP(char* target, size_t capacity) const {
  const char* text = m_Text.GetData();
  if (!text || !target) return nullptr;
  AllowedHostCheck allowed = g_AllowedHost.load();
  for (const char* line = text; *line; line = ZRNextLineConst(line)) {
    char copy[kHeaderLine];
    ZRCopyLine(line, copy, kHeaderLine);
    if (ZRStrNcmpI(copy, "Received:") != 0) continue;
    char* start = copy;
    int dots = 0;
    for (char* p = copy; *p; ++p) {
      char c = *p;
      if (c == '[' || c == '(') {
        start = p;
        dots = 0;
      } else if (c == '.') {
        ++dots;
      } else if (c >= '0' && c <= '9') {
      } else if ((c == ']' && *start == '[' && dots == 3) || (c == ')' && *start == '(' && dots == 3)) {
        // A candidate: the address between the opening and closing characters.
        char address[32];
        size_t length = size_t(p - start - 1);
        if (length < sizeof address) {
          memcpy(address, start + 1, length);
          address[length] = '\0';
          uint32_t number = ZRHtoNL(ZRInetAddr(address));
          if (!allowed(address) && !ZRCheckPrivateNetworkU(number)) {
            ZRCpySafe(target, address, capacity);
            return target;
          }
        }
        start = p;
        dots = 0;
      } else {
        start = p;
        dots = 0;
      }
    }
  }
  return nullptr;
}
