// The buffered response (see ZRWebResponseBuffer.h).
#include "ZRWebResponseBuffer.h"

#include <cstring>
#include <strings.h>

#include "ZRHttpRequest.h"
#include "ZRWebHeaders.h"

namespace {

// An empty value passes. Bytes from 0x7f up are refused, so text beyond ASCII must be encoded by
// the caller first.
bool CookieValueOk(const std::string& value) {
  for (unsigned char c : value)
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  return true;
}

// Serves header names and cookie names alike. Refusing ':', '=' and ';' keeps a name from running
// into the value or attribute that follows it on the line.
bool TokenOk(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7f || strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

bool IsTextType(const std::string& type) {
  return type.compare(0, 5, "text/") == 0 && type.find("charset") == std::string::npos;
}

}  // namespace

bool ZRWebResponseBuffer::Write(const char* data, size_t size) {
  if (m_bRedirected) return false;
  m_Body.append(data, size);
  return true;
}

// After a redirect the body is the page that links the target, so it is kept.
void ZRWebResponseBuffer::ClearContent() {
  if (!m_bRedirected) m_Body.clear();
}

void ZRWebResponseBuffer::Restart() {
  m_bRedirected = false;
  // Cleared directly and not through the page's own calls, together with the redirect mark, so
  // that a redirected response can be written again.
  m_Body.clear();
  ClearHeaders();
  m_iStatus = 200;
}

void ZRWebResponseBuffer::ClearHeaders() {
  m_Headers.clear();
  m_Cookies.clear();
  m_ContentType = "text/html";
}

bool ZRWebResponseBuffer::SetContentType(const char* type) {
  if (!type || !*type || !ZRWebHeaderTextOk(type)) return false;
  m_ContentType = type;
  return true;
}

bool ZRWebResponseBuffer::SetHeader(const char* name, const char* value) {
  if (!TokenOk(name) || !ZRWebHeaderTextOk(value)) return false;
  for (auto& header : m_Headers) {
    // Names match without regard to case, and the first spelling and position stay: "allow" set
    // after "Allow" changes the value of the "Allow" line.
    if (strcasecmp(header.first.c_str(), name) == 0) {
      header.second = value;
      return true;
    }
  }
  m_Headers.emplace_back(name, value);
  return true;
}

void ZRWebResponseBuffer::SetCookieScope(const std::string& path, bool secure) {
  // A ';' would end the Path attribute and start another one. A refused path leaves the earlier
  // one in force, while the Secure flag is taken either way.
  if (ZRWebHeaderTextOk(path.c_str()) && path.find(';') == std::string::npos) m_CookiePath = path;
  m_bSecure = secure;
}

bool ZRWebResponseBuffer::SetCookie(const char* name, const std::string& value) {
  if (!TokenOk(name) || !CookieValueOk(value)) return false;
  StoreCookie(name, value, false);
  return true;
}

void ZRWebResponseBuffer::DeleteCookie(const char* name) {
  if (TokenOk(name)) StoreCookie(name, "", true);
}

// Unlike header names, cookie names are compared with case. Replacing in place means that a set
// followed by a delete sends one line, the deletion, at the position of the first.
void ZRWebResponseBuffer::StoreCookie(const char* name, const std::string& value, bool deleted) {
  for (Cookie& cookie : m_Cookies) {
    if (cookie.name == name) {
      cookie.value = value;
      cookie.deleted = deleted;
      return;
    }
  }
  m_Cookies.push_back({name, value, deleted});
}

bool ZRWebResponseBuffer::Redirect(const std::string& target, bool afterPost) {
  // The NUL search must look at the whole string, because the check through c_str() stops at the
  // first NUL and would miss what follows it.
  if (target.empty() || target.find('\0') != std::string::npos || !ZRWebHeaderTextOk(target.c_str())) return false;
  SetHeader("Location", target.c_str());
  // 303 makes the client fetch the target with GET, so the posted form is not sent again.
  m_iStatus = afterPost ? 303 : 302;
  m_ContentType = "text/html";
  std::string link = ZRHttpEscapeHtml(target);
  // Assigned directly, since Write refuses once m_bRedirected is set and a second Redirect must
  // still replace the page. The link is the escaped target, while the Location header carries it
  // unescaped.
  m_Body = "<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + link + "\"></head><body><a href=\"" + link +
           "\">" + link + "</a></body></html>\r\n";
  m_bRedirected = true;
  return true;
}

// The length is taken from the body as it is now, so the text fits a body that does not change
// afterwards.
std::string ZRWebResponseBuffer::HeaderText() const {
  std::string text = "Content-Type: " + m_ContentType;
  if (IsTextType(m_ContentType)) text += "; charset=utf-8";
  text += "\r\nContent-Length: " + std::to_string(m_Body.size()) + "\r\n";
  text += kZRWebStandardHeaders;
  for (const auto& header : m_Headers) text += header.first + ": " + header.second + "\r\n";
  for (const std::string& line : CookieLines()) text += "Set-Cookie: " + line + "\r\n";
  return text;
}

std::string ZRWebResponseBuffer::Header(const char* name) const {
  for (const auto& header : m_Headers)
    if (strcasecmp(header.first.c_str(), name) == 0) return header.second;
  return "";
}

// Path and Secure are read here and not when a cookie is stored, so one scope holds for the whole
// response. A cookie "sid" with value "abc" gives "sid=abc; Path=/zrweb/; HttpOnly;
// SameSite=Strict; Secure" under that folder over HTTPS. A deletion carries the same path, which a
// browser needs to find the cookie it should drop.
std::vector<std::string> ZRWebResponseBuffer::CookieLines() const {
  std::vector<std::string> lines;
  for (const Cookie& cookie : m_Cookies) {
    std::string line = cookie.name + "=" + cookie.value + "; Path=" + m_CookiePath;
    if (cookie.deleted) line += "; Max-Age=0";
    line += "; HttpOnly; SameSite=Strict";
    if (m_bSecure) line += "; Secure";
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ZRWebResponseBuffer::Send(ZRWebServerContext* context) const {
  const char* status = ZRWebStatusText(m_iStatus);
  // Declared outside the branch because status may point into it until SendResponse has run.
  std::string fallback;
  if (!status) {
    fallback = std::to_string(m_iStatus) + " Status";
    status = fallback.c_str();
  }
  return context->SendResponse(status, HeaderText(), m_Body.data(), m_Body.size());
}
