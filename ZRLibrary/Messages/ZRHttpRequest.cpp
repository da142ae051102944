// One HTTP request and the web pages' decoders (see ZRHttpRequest.h).
#include "ZRHttpRequest.h"

#include <cstring>
#include <strings.h>

namespace {

struct MethodRow {
  const char* prefix;  // with its blank
  ZRHttpRequest::Method method;
  const char* text;
};
const MethodRow kMethods[] = {
    {"GET ", ZRHttpRequest::Method::kGet, "GET"},
    {"POST ", ZRHttpRequest::Method::kPost, "POST"},
    {"PROPFIND ", ZRHttpRequest::Method::kPropfind, "PROPFIND"},
};

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A plain decimal length of at most 18 digits (no sign, no blanks inside).
bool ParseLength(std::string_view text, size_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 18) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  *out = size_t(value);
  return true;
}

}  // namespace

const char* ZRHttpRequest::MethodText() const {
  for (const MethodRow& row : kMethods)
    if (row.method == m_Method) return row.text;
  return "";
}

ZRHttpRequest::State ZRHttpRequest::AddLine(std::string_view line, bool complete) {
  if (m_State != State::kRequestLine && m_State != State::kHeaders) return m_State;
  if (!complete || line.size() > kLineLimit) return Fail(431);
  line = WithoutLineEnd(line);
  if (m_State == State::kRequestLine) return RequestLine(line);
  if (line.empty()) return EndOfHeaders();
  if (++m_iHeaders > kHeaderLimit) return Fail(431);
  return Header(line);
}

ZRHttpRequest::State ZRHttpRequest::RequestLine(std::string_view line) {
  m_Rows.SetCommand(std::string(line).c_str());
  for (const MethodRow& row : kMethods) {
    size_t n = strlen(row.prefix);
    if (line.size() >= n && strncasecmp(line.data(), row.prefix, n) == 0) {
      m_Method = row.method;
      std::string_view rest = line.substr(n);
      m_Target = std::string(rest.substr(0, rest.find(' ')).substr(0, kTargetLimit));
      break;
    }
  }
  return m_State = State::kHeaders;
}

ZRHttpRequest::State ZRHttpRequest::Header(std::string_view line) {
  std::string text(line);
  m_Rows.SetHeader(text.c_str());
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon == 14 && strncasecmp(line.data(), "Content-Length", 14) == 0) {
    size_t length = 0;
    if (!ParseLength(line.substr(colon + 1), &length) || (m_bHasLength && length != m_BodyLength))
      m_bBadLength = true;
    m_bHasLength = true;
    m_BodyLength = length;
  }
  return m_State;
}

ZRHttpRequest::State ZRHttpRequest::EndOfHeaders() {
  if (m_bBadLength) return Fail(400);
  if (m_Method != Method::kNone && m_BodyLength > 0) return m_State = State::kBody;
  return m_State = State::kDone;
}

ZRHttpRequest::State ZRHttpRequest::AddBody(std::string_view body) {
  if (m_State != State::kBody) return m_State;
  m_Body.assign(body.data(), body.size());
  // A form body gives "DATA" rows; any other body (PROPFIND's XML) is
  // kept as it is.
  if (m_Method == Method::kPost) m_Rows.SetData(m_Body.c_str());
  return m_State = State::kDone;
}

std::string ZRHttpRequest::Last(const char* name, const char* type, bool* found) {
  std::string value;
  bool any = false;
  for (int32_t row = m_Rows.FindI(nullptr, ZRHttpText::kColumnType, type); row >= 0;
       row = m_Rows.NextI(nullptr, ZRHttpText::kColumnType, type, row)) {
    if (strcasecmp(m_Rows.Get(nullptr, row, ZRHttpText::kColumnName).c_str(), name) == 0) {
      value = m_Rows.Get(nullptr, row, ZRHttpText::kColumnValue);
      any = true;
    }
  }
  if (found) *found = any;
  return value;
}

std::string ZRHttpRequest::Header(const char* name) { return Last(name, "HEADER"); }
std::string ZRHttpRequest::Cookie(const char* name) { return Last(name, "COOKIE"); }
std::string ZRHttpRequest::Form(const char* name) { return ZRHttpDecodePercent(Last(name, "DATA"), true); }
bool ZRHttpRequest::HasForm(const char* name) {
  bool found = false;
  Last(name, "DATA", &found);
  return found;
}

// --- decoders ------------------------------------------------------------------------------

std::string ZRHttpDecodePercent(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plusIsBlank && c == '+' ? ' ' : c;
  }
  return out;
}

std::string ZRHttpEscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ZRHttpEncodeUrl(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ZRHttpCheckPath(std::string_view decoded, std::string* clean) {
  std::string out;
  size_t pos = 0;
  while (pos <= decoded.size()) {
    size_t end = decoded.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = decoded.size();
    std::string_view part = decoded.substr(pos, end - pos);
    for (char c : part)
      if (IsControl(static_cast<unsigned char>(c))) return false;
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part.data(), part.size());
    }
    pos = end + 1;
  }
  // A trailing separator marks a folder (only when something is named).
  size_t last = decoded.find_last_not_of("/\\");
  bool folder = !out.empty() && last != std::string_view::npos && last + 1 < decoded.size();
  if (folder) out += '/';
  if (clean) *clean = out;
  return true;
}

bool ZRHttpSplitTarget(std::string_view target, ZRHttpTarget* out) {
  size_t q1 = target.find('?');
  std::string_view page = target.substr(0, q1);
  std::string_view extra1, extra2;
  if (q1 != std::string_view::npos) {
    std::string_view rest = target.substr(q1 + 1);
    size_t q2 = rest.find('?');
    extra1 = rest.substr(0, q2);
    if (q2 != std::string_view::npos) extra2 = rest.substr(q2 + 1);
  }
  ZRHttpTarget result;
  if (!ZRHttpCheckPath(ZRHttpDecodePercent(page, false), &result.page)) return false;
  std::string first = ZRHttpDecodePercent(extra1, false);
  if (!first.empty() && !ZRHttpCheckPath(first, &result.extra1)) return false;
  result.extra2 = ZRHttpDecodePercent(extra2, false);
  for (char c : result.extra2)
    if (IsControl(static_cast<unsigned char>(c))) return false;
  if (out) *out = std::move(result);
  return true;
}
