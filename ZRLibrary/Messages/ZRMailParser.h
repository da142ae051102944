// ZRMailParser: the MIME part tree of one message file, and the two
// answers an IMAP FETCH needs from it: the BODYSTRUCTURE text and the byte
// range that a BODY[section] names.
//
// The parser reads the message once, line by line, and builds a tree of
// ZRMailItem nodes: the message, the parts of every multipart body, and the
// message enclosed in a message/rfc822 part. Nothing is decoded or copied:
// each node holds its content fields and the byte offsets of its header
// and body (see ZRMailItem). A line starting with "--" is compared with
// the boundary of every enclosing multipart (without case, trailing blanks
// allowed), so a part that lacks its closing boundary ends at an
// ancestor's. The CR LF before a boundary line belongs to the boundary.
//
// Answers follow RFC 3501: BODYSTRUCTURE with Content-ID and
// Content-Description in their slots, octets of the body alone, line ends
// for text/* and message/rfc822, message/rfc822 parts with the envelope
// (ZRImapEnvelope), structure and line ends of the enclosed message, and
// values that would break the syntax written as literals (ZRImapString).
// Sections are numbered as RFC 3501 section 6.4.5 says: the parts of a multipart
// 1, 2, ...; those of a message enclosed as the third 3.1, 3.2; 3.HEADER and
// 3.TEXT its header and body; n.MIME the header of the nth; and "1" of a
// message that is not multipart is its body.
//
// With the mail-access setting "Embedded Message Seen" on, a
// message/rfc822 part is flattened instead: the enclosed header is read as
// the part's own header, and the part shows the enclosed message's type.
//
// Crafted input: a part nested more than kMaxDepth levels deep, or a part
// beyond the first kMaxParts nodes, is not split further (it stays in the
// body of the part around it); a multipart or message/rfc822 part that was
// not split is written as a text/plain part. Nothing recurses; the tree is
// freed in one pass. Time is linear in the message size (times the depth
// for lines that start with "--").
//
// Ownership: the parser owns its tree, its structure text and, when it
// read a file, the file's bytes; Parse(data, size) borrows the caller's
// bytes, which must outlive the parser's use. One parser serves one thread.
// Failures: none are reported; any input gives a tree of at least the root
// and a structure text. A section that names no part gives null/false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ZRMailItem.h"
#include "ZRObject.h"

class ZRFile;

class ZRMailParser : public ZRObject {
 public:
  static constexpr int kMaxDepth = 100;
  static constexpr size_t kMaxParts = 10000;

  // Takes "Embedded Message Seen" from the mail-access settings.
  ZRMailParser();
  ~ZRMailParser() override;
  ZRMailParser(const ZRMailParser&) = delete;
  ZRMailParser& operator=(const ZRMailParser&) = delete;

  void SetEmbeddedMessageSeen(bool on) { m_bEmbeddedSeen = on; }
  bool GetEmbeddedMessageSeen() const { return m_bEmbeddedSeen; }

  // Reads the whole file from offset 0 and parses it. The file must be
  // open in a binary mode ("rb"), so that offsets are file offsets. False
  // only when the file cannot be read (the tree is then a bare root).
  bool Parse(ZRFile& file);
  // Parses the bytes, which stay the caller's. Always true.
  bool Parse(const char* data, size_t size);

  // Parse, then the BODYSTRUCTURE text (owned by the parser, valid until
  // the next parse).
  const char* BodyStructure(ZRFile& file);
  // The BODYSTRUCTURE text of the last parse (it never holds a NUL), with
  // the extension data of RFC 3501 7.4.2; Body() the same without it (FETCH
  // BODY). Parameters are those of each part's own Content-Type (boundary
  // included), as the message has them (ZRMimeParameter::AsWritten); the
  // disposition and its parameters come from Content-Disposition alone. A
  // part without Content-Transfer-Encoding is "7bit" (RFC 2045 6.1).
  const char* BodyStructure();
  const char* Body();
  // The BODY text of a BODYSTRUCTURE text as BodyStructure writes it: the
  // extension data of every part dropped (a kept BODYSTRUCTURE serves
  // both).
  static std::string WithoutExtensions(std::string_view structure);
  const std::string& GetStructure() const { return m_Structure; }

  // Parse, then the node a section names (see above), or null. For
  // "n.HEADER" and "n.TEXT" the enclosed message's node; for "HEADER",
  // "TEXT" and "" the root.
  ZRMailItem* FetchSection(ZRFile& file, const char* section);
  ZRMailItem* FetchSection(const char* section);
  // The byte range [start, end) that BODY[section] answers after the last
  // parse: "" the whole message, "HEADER", "TEXT", part paths, and
  // "<path>.MIME", "<path>.HEADER", "<path>.TEXT" (case ignored). False
  // when the section names no part.
  bool SectionRange(const char* section, int64_t* start, int64_t* end) const;

  ZRMailItem* GetRoot() const { return m_pRoot; }
  size_t GetPartCount() const { return m_Nodes.size(); }
  // The bytes of the last parse.
  std::string_view GetData() const { return std::string_view(m_pData, m_Size); }

  // Prints the tree, one block per node, indented 4 blanks per level (a
  // diagnostic).
  void Dump(FILE* out) const;

 private:
  enum class State { Header, Body, Preamble, Parts, Epilogue };
  enum Field : unsigned {
    kNone = 0,
    kContentType = 1,
    kEncoding = 2,
    kContentId = 4,
    kDescription = 8,
    kDisposition = 16,
    kFrom = 32,
    kLanguage = 64,
    kLocation = 128,
    kMd5 = 256,
  };
  struct Frame {
    ZRMailItem* node;
    State state;
    uint64_t bodyStartLine;  // line ends before the body start
    std::string delimiter;   // "--" boundary while the boundary is active
  };
  struct Selection;

  void Reset();
  void Run();
  ZRMailItem* NewNode(const char* itemType, ZRMailItem* father);
  // Header lines.
  void StartField(size_t start, size_t end);
  void FlushField();
  void ApplyContentType(ZRMailItem* node, std::string_view value);
  void EndHeader(size_t bodyStart, uint64_t bodyStartLine);
  // Boundaries: the index of the frame whose boundary the line is, or -1.
  int MatchBoundary(size_t start, size_t end, bool* close) const;
  void OnBoundary(int frame, bool close, size_t lineStart, size_t lineEnd, uint64_t lineIndex);
  void CloseTop(size_t end, uint64_t endLine);
  void SetSections();
  bool Select(const char* section, Selection* selection) const;
  void WriteStructure(bool extensions);
  void WriteLeaf(const ZRMailItem* node, bool asText, bool extensions);
  void WriteFields(const ZRMailItem* node, bool text, bool asText);
  // body-fld-param of a field value's parameters ("NIL" for none).
  void WriteParams(std::string_view fieldValue, bool text);
  // body-fld-dsp SP body-fld-lang SP body-fld-loc.
  void WriteDisposition(const ZRMailItem* node);

  bool m_bEmbeddedSeen = false;
  const char* m_pData = nullptr;
  size_t m_Size = 0;
  std::string m_Buffer;          // the file's bytes when Parse read a file
  std::deque<ZRMailItem> m_Nodes;  // every node; freed together
  ZRMailItem* m_pRoot = nullptr;
  std::vector<Frame> m_Frames;     // open nodes, root first
  unsigned m_Seen = 0;             // fields met in the current header
  Field m_Field = kNone;           // the field being read
  std::string m_Value;             // its unfolded value
  std::string m_Structure;
};
