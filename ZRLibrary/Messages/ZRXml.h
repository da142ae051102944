// ZRXml: one XML document parsed by libxml2: loaded from a file or from a
// text, synchronously, with a parse failure turned into one short text or
// one log line. The mail-access HTTP server parses PROPFIND bodies with it,
// administration by mail its XML commands; callers walk the parsed tree
// with libxml2's own functions on GetDocument() (xmlDocGetRootElement and
// the node links).
//
// The input comes from mail and from HTTP clients, so the parser reaches
// nothing outside the text it is given: no network (XML_PARSE_NONET), no
// external DTD or entity is ever loaded (no XML_PARSE_DTDLOAD, and the
// process's external-entity loader refuses every URL), entities are never
// substituted (no XML_PARSE_NOENT), libxml2's limits on entity expansion
// and depth stay on (no XML_PARSE_HUGE), and an input over 16 MiB is
// refused before parsing. Whitespace-only text nodes are not kept.
//
// Errors: the code is libxml2's (xmlParserErrors), with the line and the
// column of the failure; GetErrorText writes "Error 0x%.8X on line %d,
// position %d", code 0 on line 0 and position 0 after a successful load.
// An input that is too large gives XML_IO_EFBIG, a file that cannot be read
// XML_IO_LOAD_ERROR, both on line 0.
//
// Status, as the wrapper always reported it: after Init 0; after a load -1
// for success, 0 for failure; after GetErrorText the error code.
//
// Ownership: the object owns its document (Free releases it; after Free
// every load fails until Init). Thread-safety: one thread per object;
// objects on different threads are independent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRObject.h"

struct _xmlDoc;

class ZRXml : public ZRObject {
 public:
  static constexpr size_t kMaxInput = 16u * 1024u * 1024u;

  ZRXml();
  ~ZRXml() override;
  ZRXml(const ZRXml&) = delete;
  ZRXml& operator=(const ZRXml&) = delete;

  // Clears the members and makes the parser ready.
  void Init();
  // Parses the file or the text; true only when the document is well formed.
  bool LoadFile(const char* path);
  bool LoadText(const char* text);
  bool LoadText(const char* text, size_t length);
  // Writes "Error 0x%.8X on line %d, position %d" for the last load into the
  // buffer (bounded by capacity, always terminated); without a parser logs
  // "XML: Error: 0x%x" with the status and leaves the buffer untouched.
  void GetErrorText(char* buffer, size_t capacity);
  // "XML: Error: <the text above>" in the daily log.
  void LogError();
  // Releases the document.
  void Free();

  // The parsed document (libxml2's), null before a successful load.
  _xmlDoc* GetDocument() const { return m_pDocument; }
  int32_t GetStatus() const { return m_iStatus; }
  int32_t GetErrorCode() const { return m_iErrorCode; }
  int32_t GetErrorLine() const { return m_iErrorLine; }
  int32_t GetErrorColumn() const { return m_iErrorColumn; }

 private:
  bool Parse(const char* data, size_t size, const char* url);
  bool Fail(int32_t code);
  void ReleaseDocument();

  _xmlDoc* m_pDocument = nullptr;
  bool m_bReady = false;
  int32_t m_iStatus = 0;
  int32_t m_iErrorCode = 0;
  int32_t m_iErrorLine = 0;
  int32_t m_iErrorColumn = 0;
};
