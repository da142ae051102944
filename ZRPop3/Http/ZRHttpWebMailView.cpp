// One message as HTML, and its attachments (see ZRHttpWebMailView.h).
#include "ZRHttpWebMailView.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ZROpenBeneath.h"
#include "ZRHtmlSanitiser.h"
#include "ZRHttpRequest.h"
#include "ZRLibTrace.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRRtlCharset.h"
#include "ZRRtlEncode.h"

namespace {


// Decodes in place in a buffer of four times the input plus 64 bytes, which leaves room for text
// that grows in decoding: 10 bytes get 104. The terminator is needed because the decoder takes a C
// string, and the result ends at the first zero byte.
std::string Decoded(std::string_view text) {
  std::vector<char> buffer(text.size() * 4 + 64);
  if (!text.empty()) memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = '\0';
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return buffer.data();
}

bool Contains(const std::string& text, const char* word) { return strcasestr(text.c_str(), word) != nullptr; }

// The length test must come first: a string_view has no terminator, so comparing a shorter line
// would read past its end.
bool StartsWithI(std::string_view line, const char* prefix) {
  size_t n = strlen(prefix);
  return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
}

// The header lines of a node, folded lines joined.
std::vector<std::string> HeaderLines(std::string_view data, const ZRMailItem* node) {
  std::vector<std::string> lines;
  size_t pos = size_t(node->GetHeaderStart());
  size_t end = std::min(size_t(node->GetHeaderEnd()), data.size());
  while (pos < end) {
    size_t next = data.find('\n', pos);
    // A line that runs past the header's end is clamped, so body text never joins the last header.
    if (next == std::string_view::npos || next > end) next = end;
    std::string_view line = data.substr(pos, next - pos);
    pos = next + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // Folded lines join with one space: "Subject: a" followed by a tab and "b" gives "Subject: a
    // b". A blank-only continuation adds nothing, and an indented first line, having nothing to
    // join, is kept as a line of its own.
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos) lines.back() += " " + std::string(line.substr(first));
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

// Both offsets are clamped to the data, and an empty or reversed range gives an empty view.
// Without the comparison, end - start would wrap around to a huge length.
std::string_view Body(std::string_view data, const ZRMailItem* node) {
  size_t start = std::min(size_t(node->GetBodyStart()), data.size());
  size_t end = std::min(size_t(node->GetBodyEnd()), data.size());
  return end > start ? data.substr(start, end - start) : std::string_view();
}

bool IsBase64(const ZRMailItem* node) { return strcasecmp(node->GetContentTransferEncoding(), "base64") == 0; }
bool IsQuoted(const ZRMailItem* node) {
  return strcasecmp(node->GetContentTransferEncoding(), "quoted-printable") == 0;
}

std::string DecodedBody(std::string_view data, const ZRMailItem* node) {
  std::string_view body = Body(data, node);
  if (IsBase64(node)) return ZRHttpWebMailView::DecodeBase64(body);
  if (IsQuoted(node)) return ZRHttpWebMailView::DecodeQuotedPrintable(body);
  return std::string(body);
}

// Text as HTML lines: escaped, each line with "<br />".
std::string TextLines(std::string_view text) {
  std::string out;
  size_t pos = 0;
  // A final line break does not add an empty line: "a\r\nb\r\n" gives two lines. Empty lines in
  // between keep their own "<br />".
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += ZRHttpEscapeHtml(line);
    out += "<br />\r\n";
  }
  return out;
}

struct HeaderRule {
  const char* prefix;
  bool decode;
};
// The colon belongs to the prefix, so "To:" does not match a longer header name that begins the
// same way. The table only selects: headers appear in the order of the message, and repeated ones
// are all shown.
const HeaderRule kShownHeaders[] = {
    {"From:", true}, {"Reply-To:", true}, {"Cc:", true}, {"To:", true}, {"Subject:", true}, {"Date:", false},
};

class Renderer {
 public:
  // Keeps a reference to the sink and a view of the data, so both must outlive the renderer. The
  // link is encoded once here, first for the URL and then for HTML, and must not be escaped again
  // in Node.
  Renderer(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath)
      : m_Sink(sink), m_Data(data), m_Link(ZRHttpEscapeHtml(ZRHttpEncodeUrl(messagePath))) {}

  bool Node(const ZRMailItem* node, int depth) {
    // The root has depth 0, so depths 0 to 20 are shown and 21 is skipped. Returning true lets the
    // remaining sibling parts go on; false is kept for a failed write.
    if (depth > ZRHttpWebMailView::kMaxDepth) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpWebMailView", "THT: Show Message Complex Exceed Levels");
      return true;
    }
    std::string out;
    for (const std::string& line : HeaderLines(m_Data, node)) {
      for (const HeaderRule& rule : kShownHeaders) {
        if (!StartsWithI(line, rule.prefix)) continue;
        // Decoding comes before escaping, so that markup inside an encoded header word reaches the
        // page as text.
        out += ZRHttpEscapeHtml(rule.decode ? Decoded(line) : line) + "<br />\r\n";
        break;
      }
    }
    std::string name = Decoded(node->GetAttachmentName());
    if (!name.empty()) {
      // The offset written here is the part's header start, the value FindPart compares later. The
      // name is decoded just as Extract decodes it, so that the two match on download.
      out += "<br />" + ZRHttpEscapeHtml(node->GetContentType()) + ": <a href=\"/" + ZRHttpEscapeHtml(ZRHttpEncodeUrl(name)) +
             "?" + m_Link + "?" + std::to_string(node->GetHeaderStart()) + "\">" + ZRHttpEscapeHtml(name) +
             "</a><br />\r\n";
    }
    out += "<hr>\r\n";
    if (!m_Sink(out)) return false;
    // A container without children falls through to Leaf and is treated by its own type.
    if (node->GetChild() && (node->GetSpecialMime() || node->GetSpecialRfc822())) {
      for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) {
        if (!m_Sink(node->GetSpecialMime() ? "<!-- Start of Boundary -->\r\n" : "<!-- Message/rfc822 -->\r\n"))
          return false;
        if (!Node(child, depth + 1)) return false;
        // Only the first child of an enclosed message is shown, while a multipart shows them all.
        if (node->GetSpecialRfc822()) break;
      }
      return m_Sink("<!-- End of Boundary -->\r\n");
    }
    return Leaf(node);
  }

 private:
  bool Leaf(const ZRMailItem* node) {
    std::string subtype = node->GetMediaSubtype();
    const char* charset = node->GetCharSet();
    // Tested before the name, so a named HTML part is shown as well as linked. The substring test
    // also accepts a subtype such as "xhtml+xml".
    if (Contains(subtype, "html")) {
      std::string html = DecodedBody(m_Data, node);
      return m_Sink("<!-- HtmlText -->\r\n" + ZRHtmlSanitiser::Sanitise(html, charset, false) + "\r\n");
    }
    // A named part of another kind is its link; base64 shows text only.
    if (IsBase64(node) && !node->IsText()) return true;
    if (!node->IsText() && *node->GetAttachmentName()) return true;
    // The transfer encoding is undone first, then the charset is converted, and TextLines escapes
    // last, so that escaping sees the final characters.
    std::string text = ZRHtmlSanitiser::ToUtf8(DecodedBody(m_Data, node), charset);
    return m_Sink(TextLines(text));
  }

  const ZRHttpWebMailSink& m_Sink;
  std::string_view m_Data;
  std::string m_Link;
};

// Attachment names compare without case, "\\" read as "/" (as the
// request path of the link was read).
bool SameName(std::string a, std::string b) {
  // The strings are taken by value, so the separators can be rewritten without touching the
  // caller's names.
  for (std::string* s : {&a, &b})
    for (char& c : *s)
      if (c == '\\') c = '/';
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The leaf whose header starts at offset, depth first.
const ZRMailItem* FindPart(const ZRMailItem* root, int64_t offset) {
  // An explicit stack replaces recursion, so deep nesting in a message does not use up the
  // thread's call stack. Children are pushed in order, hence the last one is visited first.
  std::vector<const ZRMailItem*> stack{root};
  while (!stack.empty()) {
    const ZRMailItem* node = stack.back();
    stack.pop_back();
    // A part without a name is not returned even when the offset fits, as Node writes no link for
    // it.
    if (node->GetHeaderStart() == offset && *node->GetAttachmentName()) return node;
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) stack.push_back(child);
  }
  return nullptr;
}

}  // namespace

std::string ZRHttpWebMailView::DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    // Line breaks and other characters outside the alphabet are removed first, because the length
    // arithmetic below counts only real base64 characters.
    if (isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  }
  // Characters after padding, or a last group cut short, are dropped.
  size_t pad = clean.find('=');
  // Rounds the padding position up to a whole group: in "QUI=xx" the pad is at 3, (3 + 3) / 4 * 4
  // is 4, and "QUI=" remains.
  if (pad != std::string::npos) clean.resize(std::min(clean.size(), (pad + 3) / 4 * 4));
  // Rounds down to whole groups of four: 10 characters leave 8, which decode to at most 6 bytes.
  // The output buffer adds 4 to that.
  clean.resize(clean.size() / 4 * 4);
  std::string out(clean.size() / 4 * 3 + 4, '\0');
  size_t length = 0;
  // Empty input and a failed decode both return an empty string, so the caller cannot tell them
  // apart.
  if (clean.empty() || !ZRDecodeBase64Line(clean.c_str(), out.data(), out.size(), &length)) return {};
  out.resize(length);
  return out;
}

std::string ZRHttpWebMailView::DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    // A soft line break: "=" before the line end (blanks allowed between).
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // "ab= \r\ncd" becomes "abcd". j is left on the last character of the line end, and the loop's
    // ++i then moves past it.
    if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    // A "=" with nothing but blanks after it up to the end of the text is dropped together with
    // them.
    if (j == text.size()) break;
    if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // "=3D" gives 3 * 16 + 13 = 61, the "=" character itself. When two hex digits do not follow,
      // the "=" is kept as it is and the characters after it are read normally.
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

bool ZRHttpWebMailView::Load(const std::string& mailboxDir, const std::string& relative, std::string* data) {
  // Cleared first, so that a caller's earlier content is not left in front of the file's bytes.
  data->clear();
  return zr::sys::ReadFileBeneath(mailboxDir, relative, *data, kMaxMessage);
}

bool ZRHttpWebMailView::Write(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath) {
  if (!sink("<br />\r\n")) return false;
  // An empty message is not an error: the page gets only the leading line break, and the parser is
  // not run.
  if (data.empty()) return true;
  ZRMailParser parser;
  parser.Parse(data.data(), data.size());
  // The part tree and the text its offsets refer to are taken from the same parser, which has to
  // stay alive until Node returns.
  return Renderer(sink, parser.GetData(), messagePath).Node(parser.GetRoot(), 0);
}

bool ZRHttpWebMailView::Extract(std::string_view data, const std::string& name, int64_t offset, std::string* bytes) {
  if (name.empty() || data.empty()) return false;
  ZRMailParser parser;
  parser.Parse(data.data(), data.size());
  const ZRMailItem* part = FindPart(parser.GetRoot(), offset);
  // The offset finds the part and the name must agree as well, so an offset that fits with a
  // different name yields nothing.
  if (!part || !SameName(Decoded(part->GetAttachmentName()), name)) return false;
  *bytes = DecodedBody(parser.GetData(), part);
  return true;
}
