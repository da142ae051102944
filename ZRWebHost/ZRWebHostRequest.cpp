// One FastCGI request through the extension (see ZRWebHostRequest.h).
#include "ZRWebHostRequest.h"

#include <cstring>
#include <fcgiapp.h>
#include <string>

#include "ZRFileSys.h"
#include "ZRHttpRequest.h"
#include "ZRWebHeaders.h"

namespace {

// Carries one FastCGI request to an extension callback and its answer back. Serve checks the
// method, page and body length, reads the start of the body ahead, then calls the extension with a
// control block whose ConnID is the request object. The static callbacks turn ConnID back into
// that object and share its flags with Serve. The extension has to send headers before WriteClient
// accepts body bytes, and has to ask for a hold or a second serving before those headers. Its
// output leaves through Put, which sends, keeps or drops it.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

ZRWebHostRequest* Self(ZRConnId conn) { return static_cast<ZRWebHostRequest*>(conn); }

}  // namespace

std::string ZRWebHostRequest::PageFile(const std::string& pageFolder, std::string_view urlPath) {
  size_t slash = urlPath.rfind('/');
  std::string_view base = slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1);
  // The size test comes first because front() and the substr below need a base long enough.
  // "/a/Login.srf" gives "Login.srf"; a path ending in '/' gives an empty base and stops here.
  if (base.size() <= 4 || base.size() > 255 || base.front() == '.') return "";
  if (base.substr(base.size() - 4) != ".srf") return "";
  for (char c : base)
    if (!NameChar(c)) return "";
  std::string path = pageFolder + "/" + std::string(base);
  // The name holds no '/', so only a link can lead out of the folder: a
  // link, resolved, must still lie in it (the folder is given resolved).
  if (zr::sys::IsSymbolicLink(path)) {
    std::string resolved = zr::sys::ResolvePath(path);
    // The prefix alone is not enough: with the folder /srv/pages, /srv/pages2/a.srf matches it but
    // has '2' where the '/' must stand. The size test keeps that index in range.
    if (resolved.size() <= pageFolder.size() + 1 || resolved.compare(0, pageFolder.size(), pageFolder) != 0 ||
        resolved[pageFolder.size()] != '/')
      return "";
  }
  zr::sys::FileVersion version;
  // The version is not used; only the call's success matters, and a failure becomes the caller's
  // 404.
  if (!zr::sys::GetFileVersion(path, &version)) return "";
  return path;
}

bool ZRWebHostRequest::ParseLength(const char* text, uint64_t* length) {
  // An absent or empty length counts as a body of 0 bytes.
  if (!text || !*text) {
    *length = 0;
    return true;
  }
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    // At most 19 digits pass, leading zeros included. The largest such number, just under 10^19,
    // fits in uint64_t (about 1.8 * 10^19), so the sum cannot wrap.
    if (*p < '0' || *p > '9' || p - text >= 19) return false;
    value = value * 10 + uint64_t(*p - '0');
  }
  *length = value;
  return true;
}

bool ZRWebHostRequest::HeaderBlockOk(std::string_view headers) {
  for (size_t i = 0; i < headers.size(); ++i) {
    char c = headers[i];
    if (c == '\0') return false;
    if (c == '\r' && (i + 1 >= headers.size() || headers[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || headers[i - 1] != '\r')) return false;
  }
  // The caller adds one CR LF right after the block as the blank line; without a CR LF at the
  // block's own end, that would only finish the last header.
  return headers.empty() || (headers.size() >= 2 && headers.substr(headers.size() - 2) == "\r\n");
}

ZRWebHostRequest::MethodUse ZRWebHostRequest::UseOf(std::string_view method) {
  using Method = ZRHttpRequest::Method;
  const char* name = "";
  Method known = ZRHttpRequest::MethodOf(method, &name);
  // Methods are case-sensitive (RFC 9110 9.1).
  if (known == Method::kNone || method != name) return MethodUse::kUnknown;
  switch (known) {
    case Method::kGet:
    case Method::kHead:
    case Method::kPost:
      return MethodUse::kServed;
    case Method::kOptions:
      return MethodUse::kOptions;
    default:  // PROPFIND too: no page here takes it
      return MethodUse::kNotAllowed;
  }
}

// Turns an absent parameter into "", so callers can build a std::string from the result, which a
// null pointer would not allow.
const char* ZRWebHostRequest::Param(const char* name) const {
  const char* value = FCGX_GetParam(name, m_pRequest->envp);
  return value ? value : "";
}

bool ZRWebHostRequest::Put(const char* data, size_t size) {
  if (m_ServeAgainMs > 0) return true;  // the later serving answers
  if (m_HoldUntilMs > 0) {
    m_Held.append(data, size);
    return true;
  }
  // FCGX_PutStr takes an int length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB is
  // sent as 1, 1 and 0.5.
  while (size > 0) {
    int piece = size > (1u << 30) ? (1 << 30) : int(size);
    if (FCGX_PutStr(data, piece, m_pRequest->out) != piece) return false;
    data += piece;
    size -= size_t(piece);
  }
  return true;
}

int ZRWebHostRequest::SendError(int status) {
  const char* line = ZRWebStatusText(status);
  std::string body = std::string("<html><head><title>") + line + "</title></head><body><h1>" + line +
                     "</h1></body></html>\r\n";
  std::string allow = status == 405 ? std::string("Allow: ") + kAllow + "\r\n" : std::string();
  std::string head = std::string("Status: ") + line + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n" + allow + kZRWebStandardHeaders +
                     "\r\n";
  FCGX_PutStr(head.data(), int(head.size()), m_pRequest->out);
  // Content-Length above still counts the body that a HEAD does not get.
  if (!m_bHead) FCGX_PutStr(body.data(), int(body.size()), m_pRequest->out);
  m_bHeadersSent = true;
  return status;
}

int ZRWebHostRequest::SendOptions() {
  std::string head = std::string("Status: ") + ZRWebStatusText(204) + "\r\nAllow: " + kAllow + "\r\n" +
                     kZRWebStandardHeaders + "\r\n";
  FCGX_PutStr(head.data(), int(head.size()), m_pRequest->out);
  m_bHeadersSent = true;
  return 204;
}

int ZRWebHostRequest::Serve(ZRHttpExtensionProcFn extension) {
  // These belong to one serving and start afresh; m_Servings, m_Ahead and m_bReadOn carry over to
  // the next one.
  m_bHeadersSent = m_bFailed = false;
  m_HoldUntilMs = m_ServeAgainMs = 0;
  m_Held.clear();
  ++m_Servings;
  std::string method = Param("REQUEST_METHOD");
  if (method.empty()) method = "GET";
  m_bHead = method == "HEAD";
  MethodUse use = UseOf(method);
  if (use == MethodUse::kUnknown) return SendError(501);
  std::string scriptName = Param("SCRIPT_NAME");
  std::string page = PageFile(m_PageFolder, scriptName);
  if (page.empty()) return SendError(404);
  // Tested after the page lookup, so OPTIONS or PUT for a missing page gets 404, while an unknown
  // method has already got 501.
  if (use == MethodUse::kOptions) return SendOptions();
  if (use == MethodUse::kNotAllowed) return SendError(405);
  uint64_t length = 0;
  if (!ParseLength(FCGX_GetParam("CONTENT_LENGTH", m_pRequest->envp), &length)) return SendError(400);
  // A limit of 0 means no limit.
  if (m_MaxBody && length > m_MaxBody) return SendError(413);

  if (m_Servings == 1) {
    // Read once: a request served again gets the same bytes.
    m_Ahead.assign(size_t(length < kReadAhead ? length : kReadAhead), '\0');
    size_t got = 0;
    while (got < m_Ahead.size()) {
      int n = FCGX_GetStr(m_Ahead.data() + got, int(m_Ahead.size() - got), m_pRequest->in);
      // The input ended before the promised length; the resize below trims the buffer so that
      // cbAvailable counts only bytes that arrived.
      if (n <= 0) break;
      got += size_t(n);
    }
    m_Ahead.resize(got);
  }
  const std::string& ahead = m_Ahead;
  size_t got = ahead.size();

  // The block borrows its pointers from locals of this call, m_Ahead and the request's parameters,
  // so the extension may use them only until it returns.
  ZRExtensionControlBlock ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = 1u << 16;
  ecb.ConnID = this;
  ecb.lpszMethod = method.c_str();
  ecb.lpszQueryString = Param("QUERY_STRING");
  ecb.lpszPathInfo = scriptName.c_str();
  ecb.lpszPathTranslated = page.c_str();
  ecb.cbTotalBytes = length;
  ecb.cbAvailable = got;
  ecb.lpbData = reinterpret_cast<const uint8_t*>(ahead.data());
  ecb.lpszContentType = Param("CONTENT_TYPE");
  ecb.GetServerVariable = &GetServerVariable;
  ecb.WriteClient = &WriteClient;
  ecb.ReadClient = &ReadClient;
  ecb.ServerSupportFunction = &ServerSupportFunction;
  extension(&ecb);
  // Has to come before the header test: a request waiting for its second serving has normally sent
  // no headers and would otherwise get a 500 now.
  if (m_ServeAgainMs > 0) return 0;
  if (!m_bHeadersSent) return SendError(500);
  // This is the code the extension left in the block; it is not read from the status line that was
  // sent.
  return int(ecb.dwHttpStatusCode);
}

// Can be called twice, first for the size: a null or short buffer returns 0 with the bytes needed,
// the ending NUL included (4 for "GET"). An unknown name returns 0 with size 0.
int ZRWebHostRequest::GetServerVariable(ZRConnId conn, const char* name, void* buffer, uint32_t* size) {
  if (!size) return 0;
  const char* value = name ? FCGX_GetParam(name, Self(conn)->m_pRequest->envp) : nullptr;
  if (!value) {
    *size = 0;
    return 0;
  }
  uint32_t needed = uint32_t(strlen(value) + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return 0;
  }
  memcpy(buffer, value, needed);
  *size = needed;
  return 1;
}

int ZRWebHostRequest::WriteClient(ZRConnId conn, const void* buffer, uint32_t* bytes, uint32_t) {
  ZRWebHostRequest* self = Self(conn);
  if (!bytes || !self->m_bHeadersSent || self->m_bFailed) return 0;
  if (self->m_bHead) return 1;  // the headers of the GET, no body
  if (!self->Put(static_cast<const char*>(buffer), *bytes)) {
    // Stays set for the rest of the serving, so later writes fail at once instead of continuing an
    // answer with a gap.
    self->m_bFailed = true;
    return 0;
  }
  return 1;
}

int ZRWebHostRequest::ReadClient(ZRConnId conn, void* buffer, uint32_t* size) {
  if (!size || !buffer) return 0;
  int want = *size > (1u << 30) ? (1 << 30) : int(*size);
  // Set before the read, because bytes taken from the stream here are not kept and a second
  // serving could not get them again.
  Self(conn)->m_bReadOn = true;
  int n = FCGX_GetStr(static_cast<char*>(buffer), want, Self(conn)->m_pRequest->in);
  if (n < 0) {
    *size = 0;
    return 0;
  }
  *size = uint32_t(n);
  // The end of the input is a success with size 0, which is how a reading extension knows to stop.
  return 1;
}

int ZRWebHostRequest::ServerSupportFunction(ZRConnId conn, uint32_t request, void* buffer, uint32_t*,
                                            uint32_t*) {
  ZRWebHostRequest* self = Self(conn);
  switch (request) {
    case kZRHseReqSendResponseHeaderEx: {
      auto* info = static_cast<const ZRHseSendHeaderExInfo*>(buffer);
      if (!info || !info->pszStatus || self->m_bHeadersSent) return 0;
      std::string_view status(info->pszStatus, info->cchStatus);
      std::string_view headers(info->pszHeader ? info->pszHeader : "", info->pszHeader ? info->cchHeader : 0);
      // The explicit length 3 makes the NUL part of the search set; without it the view would end
      // before it. A refusal leaves m_bHeadersSent false, so Serve can still answer 500.
      if (status.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos || !HeaderBlockOk(headers))
        return 0;
      std::string head = "Status: " + std::string(status) + "\r\n" + std::string(headers) + "\r\n";
      // Set even if the write then fails, so that Serve does not send an error page after a
      // partial header.
      self->m_bHeadersSent = true;
      return self->Put(head.data(), head.size()) ? 1 : 0;
    }
    case kZRHseReqHoldAnswerUntil: {
      if (!buffer || self->m_bHeadersSent) return 0;
      int64_t until = *static_cast<const int64_t*>(buffer);
      // A time of 0 or less lifts an earlier hold.
      self->m_HoldUntilMs = until > 0 ? until : 0;
      return 1;
    }
    case kZRHseReqServeAgainAt: {
      // Once, before any answer, and only with the body whole in hand.
      if (!buffer || self->m_bHeadersSent || self->m_Servings > 1 || self->m_bReadOn) return 0;
      const char* total = FCGX_GetParam("CONTENT_LENGTH", self->m_pRequest->envp);
      uint64_t length = 0;
      // Refuses a body that is not entirely in m_Ahead: one of 60000 bytes exceeds the 49152 read
      // ahead, and one cut short by the client falls below its stated length.
      if (!ParseLength(total, &length) || length > self->m_Ahead.size()) return 0;
      int64_t until = *static_cast<const int64_t*>(buffer);
      // 0 would mean "served", so a time of 0 or less is stored as 1 and the request still counts
      // as waiting.
      self->m_ServeAgainMs = until > 0 ? until : 1;
      return 1;
    }
    case kZRHseReqServedAgain:
      return self->m_Servings > 1 ? 1 : 0;
    case kZRHseReqDoneWithSession:
    case kZRHseReqIoCompletion:
      return 1;
    default:
      return 0;
  }
}
