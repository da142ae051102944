// ZRConversionObject: converts texts between the suite's narrow code page
// (UTF-8) and wide characters (UTF-16), and makes BSTR copies of narrow
// texts.
//
// Each conversion keeps a copy of its argument in the buffer of that form
// and the result in the other buffer; the returned pointers stay valid
// until the next conversion. A null argument gives null; a text that is
// not valid in its encoding converts to the empty text.
//
// Ownership: the object owns both buffers and its BSTR. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "ZRComTypes.h"
#include "ZRObject.h"

class ZRConversionObject : public ZRObject {
 public:
  ZRConversionObject();
  explicit ZRConversionObject(const char* text);
  explicit ZRConversionObject(const char16_t* text);
  ~ZRConversionObject() override;
  ZRConversionObject(const ZRConversionObject&) = delete;
  ZRConversionObject& operator=(const ZRConversionObject&) = delete;

  const char16_t* ToWide(const char* text);
  const char* ToNarrow(const char16_t* text);
  // ToWide, then the wide text into the caller's buffer of capacity
  // characters, cut and always terminated (nothing for a null buffer).
  void CopyWide(char16_t* target, size_t capacity, const char* text);
  // The BSTR's text as narrow text, then the BSTR freed.
  const char* ToNarrowFree(BSTR text);
  // With a text, the object's BSTR becomes it; *out receives a new copy of
  // the object's BSTR (null when it has none).
  void GetBstr(BSTR* out, const char* text = nullptr);

  const char* GetNarrow() const { return m_Narrow.c_str(); }
  const char16_t* GetWide() const { return m_Wide.c_str(); }

  // The conversions themselves; false (and an empty result) for a text
  // that is not valid UTF-8 or UTF-16.
  static bool Utf8ToUtf16(std::string_view text, std::u16string& out);
  static bool Utf16ToUtf8(std::u16string_view text, std::string& out);

 private:
  std::string m_Narrow;
  std::u16string m_Wide;
  BSTR m_Bstr = nullptr;
};
