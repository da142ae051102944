// The XML document wrapper over libxml2 (see ZRXml.h).
#include "ZRXml.h"

#include <cstring>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "ZRFileSys.h"
#include "ZRLibOutput.h"
#include "ZRRtlText.h"

#define XML_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZRXml", __VA_ARGS__)

namespace {

// What the parser may do, and only that: see the contract.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The suite never wants a document to pull anything in: every external
// DTD, entity or XInclude a parser would load is refused, whatever its URL.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr context) {
  if (context) context->errNo = XML_IO_NETWORK_ATTEMPT;
  return nullptr;
}

// libxml2 reports some failures (an encoding that does not convert) to
// its generic error function, which writes to standard error; the wrapper
// reports through its own error text instead.
void Quiet(void*, const char*, ...) {}

void ReadyParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    xmlThrDefSetGenericErrorFunc(nullptr, Quiet);
  });
  // The error function is kept per thread.
  xmlSetGenericErrorFunc(nullptr, Quiet);
}

}  // namespace

ZRXml::ZRXml() { Init(); }

ZRXml::~ZRXml() { Free(); }

void ZRXml::Init() {
  ReleaseDocument();
  ReadyParser();
  m_bReady = true;
  m_iStatus = 0;
  m_iErrorCode = 0;
  m_iErrorLine = 0;
  m_iErrorColumn = 0;
}

void ZRXml::ReleaseDocument() {
  if (m_pDocument) xmlFreeDoc(m_pDocument);
  m_pDocument = nullptr;
}

void ZRXml::Free() {
  ReleaseDocument();
  m_bReady = false;
}

bool ZRXml::Fail(int32_t code) {
  ReleaseDocument();
  m_iErrorCode = code;
  m_iErrorLine = 0;
  m_iErrorColumn = 0;
  m_iStatus = 0;
  return false;
}

bool ZRXml::LoadFile(const char* path) {
  if (!m_bReady) return false;
  std::string text;
  if (!path || !*path || !zr::sys::ReadSmallFile(path, text, kMaxInput + 1)) return Fail(XML_IO_LOAD_ERROR);
  return Parse(text.data(), text.size(), path);
}

bool ZRXml::LoadText(const char* text) { return LoadText(text, text ? strlen(text) : 0); }

bool ZRXml::LoadText(const char* text, size_t length) {
  if (!m_bReady) return false;
  return Parse(text ? text : "", text ? length : 0, nullptr);
}

bool ZRXml::Parse(const char* data, size_t size, const char* url) {
  ReleaseDocument();
  ReadyParser();
  if (size > kMaxInput) return Fail(XML_IO_EFBIG);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return Fail(XML_ERR_NO_MEMORY);
  m_pDocument = xmlCtxtReadMemory(context, data, static_cast<int>(size), url, nullptr, kParseOptions);
  const xmlError* error = xmlCtxtGetLastError(context);
  bool wellFormed = m_pDocument && context->wellFormed;
  if (wellFormed) {
    m_iErrorCode = 0;
    m_iErrorLine = 0;
    m_iErrorColumn = 0;
  } else {
    m_iErrorCode = error && error->code ? error->code : XML_ERR_DOCUMENT_EMPTY;
    m_iErrorLine = error ? error->line : 0;
    m_iErrorColumn = error ? error->int2 : 0;
    ReleaseDocument();
  }
  xmlFreeParserCtxt(context);
  m_iStatus = wellFormed ? -1 : 0;
  return wellFormed;
}

void ZRXml::GetErrorText(char* buffer, size_t capacity) {
  if (!m_bReady) {
    XML_LOG("XML: Error: 0x%x", static_cast<unsigned>(m_iStatus));
    return;
  }
  if (!buffer || capacity == 0) return;
  ZRFmtSafe(buffer, capacity, "Error 0x%.8X on line %d, position %d", static_cast<unsigned>(m_iErrorCode),
            m_iErrorLine, m_iErrorColumn);
  m_iStatus = m_iErrorCode;
}

void ZRXml::LogError() {
  if (!m_bReady) {
    XML_LOG("XML: Error: 0x%x", static_cast<unsigned>(m_iStatus));
    return;
  }
  char text[512];
  GetErrorText(text, sizeof text);
  XML_LOG("XML: Error: %s", text);
}
