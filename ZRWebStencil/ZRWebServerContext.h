// ZRWebServerContext: what the web host knows of one request, as the
// request handler reads it: the method, the page's URL path and file, the
// query string, the body (the part the host read ahead, then the rest on
// demand), any request variable by its CGI name, and the one way back to
// the client.
//
// Abstract, like every type that crosses between the web libraries (see
// ZRWebResponse.h); the extension implements it over the host's control
// block (ZRWebEcbContext). One request, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ZRWebServerContext {
 public:
  virtual const char* Method() const = 0;
  virtual const char* QueryString() const = 0;
  // The URL path of the page ("/zrweb/index.srf").
  virtual const char* PathInfo() const = 0;
  // The page file in the host's page folder.
  virtual const char* PathTranslated() const = 0;
  virtual const char* ContentType() const = 0;
  // The body's length, and the bytes of it the host read ahead.
  virtual uint64_t TotalBytes() const = 0;
  virtual uint64_t AvailableBytes() const = 0;
  virtual const uint8_t* AvailableData() const = 0;
  // Reads on beyond the read-ahead: up to *size bytes, *size becomes the
  // count (0 at the end of the body). False on a read error.
  virtual bool ReadClient(void* buffer, uint32_t* size) = 0;
  // Body bytes not yet handed out (by the read-ahead or ReadClient).
  virtual uint64_t RemainingBytes() const = 0;
  // A request variable ("HTTP_COOKIE", "HTTP_HOST", "HTTPS", ...); false
  // when the request has none.
  virtual bool GetServerVariable(const char* name, std::string* value) = 0;
  // Sends the whole response: the status ("302 Found"), header lines each
  // ending in CR LF, and the body. Once per request; false when the client
  // is gone.
  virtual bool SendResponse(const char* status, const std::string& headers, const char* body, size_t size) = 0;
  // Asks the host to hold the response until a time of the suite's clock
  // (ms, zr::sys::NowMs), before it is sent, without holding the request's
  // thread. False when the host cannot: the caller then waits itself.
  virtual bool HoldAnswerUntil(int64_t untilMs) {
    (void)untilMs;
    return false;
  }
  // Asks the host to serve the request again at a time of the suite's
  // clock instead of answering it now (nothing sent meanwhile goes out),
  // without holding the request's thread. False when the host cannot.
  virtual bool ServeAgainAt(int64_t untilMs) {
    (void)untilMs;
    return false;
  }
  // True in the serving that ServeAgainAt asked for.
  virtual bool ServedAgain() const { return false; }

 protected:
  ZRWebServerContext() = default;
  ~ZRWebServerContext() = default;
  ZRWebServerContext(const ZRWebServerContext&) = delete;
  ZRWebServerContext& operator=(const ZRWebServerContext&) = delete;
};
