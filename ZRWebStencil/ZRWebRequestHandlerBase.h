// ZRWebRequestHandlerBase: the request-handler skeleton a handler library
// derives its handler from: one object per request, which reads the
// request, refuses a cross-site POST, runs the derived class's
// ValidateAndExchange, renders the page through its RenderTag and sends
// the response.
//
// Cross-site POSTs: a POST whose Origin header (else its Referer) names
// another host or port than the request's gets 403 and nothing else runs; an
// Origin "null" counts as foreign. A request with neither header (a client
// that is no browser) passes.
//
// Unavailable: when what the page needed did not answer within its bound
// (the derived class says so, before and after the page is rendered), the
// request is answered 503 with Retry-After, whatever the page had become
// (a sign-in failure, a redirect, half a page): a client tries again
// later and is never told it is not signed in.
//
// The response's cookies are scoped to the page's folder ("/zrweb/" for
// "/zrweb/index.srf") and marked Secure when the request came over HTTPS.
//
// Ownership: made by the library's GetAtlHandlerByName, ended by Release.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "ZRWebHandlerApi.h"
#include "ZRWebRequest.h"
#include "ZRWebResponseBuffer.h"

class ZRWebRequestHandlerBase : public ZRWebRequestHandler, public ZRWebTagRenderer {
 public:
  int HandleRequest(ZRWebServerContext* context, const ZRWebStencilPage* page) override;
  void Release() override { delete this; }

  // True when the URL's authority is the request's, ignoring case: host
  // (HTTP_HOST) with its port, or, when the web server passed the host
  // without one, host and serverPort (SERVER_PORT; the scheme's default
  // port may go unsaid). False for anything that is no absolute URL.
  static bool SameHost(std::string_view url, std::string_view host, std::string_view serverPort = "");
  // The folder part of a URL path, with its final '/' ("/" when none).
  static std::string FolderOf(std::string_view path);

  ZRWebRequest& Request() { return m_Request; }
  const ZRWebRequest& Request() const { return m_Request; }
  ZRWebResponseBuffer& Response() { return m_Response; }

 protected:
  ZRWebRequestHandlerBase() = default;
  virtual ~ZRWebRequestHandlerBase() = default;

  // 0 renders the page; an HTTP error status is answered with its error
  // page instead.
  virtual int ValidateAndExchange() = 0;
  // What this request asked that did not answer within its bound, for
  // the person ("" when everything answered; see above).
  virtual std::string Unavailable() { return ""; }

  // The request variable, "" when the request has none (or no context).
  std::string ServerVariable(const char* name) const;
  ZRWebServerContext* Context() const { return m_pContext; }
  // Sends a short fixed page for an error status; a 405 names the
  // methods of SetAllowedMethods in its Allow header, a 503 says when to
  // try again (Retry-After).
  void SetErrorPage(int status, const std::string& why = "");
  void SetAllowedMethods(std::string methods) { m_Allowed = std::move(methods); }

 private:
  bool CrossSitePost() const;

  ZRWebServerContext* m_pContext = nullptr;
  ZRWebRequest m_Request;
  ZRWebResponseBuffer m_Response;
  std::string m_Allowed = "GET, HEAD, POST, OPTIONS";
};
