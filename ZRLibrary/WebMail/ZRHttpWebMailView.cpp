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
#include "ZRMailAttachments.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRRtlCharset.h"
#include "ZRRtlEncode.h"

namespace {


std::string Decoded(std::string_view text) {
  std::vector<char> buffer(text.size() * 4 + 64);
  if (!text.empty()) memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = '\0';
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return buffer.data();
}

bool Contains(const std::string& text, const char* word) { return strcasestr(text.c_str(), word) != nullptr; }

bool StartsWithI(std::string_view line, const char* prefix) {
  size_t n = strlen(prefix);
  return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
}



// Text as HTML lines: escaped, each line with "<br />".
std::string TextLines(std::string_view text) {
  std::string out;
  size_t pos = 0;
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
const HeaderRule kShownHeaders[] = {
    {"From:", true}, {"Reply-To:", true}, {"Cc:", true}, {"To:", true}, {"Subject:", true}, {"Date:", false},
};

// A part of a multipart/alternative the view can show as its author meant.
bool Showable(const ZRMailItem* part) {
  if (part->GetSpecialMime() || part->GetSpecialRfc822()) return true;
  if (!part->IsText()) return false;
  std::string subtype = part->GetMediaSubtype();
  return subtype.empty() || strcasecmp(subtype.c_str(), "plain") == 0 || strcasecmp(subtype.c_str(), "html") == 0;
}

using Walk = ZRHttpWebMailView::Walk;

class Level {
 public:
  Level(const ZRHttpWebMailSink& sink, std::string_view data, const ZRHttpWebMailView::Links& links)
      : m_Sink(sink), m_Data(data), m_Links(links) {}

  Walk Write(const ZRMailItem* node, int depth) {
    if (depth > ZRHttpWebMailView::kMaxDepth) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpWebMailView", "%s", m_Links.deepLine);
      return Walk::kTooDeep;
    }
    bool message = node->GetFather() == nullptr;
    std::string out = HeaderLines(node);
    if (message)
      out = "<div class=\"mailhead\">\r\n" + out + "</div>\r\n<div class=\"mailbody\" style=\"" +
            ZRHttpWebMailView::kBoxStyle + "\">\r\n";
    out += Link(node) + "<hr>\r\n";
    if (!m_Sink(out)) return Walk::kFailed;
    Walk result = Body(node, depth);
    if (message && result != Walk::kFailed && !m_Sink("</div>\r\n")) result = Walk::kFailed;
    return result;
  }

 private:
  std::string HeaderLines(const ZRMailItem* node) const {
    std::string out;
    for (const std::string& line : ZRMailAttachments::HeaderLines(m_Data, node)) {
      for (const HeaderRule& rule : kShownHeaders) {
        if (!StartsWithI(line, rule.prefix)) continue;
        out += ZRHttpEscapeHtml(rule.decode ? Decoded(line) : line) + "<br />\r\n";
        break;
      }
    }
    return out;
  }

  std::string Link(const ZRMailItem* node) const {
    if (!ZRMailAttachments::IsOffered(m_Data, node)) return {};
    // The type the download finds the part by, so the link's name is the
    // one it checks.
    std::string type = ZRMailAttachments::ContentType(node);
    std::string name =
        ZRMailAttachments::FileName(ZRMailAttachments::PartName(m_Data, node), node->GetTextSection(), type);
    return "<br />" + ZRHttpEscapeHtml(type) + ": <a href=\"" +
           ZRHttpEscapeHtml(m_Links.href(name, node->GetHeaderStart())) + "\">" + ZRHttpEscapeHtml(name) +
           "</a><br />\r\n";
  }

  Walk Body(const ZRMailItem* node, int depth) {
    std::vector<const ZRMailItem*> parts = ZRHttpWebMailView::ShownParts(node);
    if (parts.empty()) return Leaf(node) ? Walk::kDone : Walk::kFailed;
    const char* marker = node->GetSpecialMime() ? "<!-- Start of Boundary -->\r\n" : "<!-- Message/rfc822 -->\r\n";
    for (const ZRMailItem* part : parts) {
      if (!m_Sink(marker)) return Walk::kFailed;
      Walk below = m_Links.descend ? m_Links.descend(part, depth + 1) : Write(part, depth + 1);
      if (below != Walk::kDone) return below;
    }
    return m_Sink("<!-- End of Boundary -->\r\n") ? Walk::kDone : Walk::kFailed;
  }

  bool Leaf(const ZRMailItem* node) {
    std::string subtype = node->GetMediaSubtype();
    const char* charset = node->GetCharSet();
    // A part of another kind than text is its link alone.
    if (!node->IsText()) return true;
    if (Contains(subtype, "html")) {
      std::string html = ZRMailAttachments::Body(m_Data, node);
      return m_Sink("<!-- HtmlText -->\r\n" + ZRHtmlSanitiser::Sanitise(html, charset, false) + "\r\n");
    }
    std::string text = ZRHtmlSanitiser::ToUtf8(ZRMailAttachments::Body(m_Data, node), charset);
    return m_Sink(TextLines(text));
  }

  const ZRHttpWebMailSink& m_Sink;
  std::string_view m_Data;
  const ZRHttpWebMailView::Links& m_Links;
};

}  // namespace

bool ZRHttpWebMailView::Load(const std::string& mailboxDir, const std::string& relative, std::string* data) {
  data->clear();
  return zr::sys::ReadFileBeneath(mailboxDir, relative, *data, kMaxMessage);
}

bool ZRHttpWebMailView::Write(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath) {
  std::string message = ZRHttpEncodeUrl(messagePath);
  Links links;
  links.href = [&message](const std::string& fileName, int64_t offset) {
    return "/" + ZRHttpEncodeUrl(fileName) + "?" + message + "?" + std::to_string(offset);
  };
  return Write(sink, data, links);
}

bool ZRHttpWebMailView::Write(const ZRHttpWebMailSink& sink, std::string_view data, const Links& links) {
  if (!sink("<br />\r\n")) return false;
  if (data.empty()) return true;
  ZRMailParser parser;
  parser.Parse(data.data(), data.size());
  // A part nested too deep is only not shown: the page goes on.
  return WriteLevel(sink, parser.GetData(), parser.GetRoot(), 0, links) != Walk::kFailed;
}

ZRHttpWebMailView::Walk ZRHttpWebMailView::WriteLevel(const ZRHttpWebMailSink& sink, std::string_view data,
                                                      const ZRMailItem* node, int depth, const Links& links) {
  return Level(sink, data, links).Write(node, depth);
}

std::vector<const ZRMailItem*> ZRHttpWebMailView::ShownParts(const ZRMailItem* node) {
  std::vector<const ZRMailItem*> parts;
  if (!node->GetChild() || !(node->GetSpecialMime() || node->GetSpecialRfc822())) return parts;
  if (node->GetSpecialRfc822()) {
    parts.push_back(node->GetChild());
    return parts;
  }
  if (!node->GetAlternative()) {
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) parts.push_back(child);
    return parts;
  }
  const ZRMailItem* richest = nullptr;
  const ZRMailItem* last = nullptr;
  for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) {
    last = child;
    if (Showable(child)) richest = child;
  }
  parts.push_back(richest ? richest : last);
  return parts;
}

std::string ZRHttpWebMailView::TextCharset(std::string_view data) {
  ZRMailParser parser;
  parser.Parse(data.data(), data.size());
  std::vector<const ZRMailItem*> stack{parser.GetRoot()};
  while (!stack.empty()) {
    const ZRMailItem* node = stack.back();
    stack.pop_back();
    if (!node->GetChild() && node->IsText()) return node->GetCharSet();
    std::vector<const ZRMailItem*> children;
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) children.push_back(child);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return {};
}

bool ZRHttpWebMailView::IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size() || (len == 2 && c < 0xC2) || c > 0xF4) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string ZRHttpWebMailView::PlainText(std::string* data) {
  std::string charset = TextCharset(*data);
  if (!charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0 && strcasecmp(charset.c_str(), "us-ascii") != 0) {
    *data = ZRHtmlSanitiser::ToUtf8(*data, charset.c_str());
    return "utf-8";
  }
  return IsUtf8(*data) ? "utf-8" : "iso-8859-1";
}

std::string ZRHttpWebMailView::Disposition(const std::string& fileName) {
  std::string ascii, encoded;
  for (char c : fileName) {
    unsigned char u = static_cast<unsigned char>(c);
    ascii += (isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
  }
  for (char c : ZRHttpEncodeUrl(fileName)) {
    if (c == '/')
      encoded += "%2F";
    else
      encoded += c;
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

bool ZRHttpWebMailView::Extract(std::string_view data, const std::string& fileName, int64_t offset,
                                std::string* bytes, std::string* contentType) {
  if (fileName.empty() || data.empty()) return false;
  ZRMailParser parser;
  parser.Parse(data.data(), data.size());
  ZRMailAttachment part;
  if (!ZRMailAttachments::At(parser, offset, &part) || strcasecmp(part.fileName.c_str(), fileName.c_str()) != 0)
    return false;
  *bytes = ZRMailAttachments::Body(parser.GetData(), part.part);
  if (contentType) *contentType = part.contentType;
  return true;
}
