// ZRWebResponseBuffer: the response of one request, held in memory until
// the handler sends it whole: status, content type, headers, cookies and
// body, and the redirect that ends a page.
//
// - The body, headers and cookies are kept until Send, so a tag may still
//   clear them (a message shown as text), and the answer goes out with its
//   Content-Length in one piece.
// - Cookies: one Set-Cookie line per cookie name (a later set or delete of
//   the name replaces an earlier one of the same response), with the path
//   and Secure flag SetCookieScope gives (when sent), always HttpOnly and
//   SameSite=Strict. A value is sent as given and must be a cookie-octet
//   text (no blank, '"', ',', ';', '\', control character); deletion sends
//   an empty value with Max-Age=0.
// - Redirect: status 302 (303 after a POST), one Location (the last one
//   wins), the body replaced by a short page linking the target, and every
//   later Write refused, so the rest of the page is dropped.
// - Send adds the content type (text types with "; charset=utf-8"), the
//   length and the standard headers of ZRWebHeaders.h.
//
// Thread-safety: one request, one thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZRWebResponse.h"
#include "ZRWebServerContext.h"

class ZRWebResponseBuffer final : public ZRWebResponse {
 public:
  ZRWebResponseBuffer() = default;
  ~ZRWebResponseBuffer() = default;

  bool Write(const char* data, size_t size) override;
  using ZRWebResponse::Write;
  void ClearContent() override;
  void ClearHeaders() override;
  bool SetContentType(const char* type) override;
  bool SetHeader(const char* name, const char* value) override;
  void SetStatus(int code) override { m_iStatus = code; }
  const char* FormToken() const override { return m_FormToken.c_str(); }
  void SetFormToken(std::string token) { m_FormToken = std::move(token); }

  // The path and Secure flag of the cookies this response sets.
  void SetCookieScope(const std::string& path, bool secure);
  bool SetCookie(const char* name, const std::string& value);
  void DeleteCookie(const char* name);
  // Ends the page with a redirect to target (a relative page name with its
  // query, already encoded). False for a target a header may not hold.
  bool Redirect(const std::string& target, bool afterPost);

  bool Redirected() const { return m_bRedirected; }
  // Drops what the page made so far, a redirect included: the response
  // starts again (its cookie scope and form token stay).
  void Restart();
  int Status() const { return m_iStatus; }
  const std::string& Body() const { return m_Body; }
  // The header lines Send would send (each ending in CR LF).
  std::string HeaderText() const;
  // The value of a header set (not the standard ones), "" when none.
  std::string Header(const char* name) const;
  // The Set-Cookie lines, in the order the cookies were first set.
  std::vector<std::string> CookieLines() const;

  bool Send(ZRWebServerContext* context) const;

 private:
  int m_iStatus = 200;
  bool m_bRedirected = false;
  std::string m_ContentType = "text/html";
  std::vector<std::pair<std::string, std::string>> m_Headers;
  struct Cookie {
    std::string name;
    std::string value;
    bool deleted;
  };
  void StoreCookie(const char* name, const std::string& value, bool deleted);
  std::vector<Cookie> m_Cookies;
  std::string m_CookiePath = "/";
  bool m_bSecure = false;
  std::string m_Body;
  std::string m_FormToken;
};
