// ZRMessage: one message file of the spool or of a mailbox, read into
// memory for inspection; it never writes the file.
//
// A load takes the whole file or its first n bytes (LoadBinary), the same
// cut after the header (LoadPartial), or the header lines alone in text
// mode (LoadHeader). The body starts after the first blank line. Base64
// body lines decode into a second buffer (DecodeText, DecodeBinary), the
// text without markup into a third (DecodeNonHtml). Header fields are
// found and tested, texts searched without case (plain or with '*'
// wildcards), and SearchReceivedIP finds the first public peer address of
// the "Received:" lines.
//
// Every search and header operation works on what the last load left; the
// body pointer points into the text buffer and dies with the next load.
// Long lines are handled in pieces: header tests see 510 characters of a
// line, the Received scan 511, a base64 line 127.
//
// SearchReceivedIP skips the addresses the allowed-hosts table
// (ZRHostsAllowed, as the program loaded it) names: each cell of its first
// column is a pattern, '*' any run, that must match the whole address.
// That lookup is the default of SetAllowedHostCheck; a program or test may
// put another check in its place.
//
// Ownership: the three buffers belong to the object. One thread uses an
// object. Failures: a load that cannot open its file returns false and
// leaves an empty text; searches give null or false on an empty text or
// a missing body; the decoders stop quietly when their buffer is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRFile.h"
#include "ZRMem.h"

class ZRMessage : public ZRFile {
 public:
  // Tells whether an address text matches a row of the allowed-hosts table.
  using AllowedHostCheck = bool (*)(const char* address);
  // Null puts the allowed-hosts table's lookup back.
  static void SetAllowedHostCheck(AllowedHostCheck check);
  // The default check: a row of ZRHostsAllowed whose column 0 matches the
  // whole address (the engine's wildcard find).
  static bool IsAllowedHost(const char* address);

  ZRMessage();
  ~ZRMessage() override;

  void Init();
  void Free();

  bool LoadBinary(const char* path, size_t n);
  bool LoadPartial(const char* path, size_t n);
  bool LoadHeader(const char* path);

  bool DecodeText(bool fromPartHeader, bool stopAtGap);
  bool DecodeBinary(bool fromPartHeader, bool stopAtGap);
  bool DecodeNonHtml();

  bool CheckHeaderField(const char* name, const char* value) const;
  bool FindHeaderField(const char* name, char* target, size_t capacity) const;

  const char* SearchString(const char* text, const char* place, bool inDecoded) const;
  const char* SearchBodyString(const char* text, const char* place) const;
  const char* SearchWildcards(const char* pattern, const char* place, bool inDecoded) const;
  const char* SearchBodyWildcards(const char* pattern, const char* place) const;
  char* SearchReceivedIP(char* target, size_t capacity) const;

  bool GetLoaded() const { return m_bLoaded; }
  const char* GetBody() const { return m_pBody; }
  const char* GetText() const { return m_Text.GetData(); }
  size_t GetTextSize() const { return m_Text.GetSize(); }
  size_t GetTextLength() const;
  const char* GetDecoded() const { return m_Decoded.GetData(); }
  uint32_t GetDecodedLength() const { return m_DecodedLength; }
  size_t GetDecodedSize() const { return m_Decoded.GetSize(); }
  const char* GetNonHtml() const { return m_NonHtml.GetData(); }
  size_t GetNonHtmlLength() const;
  size_t GetNonHtmlSize() const { return m_NonHtml.GetSize(); }

 private:
  bool LoadBytes(const char* path, size_t n);
  const char* Decode(bool fromPartHeader, bool stopAtGap, bool binary);

  ZRMem m_Text;
  ZRMem m_Decoded;
  uint32_t m_DecodedLength = 0;
  ZRMem m_NonHtml;
  const char* m_pBody = nullptr;
  bool m_bLoaded = false;
};
