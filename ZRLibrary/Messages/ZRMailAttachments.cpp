// The attachments of a message and their safe names (see ZRMailAttachments.h).
#include "ZRMailAttachments.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRMimeParameter.h"
#include "ZRRtlEncode.h"

namespace {

// The cast is needed because tolower is undefined for a negative char, and header text can hold
// 8-bit bytes.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the argument, so a caller must copy it before that text goes away. CR
// is removed only at the end, where a line cut at LF can still carry one.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}


struct ExtensionRow {
  const char* type;
  const char* extension;
};
// Extension scans this table from the top and compares exactly, so each type must be in lower
// case. A row is needed where the subtype itself would not do: without one, image/jpeg would give
// "jpeg" and text/plain "plain".
const ExtensionRow kExtensions[] = {
    {"application/pdf", "pdf"},
    {"application/zip", "zip"},
    {"application/x-zip-compressed", "zip"},
    {"application/x-zip", "zip"},
    {"application/gzip", "gz"},
    {"application/x-gzip", "gz"},
    {"application/x-tar", "tar"},
    {"application/x-7z-compressed", "7z"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/rtf", "rtf"},
    {"application/json", "json"},
    {"application/xml", "xml"},
    {"application/pgp-signature", "asc"},
    {"application/pkcs7-signature", "p7s"},
    {"application/x-pkcs7-signature", "p7s"},
    {"application/ms-tnef", "dat"},
    {"application/octet-stream", "bin"},
    {"image/jpeg", "jpg"},
    {"image/pjpeg", "jpg"},
    {"image/svg+xml", "svg"},
    {"text/plain", "txt"},
    {"text/html", "html"},
    {"text/calendar", "ics"},
    {"text/x-vcard", "vcf"},
    {"text/vcard", "vcf"},
    {"text/csv", "csv"},
    {"text/xml", "xml"},
    {"message/rfc822", "eml"},
    {"message/delivery-status", "txt"},
    {"audio/mpeg", "mp3"},
    {"video/quicktime", "mov"},
};

// Gives the byte count of the UTF-8 sequence at p, or 0 when it is malformed or runs past n. At
// least one byte must be readable.
size_t Utf8Length(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A lead byte of C0 or C1 is refused because it could only encode ASCII in two bytes: C0 AF
  // would be another spelling of '/'. Above F4 lies beyond the last Unicode code point.
  if (len == 0 || len > n || (len == 2 && c < 0xC2) || c > 0xF4) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return len;
}

// The bytes of text cut to at most limit, on a character boundary.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would split
  // a character, so it moves back to the lead byte, which is dropped too: 61 C3 A9 with limit 2
  // gives just 61.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> ZRMailAttachments::HeaderLines(std::string_view data, const ZRMailItem* part) {
  std::vector<std::string> lines;
  // Both offsets are clamped to the data, so a header range that reaches past the message yields
  // fewer lines instead of a read outside it.
  size_t pos = std::min(size_t(part->GetHeaderStart()), data.size());
  size_t end = std::min(size_t(part->GetHeaderEnd()), data.size());
  while (pos < end) {
    size_t next = data.find('\n', pos);
    if (next == std::string_view::npos || next > end) next = end;
    std::string_view line = data.substr(pos, next - pos);
    pos = next + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // A folded line is joined with one space: "Content-Type: text/plain;" followed by a tab and
    // "name=a" becomes "Content-Type: text/plain; name=a". A blank-led line with no field before
    // it is kept as a line of its own.
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      std::string_view more = Trim(line);
      if (!more.empty()) lines.back() += " " + std::string(more);
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

std::string ZRMailAttachments::PartField(std::string_view data, const ZRMailItem* part, std::string_view field) {
  for (const std::string& line : HeaderLines(data, part)) {
    size_t colon = line.find(':');
    // The colon must stand right after a name of the same length, so a longer field name never
    // matches. This also rejects lines without a colon, since npos equals no field size, and keeps
    // strncasecmp inside the line.
    if (colon != field.size() || strncasecmp(line.data(), field.data(), field.size()) != 0) continue;
    return std::string(Trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

std::string ZRMailAttachments::PartName(std::string_view data, const ZRMailItem* part) {
  std::string name;
  // An empty filename counts as none, so the Content-Type name still gets its chance.
  if (ZRMimeParameter::Get(PartField(data, part, "Content-Disposition"), "filename", &name) && !name.empty())
    return name;
  ZRMimeParameter::Get(PartField(data, part, "Content-Type"), "name", &name);
  return name;
}

bool ZRMailAttachments::IsOffered(std::string_view data, const ZRMailItem* part) {
  if (part->GetChild()) return false;
  std::string type = ContentType(part);
  // A multipart that the parser found no parts in has no child, so the test above lets it through
  // and it is refused here.
  if (type.compare(0, 10, "multipart/") == 0) return false;
  if (type.compare(0, 5, "text/") != 0) return true;
  std::string disposition = Lower(Trim(PartField(data, part, "Content-Disposition")));
  // Only the start is compared because parameters may follow, as in "attachment; filename=a.txt".
  if (disposition.compare(0, 10, "attachment") == 0) return true;
  return !PartName(data, part).empty();
}

std::string ZRMailAttachments::ContentType(const ZRMailItem* part) {
  std::string type = Lower(Trim(part->GetContentType()));
  size_t slash = type.find('/');
  // "text", "/plain" and "text/" all end here. IsOffered and FileName thus see the same fallback
  // type, and an unnamed part without a type is treated as message text, not as an attachment.
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return "text/plain";
  return type;
}

std::string ZRMailAttachments::DownloadType(std::string_view contentType) {
  std::string type = Lower(Trim(contentType));
  size_t slash = type.find('/');
  bool plain = slash != std::string::npos && slash > 0 && slash + 1 < type.size() && type.size() <= 127 &&
               type.find('/', slash + 1) == std::string::npos;
  // RFC 6838 4.2: the characters of a type's and a subtype's name.
  for (char c : type)
    if (!isalnum(static_cast<unsigned char>(c)) && (c == '\0' || !strchr("!#$&-^_.+/", c))) plain = false;
  // This return must come before the subtype is cut out, since slash may be npos up to here.
  if (!plain) return "application/octet-stream";
  // The subtype, or its suffix after '+' ("image/svg+xml" is XML).
  std::string subtype = type.substr(slash + 1);
  size_t plus = subtype.rfind('+');
  std::string kind = plus == std::string::npos ? subtype : subtype.substr(plus + 1);
  // The whole subtype and its suffix are both tested: "svg+xml" is caught by its suffix "xml",
  // plain "html" by the whole.
  for (const char* rendered : {"html", "xhtml", "xml", "svg", "xsl", "xslt", "css", "json", "javascript", "ecmascript"})
    if (subtype == rendered || kind == rendered) return "application/octet-stream";
  // Catches variants the list does not spell out, such as "x-javascript"; "postscript" is caught
  // as well.
  if (subtype.find("script") != std::string::npos) return "application/octet-stream";
  return type;
}

std::string ZRMailAttachments::Extension(std::string_view contentType) {
  std::string type = Lower(contentType);
  for (const ExtensionRow& row : kExtensions)
    if (type == row.type) return row.extension;
  // Otherwise a plain subtype names its own extension ("image/png").
  size_t slash = type.find('/');
  if (slash == std::string::npos) return {};
  std::string subtype = type.substr(slash + 1);
  // The length limit and the letters-and-digits test keep dots, separators and long vendor names
  // out of the extension. "audio/x-wav" gives "" because of its '-', and FileName then uses "bin".
  if (subtype.empty() || subtype.size() > 8) return {};
  for (char c : subtype)
    if (!isalnum(static_cast<unsigned char>(c))) return {};
  return subtype;
}

std::string ZRMailAttachments::FileName(std::string_view name, std::string_view section,
                                        std::string_view contentType) {
  // Both separators count on any platform: "C:\tmp\a.txt" becomes "a.txt". A name ending in a
  // separator becomes empty and gets the generated name.
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string clean;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    unsigned char c = p[i];
    if (c < 0x20 || c == 0x7F) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = Utf8Length(p + i, name.size() - i);
      if (len == 0) {
        clean += '_';
        // Only one byte is skipped, so reading resumes at the next character: a Latin-1 E9
        // followed by "t" gives "_t".
        ++i;
      } else {
        clean.append(name.substr(i, len));
        i += len;
      }
      continue;
    }
    // c cannot be NUL here, as control characters were dropped above; strchr would otherwise match
    // the terminator of its list.
    clean += strchr("\"*:<>?|", char(c)) ? '_' : char(c);
    ++i;
  }
  // Trimming comes after the cleaning because a removed control character can leave blanks or dots
  // at an end. A name of only these, such as "..", becomes empty.
  size_t first = clean.find_first_not_of(" .");
  size_t last = clean.find_last_not_of(" .");
  clean = first == std::string::npos ? std::string() : clean.substr(first, last - first + 1);
  if (clean.size() > kMaxFileName) {
    size_t dot = clean.find_last_of('.');
    // The extension counts its dot and is kept up to 16 bytes. A 130-byte name ending in ".pdf"
    // keeps its first 116 bytes plus these 4, which makes 120.
    std::string extension = dot != std::string::npos && clean.size() - dot <= 16 ? clean.substr(dot) : "";
    clean = CutUtf8(clean, kMaxFileName - extension.size()) + extension;
  }
  if (!clean.empty()) return clean;
  std::string extension = Extension(contentType);
  if (extension.empty()) extension = "bin";
  // The 6 stands for "part-" and the dot. With "bin", a section of 111 characters still fits the
  // limit exactly.
  if (section.size() + extension.size() + 6 > kMaxFileName) return "part." + extension;
  return "part-" + std::string(section.empty() ? "1" : section) + "." + extension;
}

std::vector<ZRMailAttachment> ZRMailAttachments::List(const ZRMailParser& parser) {
  std::vector<ZRMailAttachment> out;
  std::string_view data = parser.GetData();
  // Depth first, in the message's order, without recursion.
  std::vector<const ZRMailItem*> stack{parser.GetRoot()};
  while (!stack.empty()) {
    const ZRMailItem* node = stack.back();
    stack.pop_back();
    std::vector<const ZRMailItem*> children;
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) children.push_back(child);
    // Pushed in reverse so that the first child is popped first. This happens before the IsOffered
    // test, because a multipart is not offered itself but its parts may be.
    stack.insert(stack.end(), children.rbegin(), children.rend());
    if (!IsOffered(data, node)) continue;
    ZRMailAttachment a;
    a.part = node;
    a.section = node->GetTextSection();
    a.name = PartName(data, node);
    a.contentType = ContentType(node);
    a.fileName = FileName(a.name, a.section, a.contentType);
    a.offset = node->GetHeaderStart();
    out.push_back(std::move(a));
  }
  return out;
}

// Builds the whole list on each call, so only offered parts can be found: the offset of an unnamed
// text body gives false. *found is left untouched then.
bool ZRMailAttachments::At(const ZRMailParser& parser, int64_t offset, ZRMailAttachment* found) {
  for (ZRMailAttachment& a : List(parser)) {
    if (a.offset != offset) continue;
    *found = std::move(a);
    return true;
  }
  return false;
}

std::string ZRMailAttachments::Body(std::string_view data, const ZRMailItem* part) {
  size_t start = std::min(size_t(part->GetBodyStart()), data.size());
  size_t end = std::min(size_t(part->GetBodyEnd()), data.size());
  // An end at or before the start gives an empty body; the subtraction would wrap around
  // otherwise.
  std::string_view body = end > start ? data.substr(start, end - start) : std::string_view();
  const char* encoding = part->GetContentTransferEncoding();
  if (strcasecmp(encoding, "base64") == 0) return DecodeBase64(body);
  if (strcasecmp(encoding, "quoted-printable") == 0) return DecodeQuotedPrintable(body);
  return std::string(body);
}

std::string ZRMailAttachments::DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    // Line breaks go too, so groups of four that span two lines are joined again.
    if (isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  }
  // Characters after padding, or a last group cut short, are dropped.
  size_t pad = clean.find('=');
  // Rounds up to the end of the group holding the first '=': "QQ==QUJD" has pad 2, is cut to 4
  // characters and decodes to "A".
  if (pad != std::string::npos) clean.resize(std::min(clean.size(), (pad + 3) / 4 * 4));
  clean.resize(clean.size() / 4 * 4);
  // Four characters give at most three bytes; the 4 extra bytes are spare room for the decoder.
  std::string out(clean.size() / 4 * 3 + 4, '\0');
  size_t length = 0;
  // A decoder failure gives an empty result, not a partial one.
  if (clean.empty() || !ZRDecodeBase64Line(clean.c_str(), out.data(), out.size(), &length)) return {};
  out.resize(length);
  return out;
}

std::string ZRMailAttachments::DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    // A soft line break: "=" before the line end (blanks allowed between).
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
      // CR LF is one line end, so j moves to the LF and the loop's ++i then steps past it.
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    // A '=' followed by nothing but blanks up to the end of the text is dropped with them.
    if (j == text.size()) break;
    // Both digits must exist and be hexadecimal, in either case: "=3D" gives 3 * 16 + 13 = 61,
    // which is '='.
    if (i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += char(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
      continue;
    }
    // A '=' that starts no valid escape is kept as text, and the characters after it are read
    // normally: "=ZZ" stays "=ZZ".
    out += c;
  }
  return out;
}
