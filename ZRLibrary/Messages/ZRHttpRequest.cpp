// One HTTP request and the web pages' decoders (see ZRHttpRequest.h).
#include "ZRHttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

struct MethodRow {
  const char* name;
  ZRHttpRequest::Method method;
};
// Served methods, then the other methods of HTTP (RFC 9110, RFC 5789) and
// WebDAV (RFC 4918, RFC 5323), which a resource of ours does not allow.
const MethodRow kMethods[] = {
    {"GET", ZRHttpRequest::Method::kGet},
    {"HEAD", ZRHttpRequest::Method::kHead},
    {"POST", ZRHttpRequest::Method::kPost},
    {"PROPFIND", ZRHttpRequest::Method::kPropfind},
    {"OPTIONS", ZRHttpRequest::Method::kOptions},
    {"PUT", ZRHttpRequest::Method::kNotAllowed},
    {"DELETE", ZRHttpRequest::Method::kNotAllowed},
    {"CONNECT", ZRHttpRequest::Method::kNotAllowed},
    {"TRACE", ZRHttpRequest::Method::kNotAllowed},
    {"PATCH", ZRHttpRequest::Method::kNotAllowed},
    {"PROPPATCH", ZRHttpRequest::Method::kNotAllowed},
    {"MKCOL", ZRHttpRequest::Method::kNotAllowed},
    {"COPY", ZRHttpRequest::Method::kNotAllowed},
    {"MOVE", ZRHttpRequest::Method::kNotAllowed},
    {"LOCK", ZRHttpRequest::Method::kNotAllowed},
    {"UNLOCK", ZRHttpRequest::Method::kNotAllowed},
    {"SEARCH", ZRHttpRequest::Method::kNotAllowed},
};

// The tchar set of a token (RFC 9110 5.6.2).
bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A number of at most nine digits, else -1.
int32_t SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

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

const char* ZRHttpRequest::MethodText() const { return m_pMethodText; }

ZRHttpRequest::Method ZRHttpRequest::MethodOf(std::string_view word, const char** text) {
  for (const MethodRow& row : kMethods) {
    if (word.size() == strlen(row.name) && strncasecmp(word.data(), row.name, word.size()) == 0) {
      if (text) *text = row.name;
      return row.method;
    }
  }
  if (text) *text = "";
  return Method::kNone;
}

ZRHttpRequest::State ZRHttpRequest::AddLine(std::string_view line, bool complete) {
  if (m_State != State::kRequestLine && m_State != State::kHeaders) return m_State;
  bool requestLine = m_State == State::kRequestLine;
  line = WithoutLineEnd(line);
  if (!complete || line.size() > kLineLimit) return Fail(requestLine ? 414 : 431);
  if (requestLine) return RequestLine(line);
  if (line.empty()) return EndOfHeaders();
  if (++m_iHeaders > kHeaderLimit) return Fail(431);
  return Header(line);
}

ZRHttpRequest::State ZRHttpRequest::RequestLine(std::string_view line) {
  m_Rows.SetCommand(std::string(line).c_str());
  // Words at runs of blanks: method, target and the version.
  std::string_view words[4];
  size_t count = 0;
  size_t pos = 0;
  while (count < 4) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    size_t end = std::min(line.find(' ', pos), line.size());
    words[count++] = line.substr(pos, end - pos);
    pos = end;
  }
  if (count < 2 || count > 3) return Fail(400);
  m_Method = MethodOf(words[0], &m_pMethodText);
  m_Target = std::string(words[1]);
  // Without a version: a request of HTTP/0.9's form, answered as HTTP/1.0.
  if (count == 3 && Version(words[2]) == State::kFailed) return m_State;
  return m_State = State::kHeaders;
}

ZRHttpRequest::State ZRHttpRequest::Version(std::string_view word) {
  // "HTTP/" major "." minor (RFC 9112 2.3); the name is case-sensitive.
  size_t dot = word.find('.');
  if (word.substr(0, 5) != "HTTP/" || dot == std::string_view::npos) return Fail(400);
  int32_t major = SmallNumber(word.substr(5, dot - 5));
  int32_t minor = SmallNumber(word.substr(dot + 1));
  if (major < 0 || minor < 0) return Fail(400);
  if (major != 1) return Fail(505);
  // HTTP/1.1 and any later 1.x want one Host; HTTP/1.0 none.
  m_bHttp11 = minor >= 1;
  return m_State;
}

ZRHttpRequest::State ZRHttpRequest::Header(std::string_view line) {
  // No obsolete line folding, a token as name, no blank before the colon
  // (RFC 9112 5.1, 5.2), no NUL in the value.
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return Fail(400);
  for (char c : line.substr(0, colon))
    if (!IsTokenChar(static_cast<unsigned char>(c))) return Fail(400);
  if (line.find('\0') != std::string_view::npos) return Fail(400);
  std::string text(line);
  m_Rows.SetHeader(text.c_str());
  if (colon == 4 && strncasecmp(line.data(), "Host", 4) == 0) ++m_iHosts;
  if (colon == 17 && strncasecmp(line.data(), "Transfer-Encoding", 17) == 0) {
    if (!m_TransferEncoding.empty()) m_TransferEncoding += ',';
    m_TransferEncoding += std::string(line.substr(colon + 1));
  }
  if (colon == 14 && strncasecmp(line.data(), "Content-Length", 14) == 0) {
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
  if (!m_TransferEncoding.empty()) {
    if (m_bHasLength) return Fail(400);
    std::string coding;
    for (char c : m_TransferEncoding)
      if (c != ' ' && c != '\t') coding += char(tolower(static_cast<unsigned char>(c)));
    if (coding != "chunked") return Fail(501);
    m_bChunked = true;
  }
  if (m_bHttp11 ? m_iHosts != 1 : m_iHosts > 1) return Fail(400);
  // Only the methods served with a page read a body; the others are
  // answered from the head alone.
  bool withBody = m_Method == Method::kGet || m_Method == Method::kHead || m_Method == Method::kPost ||
                  m_Method == Method::kPropfind;
  if (withBody && (m_BodyLength > 0 || m_bChunked)) return m_State = State::kBody;
  return m_State = State::kDone;
}

bool ZRHttpRequest::ChunkSize(std::string_view line, uint64_t* size) {
  line = WithoutLineEnd(line);
  size_t semi = line.find(';');
  std::string_view digits = line.substr(0, semi);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t value = 0;
  for (char c : digits) {
    int digit = HexValue(c);
    if (digit < 0) return false;
    value = value * 16 + uint64_t(digit);
  }
  *size = value;
  return true;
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
std::vector<std::string> ZRHttpRequest::Cookies(const char* name) {
  std::vector<std::string> values;
  for (int32_t row = m_Rows.FindI(nullptr, ZRHttpText::kColumnType, "COOKIE"); row >= 0;
       row = m_Rows.NextI(nullptr, ZRHttpText::kColumnType, "COOKIE", row)) {
    if (strcasecmp(m_Rows.Get(nullptr, row, ZRHttpText::kColumnName).c_str(), name) == 0)
      values.push_back(m_Rows.Get(nullptr, row, ZRHttpText::kColumnValue));
  }
  return values;
}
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

namespace {

// Names of form fields and query parts whose values are secrets.
bool SecretName(std::string_view encoded) {
  std::string name = ZRHttpDecodePercent(encoded, true);
  for (char& ch : name) ch = char(toupper(static_cast<unsigned char>(ch)));
  for (const char* word : {"PASSWORD", "TOKEN", "SESSION"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// The password of every "scheme://user:password@host" written "****".
std::string MaskUrlPasswords(std::string text) {
  size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string::npos) {
    size_t start = pos + 3;
    size_t end = text.find_first_of("/?# \r\n", start);
    if (end == std::string::npos) end = text.size();
    size_t at = end > start ? text.rfind('@', end - 1) : std::string::npos;
    size_t colon = at == std::string::npos || at < start ? std::string::npos : text.find(':', start);
    if (colon != std::string::npos && colon + 1 < at) {
      text.replace(colon + 1, at - colon - 1, "****");
      end = colon + 1 + 4 + 1;  // past the '@'
    }
    pos = end;
  }
  return text;
}

}  // namespace

std::string ZRHttpMaskPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t nameStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (c == '&' || c == '?' || c == ' ' || c == '\r' || c == '\n' || c == ';') {
      nameStart = i + 1;
      continue;
    }
    if (c != '=') continue;
    bool secret = SecretName(text.substr(nameStart, i - nameStart));
    nameStart = i + 1;
    if (!secret) continue;
    size_t end = text.find_first_of("&?# \r\n", i + 1);
    if (end == std::string_view::npos) end = text.size();
    if (end > i + 1) out += "****";
    i = end - 1;
  }
  return MaskUrlPasswords(std::move(out));
}

namespace {

bool NameIs(std::string_view name, const char* wanted) {
  return name.size() == strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
}

// "name=value" pairs separated by ';' with each value (all, or the first
// alone) written "****".
std::string MaskPairs(std::string_view pairs, bool firstOnly) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < pairs.size()) {
    size_t end = std::min(pairs.find(';', pos), pairs.size());
    std::string_view pair = pairs.substr(pos, end - pos);
    size_t equals = pair.find('=');
    if ((first || !firstOnly) && equals != std::string_view::npos && equals + 1 < pair.size()) {
      out.append(pair.substr(0, equals + 1));
      out += "****";
    } else {
      out.append(pair);
    }
    if (end < pairs.size()) out += ';';
    first = false;
    pos = end + 1;
  }
  return out;
}

std::string MaskHeaderLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return ZRHttpMaskPasswords(line);
  std::string_view name = line.substr(0, colon);
  std::string_view rest = line.substr(colon + 1);
  size_t content = rest.find_last_not_of("\r\n");
  std::string_view end = content == std::string_view::npos ? rest : rest.substr(content + 1);
  std::string_view value = content == std::string_view::npos ? std::string_view() : rest.substr(0, content + 1);
  std::string out(line.substr(0, colon + 1));
  if (NameIs(name, "Cookie") || NameIs(name, "Set-Cookie")) {
    out += MaskPairs(value, NameIs(name, "Set-Cookie"));
  } else if (NameIs(name, "Authorization") || NameIs(name, "Proxy-Authorization")) {
    // The scheme stays: "Basic ****".
    size_t start = value.find_first_not_of(' ');
    size_t blank = start == std::string_view::npos ? std::string_view::npos : value.find(' ', start);
    if (blank != std::string_view::npos) out.append(value.substr(0, blank));
    out += " ****";
  } else {
    // "Referer", "Origin", "Location" and the rest: a URL's query may
    // carry a password or a token.
    return ZRHttpMaskPasswords(line);
  }
  out.append(end);
  return out;
}

}  // namespace

std::string ZRHttpMaskCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += MaskHeaderLine(text.substr(pos, end - pos));
    pos = end;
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
