// The request-handler skeleton (see ZRWebRequestHandlerBase.h).
#include "ZRWebRequestHandlerBase.h"

#include <strings.h>

#include "ZRWebHeaders.h"

namespace {

// When a client told "unavailable" may try again.
constexpr const char* kRetryAfterSeconds = "60";

}  // namespace

bool ZRWebRequestHandlerBase::SameHost(std::string_view url, std::string_view host, std::string_view serverPort) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || host.empty()) return false;
  std::string_view rest = url.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  // A Host with its port names the authority exactly; a web server that
  // passes the host alone (nginx's $host) leaves the port to SERVER_PORT.
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  // A colon inside the brackets belongs to an IPv6 address: "[::1]" has no port, while in
  // "[::1]:8080" the last colon comes after the ']'.
  bool hostHasPort = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (hostHasPort || serverPort.empty()) return same(authority, host);
  if (same(authority, std::string(host) + ":" + std::string(serverPort))) return true;
  // A scheme other than https is given port 80 here.
  std::string_view defaultPort = same(url.substr(0, scheme), "https") ? "443" : "80";
  return same(authority, host) && serverPort == defaultPort;
}

std::string ZRWebRequestHandlerBase::FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "/";
  return std::string(path.substr(0, slash + 1));
}

std::string ZRWebRequestHandlerBase::ServerVariable(const char* name) const {
  std::string value;
  if (m_pContext) m_pContext->GetServerVariable(name, &value);
  return value;
}

// Needs m_pContext set and m_Request read, as HandleRequest does before calling it. An Origin that
// is present decides alone; the Referer is asked for when there is none.
bool ZRWebRequestHandlerBase::CrossSitePost() const {
  if (!m_Request.IsPost()) return false;
  std::string host = ServerVariable("HTTP_HOST");
  std::string port = ServerVariable("SERVER_PORT");
  std::string origin;
  if (m_pContext->GetServerVariable("HTTP_ORIGIN", &origin)) return !SameHost(origin, host, port);
  std::string referer;
  if (m_pContext->GetServerVariable("HTTP_REFERER", &referer)) return !SameHost(referer, host, port);
  return false;
}

void ZRWebRequestHandlerBase::SetErrorPage(int status, const std::string& why) {
  // Restart comes first: it lifts a redirect's refusal of Write and sets the status back to 200,
  // so the error status has to be set after it.
  m_Response.Restart();
  m_Response.SetStatus(status);
  if (status == 405) m_Response.SetHeader("Allow", m_Allowed.c_str());
  if (status == 503) m_Response.SetHeader("Retry-After", kRetryAfterSeconds);
  const char* text = ZRWebStatusText(status);
  std::string line = text ? text : std::to_string(status);
  // The reason is the handler's own fixed text, never the request's.
  std::string reason = why.empty() ? "" : "<p>" + why + "</p>";
  m_Response.Write("<html><head><title>" + line + "</title></head><body><h1>" + line + "</h1>" + reason +
                   "</body></html>\r\n");
}

// Gives 0 when the request could not be read or the response not sent, otherwise the status that
// was sent.
int ZRWebRequestHandlerBase::HandleRequest(ZRWebServerContext* context, const ZRWebStencilPage* page) {
  m_pContext = context;
  if (!m_Request.Read(context)) return 0;
  std::string https = ServerVariable("HTTPS");
  m_Response.SetCookieScope(FolderOf(context->PathInfo()), strcasecmp(https.c_str(), "on") == 0);
  if (CrossSitePost()) {
    SetErrorPage(403);
  } else if (int status = ValidateAndExchange(); !Unavailable().empty()) {
    // This branch is tested before the returned status, so a 401 from ValidateAndExchange still
    // becomes a 503 when something did not answer.
    SetErrorPage(503, Unavailable());
  } else if (status != 0) {
    SetErrorPage(status);
  } else if (!m_Response.Redirected() && page) {
    // The result is not needed: a false from Render means that a tag or a refused Write ended the
    // page early, as after a redirect made by a tag, and the response is sent as it then stands.
    page->Render(this, &m_Response);
    if (std::string why = Unavailable(); !why.empty()) SetErrorPage(503, why);
  }
  if (!m_Response.Send(context)) return 0;
  return m_Response.Status();
}
