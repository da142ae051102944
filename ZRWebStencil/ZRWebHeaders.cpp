// Status lines and header checks (see ZRWebHeaders.h).
#include "ZRWebHeaders.h"

// The texts are literals, so the caller frees nothing. Each begins with its code because
// ZRWebEcbContext::SendResponse reads the number back from the text.
const char* ZRWebStatusText(int code) {
  switch (code) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 302: return "302 Found";
    case 303: return "303 See Other";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 413: return "413 Content Too Large";
    case 500: return "500 Internal Server Error";
    case 501: return "501 Not Implemented";
    case 503: return "503 Service Unavailable";
    default: return nullptr;
  }
}

// A CR or LF would end the header line early and let the rest pass as another header. Null is
// refused, an empty text accepted.
bool ZRWebHeaderTextOk(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (*p == '\r' || *p == '\n') return false;
  return true;
}
