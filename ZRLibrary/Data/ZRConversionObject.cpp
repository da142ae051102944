// Narrow and wide texts (see ZRConversionObject.h).
#include "ZRConversionObject.h"

#include <algorithm>

ZRConversionObject::ZRConversionObject() = default;
ZRConversionObject::ZRConversionObject(const char* text) { ToWide(text); }
ZRConversionObject::ZRConversionObject(const char16_t* text) { ToNarrow(text); }
ZRConversionObject::~ZRConversionObject() { SysFreeString(m_Bstr); }

bool ZRConversionObject::Utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code;
    size_t extra;
    if (c < 0x80) {
      code = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else {
      out.clear();
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) {
        out.clear();
        return false;
      }
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      out.clear();
      return false;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(char16_t(0xD800 + (code >> 10)));
      out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(char16_t(code));
    }
    i += extra + 1;
  }
  return true;
}

bool ZRConversionObject::Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        out.clear();
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (uint32_t(text[++i]) - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      out.clear();
      return false;
    }
    if (code < 0x80) {
      out.push_back(char(code));
    } else if (code < 0x800) {
      out.push_back(char(0xC0 | (code >> 6)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(char(0xE0 | (code >> 12)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (code >> 18)));
      out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    }
  }
  return true;
}

const char16_t* ZRConversionObject::ToWide(const char* text) {
  if (!text) return nullptr;
  m_Narrow = text;
  Utf8ToUtf16(m_Narrow, m_Wide);
  return m_Wide.c_str();
}

const char* ZRConversionObject::ToNarrow(const char16_t* text) {
  if (!text) return nullptr;
  m_Wide = text;
  Utf16ToUtf8(m_Wide, m_Narrow);
  return m_Narrow.c_str();
}

void ZRConversionObject::CopyWide(char16_t* target, size_t capacity, const char* text) {
  const char16_t* wide = ToWide(text);
  if (!target || capacity == 0) return;
  size_t n = wide ? std::min(m_Wide.size(), capacity - 1) : 0;
  std::copy_n(m_Wide.data(), n, target);
  target[n] = u'\0';
}

const char* ZRConversionObject::ToNarrowFree(BSTR text) {
  if (!text) return nullptr;
  // A BSTR holds narrow bytes already: the text is taken as it is.
  m_Narrow.assign(ZRBstrView(text));
  Utf8ToUtf16(m_Narrow, m_Wide);
  SysFreeString(text);
  return m_Narrow.c_str();
}

void ZRConversionObject::GetBstr(BSTR* out, const char* text) {
  if (text) {
    SysFreeString(m_Bstr);
    m_Bstr = SysAllocString(text);
  }
  if (out) *out = m_Bstr ? SysAllocStringLen(m_Bstr, SysStringLen(m_Bstr)) : nullptr;
}
