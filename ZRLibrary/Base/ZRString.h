// ZRString: a heap string of the class library.
//
// The text lives in the process-wide string heap, stored with its exact
// length. While a new text is built the previous one is kept as a backup,
// so a string can be set from, formatted with or appended to its own text.
// A string that was never set is null: Get() returns null, GetLength() 0.
//
// Every block is reported to the resource tracker. One thread uses a given
// string at a time (the heap itself is shared safely).
// Failure form: an allocation that fails leaves the string null; the
// setters return the new text or null.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ZRExport.h"
#include "ZRObject.h"

class ZRString : public ZRObject {
 public:
  // The longest text Format produces; the rest is cut.
  static constexpr size_t kFormatMax = 1023;

  ZRString();
  ZRString(const char* text);  // null gives ""
  ZRString(const ZRString& other);
  ~ZRString() override;

  // Set, except that assigning the string itself or its own text does nothing.
  ZRString& operator=(const ZRString& other);
  ZRString& operator=(const char* text);

  // Replaces the text by a copy; a null text leaves the string null.
  const char* Set(const char* text);
  // The first n characters of the text (fewer when it is shorter); the
  // size becomes n + 1.
  const char* Set(const char* text, size_t n);
  // At most kFormatMax characters.
  const char* Format(const char* format, ...) ZR_PRINTF(2, 3);
  const char* FormatV(const char* format, va_list args) ZR_PRINTF(2, 0);
  // Appends the text (which may be this string's own).
  const char* Add(const char* text);

  ZRString& operator+=(const ZRString& other);
  ZRString& operator+=(const char* text);
  ZRString operator+(const ZRString& other) const;
  ZRString operator+(const char* text) const;

  bool operator<(const char* text) const { return Compare(text) < 0; }
  bool operator>(const char* text) const { return Compare(text) > 0; }
  bool operator<=(const char* text) const { return Compare(text) <= 0; }
  bool operator>=(const char* text) const { return Compare(text) >= 0; }
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator<(const ZRString& o) const { return Compare(o.m_pText) < 0; }
  bool operator>(const ZRString& o) const { return Compare(o.m_pText) > 0; }
  bool operator<=(const ZRString& o) const { return Compare(o.m_pText) <= 0; }
  bool operator>=(const ZRString& o) const { return Compare(o.m_pText) >= 0; }
  bool operator==(const ZRString& o) const { return Compare(o.m_pText) == 0; }

  const char* Get() const { return m_pText; }
  char* GetBuffer() { return m_pText; }
  size_t GetLength() const;
  size_t GetSize() const { return m_iSize; }
  uint32_t GetSequence() const { return m_iSequence; }
  // The character at an index below the size, else 0.
  char operator[](long index) const;

  void ReplaceChar(char from, char to);
  // '+' becomes a blank, then every '%' with two hexadecimal digits the byte
  // they give.
  void DecodeUrl();
  void Free();

 private:
  int Compare(const char* text) const;  // -1, 0 or 1
  void Backup();
  void FreeBackup();
  char* Allocate(size_t size);  // size zeroed bytes
  void Release(char* block);

  char* m_pText = nullptr;
  size_t m_iSize = 0;
  char* m_pBackup = nullptr;
  size_t m_iBackupSize = 0;
  uint32_t m_iSequence;
};
