/*
 * Finds attachments by walking the message header and then the body line by line. Each part header
 * is unfolded into fields, the fields fill a PartHeader, and Visit turns that into a verdict. The
 * boundary list is the state that ties the walk together: a header must add its boundary before
 * the delimiter lines of its parts can be recognised, so the text is read strictly front to back.
 * The extension test at the end is separate and works on a file name alone.
 */
#include "ZRRuleAttachments.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRRtlCharset.h"

namespace {

// What one header block says about its part. The named flag is separate from fileName because
// name="" still makes the part an attachment, with an empty name.
struct PartHeader {
  bool attachment = false;
  bool named = false;
  std::string fileName;  // filename= wins over name=
  std::string boundary;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool Equal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Gives -1 for a character that is no hex digit, which lets the caller leave a malformed escape as
// it stands.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RFC 2231 value: "charset'language'" on the first segment, %XX escapes.
std::string DecodeExtended(const std::string& value, bool first) {
  std::string text = value;
  if (first) {
    // Both quotes must be present before anything is cut: utf-8''a%20b.exe becomes a%20b.exe,
    // while a value with a single quote stays whole. The charset is dropped, not applied.
    size_t q1 = text.find('\'');
    size_t q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
    if (q2 != std::string::npos) text = text.substr(q2 + 1);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The parameters after the first ';' of a field value: name=value pairs,
// values quoted or not.
void TakeParameters(const std::string& value, PartHeader& part) {
  // Collected per parameter name, because a long value may come in segments: filename*0="inv";
  // filename*1="oice.exe" adds up to invoice.exe.
  std::string nameParts[2];  // name=, filename=
  size_t i = value.find(';');
  while (i != std::string::npos && i < value.size()) {
    ++i;
    size_t eq = value.find('=', i);
    size_t semi = value.find(';', i);
    // A piece with no '=' before its ';' is skipped; when no ';' follows either, i becomes npos
    // and the loop ends.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string key = Trim(value.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string text;
    if (v < value.size() && value[v] == '"') {
      for (++v; v < value.size() && value[v] != '"'; ++v) {
        if (value[v] == '\\' && v + 1 < value.size()) ++v;
        text += value[v];
      }
      // The search starts at the closing quote, so a ';' inside the quoted text does not end the
      // parameter.
      i = value.find(';', v);
    } else {
      semi = value.find(';', v);
      text = Trim(value.substr(v, semi == std::string::npos ? std::string::npos : semi - v));
      i = semi;
    }
    size_t star = key.find('*');
    std::string base = key.substr(0, star);
    if (Equal(base, "boundary")) {
      part.boundary = text;
      continue;
    }
    int slot = Equal(base, "name") ? 0 : Equal(base, "filename") ? 1 : -1;
    if (slot < 0) continue;
    part.named = true;
    // A trailing '*' marks %XX escapes, and only the first segment carries the charset prefix. So
    // filename*0* is decoded with the prefix cut, filename*1* is decoded without, and filename*1
    // is taken literally.
    bool extended = star != std::string::npos && key.back() == '*';
    bool firstSegment = star == std::string::npos || key.compare(star, std::string::npos, "*") == 0 ||
                        key.compare(star, 2, "*0") == 0;
    nameParts[slot] += extended ? DecodeExtended(text, firstSegment) : text;
  }
  for (int slot = 1; slot >= 0; --slot) {
    if (!nameParts[slot].empty() && part.fileName.empty()) part.fileName = nameParts[slot];
  }
}

void TakeField(const std::string& field, PartHeader& part) {
  size_t colon = field.find(':');
  if (colon == std::string::npos) return;
  std::string name = Trim(field.substr(0, colon));
  std::string value = field.substr(colon + 1);
  if (Equal(name, "Content-Disposition")) {
    if (Equal(Trim(value.substr(0, value.find(';'))), "attachment")) part.attachment = true;
    TakeParameters(value, part);
  } else if (Equal(name, "Content-Type")) {
    TakeParameters(value, part);
  }
}

// One line from p: its text without the line end, and where the next begins.
const char* NextLine(const char* p, std::string& line) {
  const char* end = strchr(p, '\n');
  const char* next = end ? end + 1 : p + strlen(p);
  size_t n = size_t((end ? end : next) - p);
  // Drops the '\r' of a CRLF, so that an "\r\n" line comes out empty and ends a header.
  if (n && p[n - 1] == '\r') --n;
  line.assign(p, n);
  return next;
}

// Reads header lines from p up to a blank line or the end of the text,
// unfolding continuation lines; returns where the part's body begins.
const char* ReadPartHeader(const char* p, PartHeader& part) {
  std::string field, line;
  while (*p) {
    p = NextLine(p, line);
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !field.empty()) {
      field += line;
      continue;
    }
    // A field is complete only when the next one starts, so the previous one is handled here. On
    // the first pass it is empty and has no colon, which TakeField ignores.
    TakeField(field, part);
    field = line;
  }
  // The last field has no successor to trigger it, so it is handled after the loop.
  TakeField(field, part);
  if (part.fileName.find("=?") != std::string::npos) {
    std::vector<char> buffer(part.fileName.begin(), part.fileName.end());
    // The decoder works in place; the added zeros give it room and keep the text terminated.
    buffer.resize(part.fileName.size() * 2 + 16, '\0');
    ZRDecodeIsoText(buffer.data(), buffer.size());
    part.fileName = buffer.data();
  }
  return p;
}

// The part's verdict; its boundary joins the list.
bool Visit(const PartHeader& part, std::vector<std::string>& boundaries,
           const std::function<bool(const std::string&)>& visit) {
  // Stored before the verdict, whether or not the part is an attachment, since a multipart
  // container usually is none but its parts may be.
  if (!part.boundary.empty() && boundaries.size() < kZRRuleMaxBoundaries) boundaries.push_back(part.boundary);
  return (part.attachment || part.named) && visit(part.fileName);
}

bool IsDelimiter(const std::string& line, const std::vector<std::string>& boundaries) {
  if (line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
  for (const std::string& b : boundaries) {
    // Compares only the start of the line, so blanks after the boundary do no harm.
    if (line.compare(2, b.size(), b) != 0) continue;
    return line.compare(2 + b.size(), 2, "--") != 0;  // the closing delimiter opens no part
  }
  return false;
}

}  // namespace

bool ZRRuleForEachAttachment(const char* header, const char* body,
                             const std::function<bool(const std::string& fileName)>& visit) {
  std::vector<std::string> boundaries;
  if (header) {
    PartHeader top;
    ReadPartHeader(header, top);
    if (Visit(top, boundaries, visit)) return true;
  }
  if (!body) return false;
  std::string line;
  const char* p = body;
  while (*p) {
    p = NextLine(p, line);
    if (!IsDelimiter(line, boundaries)) continue;
    PartHeader part;
    // The walk resumes at the part's body, so header lines are not scanned twice. A nested
    // multipart has added its boundary by then.
    p = ReadPartHeader(p, part);
    if (Visit(part, boundaries, visit)) return true;
  }
  return false;
}

bool ZRRuleIsRefusedType(const std::string& fileName, const char* types) {
  size_t dot = fileName.rfind('.');
  // No dot, or a dot at the very end, means no extension and so no match.
  if (dot == std::string::npos || dot + 1 == fileName.size() || !types) return false;
  std::string extension = fileName.substr(dot + 1);
  const char* separators = " \t,;";
  const char* p = types;
  while (*p) {
    p += strspn(p, separators);
    size_t n = strcspn(p, separators);
    // The lengths must agree because only n characters are compared; otherwise an entry "ex" would
    // match "exe". Entries are written without a dot, as the extension has none.
    if (n && n == extension.size() && strncasecmp(p, extension.c_str(), n) == 0) return true;
    p += n;
  }
  return false;
}
