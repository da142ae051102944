// Form fields and cookies of a request (see ZRWebRequest.h).
#include "ZRWebRequest.h"

#include <strings.h>

#include "ZRHttpRequest.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsUrlEncodedForm(const char* type) {
  static const char kForm[] = "application/x-www-form-urlencoded";
  // Only the start is compared, so the character after it decides: "; charset=utf-8" may follow,
  // while a longer type name with the same start is refused.
  if (!type || strncasecmp(type, kForm, sizeof kForm - 1) != 0) return false;
  char next = type[sizeof kForm - 1];
  return next == '\0' || next == ';' || next == ' ';
}

}  // namespace

void ZRWebRequest::ParseForm(std::string_view text, std::vector<Field>* fields) {
  size_t at = 0;
  // at may equal the size, after a trailing '&' or for an empty text; the pair is then empty and
  // skipped, and the next step ends the loop. "a=1&&b" gives a with "1" and b with an empty value.
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(at, end - at);
    if (!pair.empty()) {
      size_t equal = pair.find('=');
      std::string_view name = pair.substr(0, equal);
      std::string_view value = equal == std::string_view::npos ? std::string_view() : pair.substr(equal + 1);
      // Decoding comes after splitting, so "%26" or "%3D" inside a value becomes '&' or '='
      // without cutting the field.
      fields->push_back({ZRHttpDecodePercent(name, true), ZRHttpDecodePercent(value, true)});
    }
    at = end + 1;
  }
}

void ZRWebRequest::ParseCookies(std::string_view header, std::vector<Field>* cookies) {
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = TrimBlanks(header.substr(at, end - at));
    if (!pair.empty()) {
      size_t equal = pair.find('=');
      std::string_view name = TrimBlanks(pair.substr(0, equal));
      std::string_view value = equal == std::string_view::npos ? std::string_view() : TrimBlanks(pair.substr(equal + 1));
      // A pair without a name, such as "=x", is dropped here, whereas ParseForm keeps it with an
      // empty name.
      if (!name.empty()) cookies->push_back({std::string(name), std::string(value)});
    }
    at = end + 1;
  }
}

// Clears the earlier fields first, so the object can be read into again. Cookies are taken before
// the body, so they are present even when a body read fails and the form stays empty.
bool ZRWebRequest::Read(ZRWebServerContext* context) {
  m_Form.clear();
  m_Cookies.clear();
  m_bPost = strcasecmp(context->Method(), "POST") == 0;
  std::string cookie;
  if (context->GetServerVariable("HTTP_COOKIE", &cookie)) ParseCookies(cookie, &m_Cookies);

  m_bFormFromBody = m_bPost && IsUrlEncodedForm(context->ContentType());
  if (!m_bFormFromBody) {
    ParseForm(context->QueryString(), &m_Form);
    return true;
  }
  // Starts with the bytes the host has already read; the loop below fetches only the rest.
  std::string body(reinterpret_cast<const char*>(context->AvailableData()), size_t(context->AvailableBytes()));
  char buffer[16384];
  while (context->RemainingBytes() > 0) {
    // Set anew in each round, because ReadClient overwrites it with the count read.
    uint32_t size = sizeof buffer;
    if (!context->ReadClient(buffer, &size)) return false;
    // A read of 0 bytes leaves RemainingBytes unchanged, so without this the loop would not end.
    if (size == 0) break;
    body.append(buffer, size);
  }
  ParseForm(body, &m_Form);
  return true;
}
