// ZRWebRequest: the parts of one web request a handler reads: its form
// fields and cookies, in the order they came.
//
// Form rule: a POST whose body is application/x-www-form-urlencoded gives
// its body's fields (the query string is then not read); any other request
// gives the query string's fields. Fields split at '&', name and value at
// the first '='; each name and value is decoded once ('+' is a blank,
// "%XX" a byte; a '%' without two hex digits stays). Duplicates are kept.
// A multipart body is never read here (the upload code reads it).
//
// Cookies: the "Cookie" header split at ';', blanks around each pair
// trimmed, name and value at the first '='; values are kept as sent.
//
// The body is read whole (the host refused bodies over its limit before
// the request got here). Ownership: one object per request, one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZRWebServerContext.h"

class ZRWebRequest {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Reads cookies and form from the context; false when the body could
  // not be read (the client went away).
  bool Read(ZRWebServerContext* context);

  static void ParseForm(std::string_view text, std::vector<Field>* fields);
  static void ParseCookies(std::string_view header, std::vector<Field>* cookies);

  const std::vector<Field>& Form() const { return m_Form; }
  const std::vector<Field>& Cookies() const { return m_Cookies; }
  // True when the form came from a POST body (passwords are taken only
  // from there: a query string lands in access logs).
  bool FormFromBody() const { return m_bFormFromBody; }
  bool IsPost() const { return m_bPost; }

  // Test hooks: a request built without a context.
  void SetForm(std::vector<Field> form, bool fromBody) {
    m_Form = std::move(form);
    m_bFormFromBody = fromBody;
  }
  void SetCookies(std::vector<Field> cookies) { m_Cookies = std::move(cookies); }

 private:
  std::vector<Field> m_Form;
  std::vector<Field> m_Cookies;
  bool m_bFormFromBody = false;
  bool m_bPost = false;
};
