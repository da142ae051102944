// ZRMailAttachments: the parts of a parsed message (ZRMailParser) that a
// reader offers for download, each with a name that is safe to hand to a
// browser, and the decoded bytes of a part. Web mail's message view and
// download use it, and so may any other reader of stored messages.
//
// A part is offered when it is a leaf of the part tree (not a multipart,
// not an enclosed message the parser split) and it has a name, or its
// Content-Disposition is "attachment", or its media type is not text/*
// (an absent type is text/plain). Unnamed parts are never lost this way:
// an image, a zip or a PDF without any name is offered as well.
//
// Name of a part, the first that gives one: the Content-Disposition
// "filename" parameter, then the Content-Type "name" parameter, each read by
// ZRMimeParameter (RFC 2231 extended values and continuations with their
// charset, then the plain value with RFC 2047 words decoded).
//
// File name (one safe path component, UTF-8): the name's last component
// after any '/' or '\', with control characters removed, invalid UTF-8 and
// the characters " * : < > ? | replaced by '_', blanks and dots trimmed at
// both ends, cut to kMaxFileName bytes on a character boundary keeping a
// short extension; when nothing is left, "part-<section>.<extension>" with
// the extension the media type suggests ("bin" when it suggests none), or
// "part.<extension>" for a section number too long for that.
// "../../etc/passwd" becomes "passwd"; a name of CR LF becomes the part's
// own "part-2.txt".
//
// Body: base64 and quoted-printable bodies are decoded; any other body is
// given as stored (CR LF line ends). Bad base64 characters are skipped and
// a last group cut short is dropped.
//
// Ownership: results hold pointers into the parser's tree and offsets into
// its data; both must outlive them. Pure otherwise: thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZRMailItem;
class ZRMailParser;

struct ZRMailAttachment {
  const ZRMailItem* part = nullptr;
  std::string section;      // IMAP section number ("2", "1.3")
  std::string name;         // the name the message gives ("" when none)
  std::string fileName;     // the cleaned name to offer
  std::string contentType;  // "type/subtype" in lower case
  int64_t offset = 0;       // byte offset of the part's header
};

class ZRMailAttachments {
 public:
  // Bytes of a file name: percent-encoded in a link (three characters a
  // byte at worst) it leaves room for the message path within the 511
  // characters of a request target.
  static constexpr size_t kMaxFileName = 120;

  // The attachments of a parsed message, in the order the message holds them.
  static std::vector<ZRMailAttachment> List(const ZRMailParser& parser);
  // The attachment whose header starts at offset, or false.
  static bool At(const ZRMailParser& parser, int64_t offset, ZRMailAttachment* found);
  // True when the node is offered (see above); data: the parser's bytes.
  static bool IsOffered(std::string_view data, const ZRMailItem* part);
  // The name the part's header gives ("" when none).
  static std::string PartName(std::string_view data, const ZRMailItem* part);
  // The header lines of the part, each folded line joined to its field.
  static std::vector<std::string> HeaderLines(std::string_view data, const ZRMailItem* part);
  // The value of one header field of the part (unfolded, trimmed; the first
  // of that name; "" when absent).
  static std::string PartField(std::string_view data, const ZRMailItem* part, std::string_view field);
  // The part's "type/subtype" in lower case, text/plain for an absent or
  // bad type: what its file name and its download are made from.
  static std::string ContentType(const ZRMailItem* part);
  // The cleaned file name (see above).
  static std::string FileName(std::string_view name, std::string_view section, std::string_view contentType);
  // The media type a download of the part is labelled with, one rule for
  // both web front ends: the part's own type (ContentType), or
  // application/octet-stream for a type that is no plain type/subtype or
  // that a browser could show as a page or run (HTML, XML, SVG, script,
  // style sheet, JSON), whatever the disposition says.
  static std::string DownloadType(std::string_view contentType);
  // The extension a media type suggests ("pdf" for application/pdf), "" when
  // none is known.
  static std::string Extension(std::string_view contentType);
  // The part's body, decoded.
  static std::string Body(std::string_view data, const ZRMailItem* part);

  static std::string DecodeBase64(std::string_view text);
  static std::string DecodeQuotedPrintable(std::string_view text);
};
