// ZRWebResponse: the response of one web request as the page code sees it:
// a body written piece by piece, a content type, header lines and a status.
//
// This abstract class is one of the few types that cross from one web
// library into another (the request handler hands its response to the
// page builders of libZRLibDyn.so), so it holds no data and no code: each
// library reaches the one object through these virtual functions, never
// through a copy of its own of the class that implements it
// (ZRWebResponseBuffer).
//
// The page builders also read the request's anti-forgery token here, for
// the forms they write.
//
// Header names and values holding CR, LF or NUL are refused (false), so no
// text from a request can add a header line. Thread-safety: one request, one
// thread.
#pragma once

#include <cstddef>
#include <string_view>

class ZRWebResponse {
 public:
  // Appends to the body; false when the response refuses more (it was
  // ended by a redirect).
  virtual bool Write(const char* data, size_t size) = 0;
  // Drops the body written so far / every header set so far (cookies
  // included); the status stays.
  virtual void ClearContent() = 0;
  virtual void ClearHeaders() = 0;
  // "text/html" (the default), "text/plain", ...; a text type without a
  // charset is sent with "; charset=utf-8". False for a refused value.
  virtual bool SetContentType(const char* type) = 0;
  // Sets (replaces) one header; false for a refused name or value.
  virtual bool SetHeader(const char* name, const char* value) = 0;
  virtual void SetStatus(int code) = 0;
  // The anti-forgery token (ZRWebFormToken) of the request's session, which
  // every form that acts carries; "" without a session.
  virtual const char* FormToken() const = 0;

  bool Write(std::string_view text) { return Write(text.data(), text.size()); }

 protected:
  ZRWebResponse() = default;
  ~ZRWebResponse() = default;
  ZRWebResponse(const ZRWebResponse&) = delete;
  ZRWebResponse& operator=(const ZRWebResponse&) = delete;
};
