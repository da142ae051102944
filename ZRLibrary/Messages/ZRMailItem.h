// ZRMailItem: one node of a message's MIME part tree (see ZRMailParser):
// the message itself ("Root"), a part of a multipart body ("Child" for
// the first, "Next" for the others), or the message enclosed in a
// message/rfc822 part ("Rfc822").
//
// A node records its content fields (type, charset, encoding, name,
// Content-ID, Content-Description, the From address of its header, the
// fields the extension data of BODYSTRUCTURE comes from), the
// boundary of its multipart body, the byte offsets of its header and body
// in the message file, the number of line ends in its body, its IMAP
// section names and its links in the tree. The header runs from its first
// line to the end of the blank line that closes it; the body from there
// to the end of the part, without the CR LF before the next boundary line
// (RFC 2046 gives it to the boundary).
//
// Ownership: the parser owns every node of its tree and frees them all at
// once; links are plain pointers into the tree and never own. A node is
// used by the thread that owns its parser.
#pragma once

#include <cstdint>
#include <string>

#include "ZRObject.h"

class ZRMailItem : public ZRObject {
 public:
  // itemType is "Root", "Child", "Next" or "Rfc822".
  ZRMailItem(const char* itemType, ZRMailItem* root, ZRMailItem* father, ZRMailItem* previous);
  ~ZRMailItem() override;
  ZRMailItem(const ZRMailItem&) = delete;
  ZRMailItem& operator=(const ZRMailItem&) = delete;

  // Empties every text, zeroes offsets and counts; links stay.
  void Init();

  // --- content fields ------------------------------------------------------------
  const char* GetItemType() const { return m_ItemType.c_str(); }
  void SetItemType(const char* text) { m_ItemType = text ? text : ""; }
  // The Content-Type value up to its first ';', blanks trimmed.
  const char* GetContentType() const { return m_ContentType.c_str(); }
  void SetContentType(const char* text) { m_ContentType = text ? text : ""; }
  const char* GetCharSet() const { return m_CharSet.c_str(); }
  void SetCharSet(const char* text) { m_CharSet = text ? text : ""; }
  const char* GetContentTransferEncoding() const { return m_Encoding.c_str(); }
  void SetContentTransferEncoding(const char* text) { m_Encoding = text ? text : ""; }
  const char* GetAttachmentName() const { return m_AttachmentName.c_str(); }
  void SetAttachmentName(const char* text) { m_AttachmentName = text ? text : ""; }
  const char* GetEmail() const { return m_Email.c_str(); }
  void SetEmail(const char* text) { m_Email = text ? text : ""; }
  const char* GetEmailName() const { return m_EmailName.c_str(); }
  void SetEmailName(const char* text) { m_EmailName = text ? text : ""; }
  // Content-ID and Content-Description; HasContentId/HasContentDescription
  // tell an empty field from an absent one.
  const char* GetContentId() const { return m_ContentId.c_str(); }
  void SetContentId(const char* text);
  bool HasContentId() const { return m_bContentId; }
  const char* GetContentDescription() const { return m_ContentDescription.c_str(); }
  void SetContentDescription(const char* text);
  bool HasContentDescription() const { return m_bContentDescription; }

  // The whole values (unfolded, trimmed) of Content-Type, Content-Disposition,
  // Content-Language, Content-Location and Content-MD5, for the parameters
  // and the extension data of BODYSTRUCTURE; empty when absent.
  const std::string& GetTypeField() const { return m_TypeField; }
  void SetTypeField(std::string text) { m_TypeField = std::move(text); }
  const std::string& GetDisposition() const { return m_Disposition; }
  void SetDisposition(std::string text) { m_Disposition = std::move(text); }
  const std::string& GetLanguage() const { return m_Language; }
  void SetLanguage(std::string text) { m_Language = std::move(text); }
  const std::string& GetLocation() const { return m_Location; }
  void SetLocation(std::string text) { m_Location = std::move(text); }
  const std::string& GetMd5() const { return m_Md5; }
  void SetMd5(std::string text) { m_Md5 = std::move(text); }

  // Boundary begin = "--" + text, boundary end = "--" + text + "--".
  void SetBoundary(const char* text);
  const char* GetBoundary() const { return m_Boundary.c_str(); }
  std::string GetBoundaryBeg() const;
  std::string GetBoundaryEnd() const;

  // --- kinds -------------------------------------------------------------------------
  // The media type and subtype of the content type; both empty when it is
  // absent or not of the form type "/" subtype.
  std::string GetMediaType() const;
  std::string GetMediaSubtype() const;
  // The content type is a multipart type (any subtype).
  bool GetSpecialMime() const;
  // The content type is message/rfc822.
  bool GetSpecialRfc822() const;
  bool GetSpecial() const { return GetSpecialMime() || GetSpecialRfc822(); }
  // The content type is multipart/alternative.
  bool GetAlternative() const;
  // A media type of text/* (text/plain stands in for an absent or bad type).
  bool IsText() const;

  // --- offsets (bytes of the message file) ------------------------------------------------
  int64_t GetHeaderStart() const { return m_HeaderStart; }
  void SetHeaderStart(int64_t v) { m_HeaderStart = v; }
  int64_t GetHeaderEnd() const { return m_HeaderEnd; }
  void SetHeaderEnd(int64_t v) { m_HeaderEnd = v; }
  int64_t GetBodyStart() const { return m_BodyStart; }
  void SetBodyStart(int64_t v) { m_BodyStart = v; }
  int64_t GetBodyEnd() const { return m_BodyEnd; }
  void SetBodyEnd(int64_t v) { m_BodyEnd = v; }

  // Line ends (LF) in the body.
  uint32_t GetLines() const { return m_Lines; }
  void SetLines(uint32_t n) { m_Lines = n; }
  void AddLines(uint32_t n) { m_Lines += n; }
  // Free for callers; the parser never fills it.
  uint32_t GetSize() const { return m_Size; }
  void SetSize(uint32_t n) { m_Size = n; }
  void AddSize(uint32_t n) { m_Size += n; }

  // --- IMAP section names --------------------------------------------------------------
  const char* GetHeadSection() const { return m_HeadSection.c_str(); }
  void SetHeadSection(const char* text) { m_HeadSection = text ? text : ""; }
  const char* GetTextSection() const { return m_TextSection.c_str(); }
  void SetTextSection(const char* text) { m_TextSection = text ? text : ""; }

  // --- links ---------------------------------------------------------------------------
  ZRMailItem* GetRoot() const { return m_pRoot; }
  void SetRoot(ZRMailItem* p) { m_pRoot = p; }
  ZRMailItem* GetNext() const { return m_pNext; }
  void SetNext(ZRMailItem* p) { m_pNext = p; }
  ZRMailItem* GetPrevious() const { return m_pPrevious; }
  void SetPrevious(ZRMailItem* p) { m_pPrevious = p; }
  ZRMailItem* GetChild() const { return m_pChild; }
  void SetChild(ZRMailItem* p) { m_pChild = p; }
  ZRMailItem* GetFather() const { return m_pFather; }
  void SetFather(ZRMailItem* p) { m_pFather = p; }
  // Nesting level: 0 for the root.
  int GetDepth() const { return m_Depth; }
  void SetDepth(int depth) { m_Depth = depth; }
  // The last node of this node's child list, or null.
  ZRMailItem* GetLastChild() const { return m_pLastChild; }
  void SetLastChild(ZRMailItem* p) { m_pLastChild = p; }

 private:
  std::string m_ItemType;
  int64_t m_HeaderStart = 0;
  int64_t m_HeaderEnd = 0;
  int64_t m_BodyStart = 0;
  int64_t m_BodyEnd = 0;
  std::string m_ContentType;
  std::string m_CharSet;
  std::string m_Encoding;
  std::string m_AttachmentName;
  std::string m_Email;
  std::string m_EmailName;
  std::string m_ContentId;
  std::string m_ContentDescription;
  std::string m_Boundary;
  std::string m_TypeField;
  std::string m_Disposition;
  std::string m_Language;
  std::string m_Location;
  std::string m_Md5;
  std::string m_HeadSection;
  std::string m_TextSection;
  uint32_t m_Lines = 0;
  uint32_t m_Size = 0;
  bool m_bContentId = false;
  bool m_bContentDescription = false;
  int m_Depth = 0;
  ZRMailItem* m_pRoot = nullptr;
  ZRMailItem* m_pNext = nullptr;
  ZRMailItem* m_pPrevious = nullptr;
  ZRMailItem* m_pChild = nullptr;
  ZRMailItem* m_pFather = nullptr;
  ZRMailItem* m_pLastChild = nullptr;
};
