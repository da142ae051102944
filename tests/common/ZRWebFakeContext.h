// A server context without a host: a request's texts, variables and body
// set by the test, and the response it would have sent kept for reading.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "ZRWebServerContext.h"

class ZRWebFakeContext final : public ZRWebServerContext {
 public:
  std::string method = "GET", query, pathInfo = "/zrweb/index.srf", pathTranslated = "/pages/index.srf";
  std::string contentType, body;
  size_t readAhead = 0;  // bytes of the body handed out as read ahead
  std::map<std::string, std::string> variables;

  // What SendResponse got.
  int sends = 0;
  std::string status, headers, sentBody;

  const char* Method() const override { return method.c_str(); }
  const char* QueryString() const override { return query.c_str(); }
  const char* PathInfo() const override { return pathInfo.c_str(); }
  const char* PathTranslated() const override { return pathTranslated.c_str(); }
  const char* ContentType() const override { return contentType.c_str(); }
  uint64_t TotalBytes() const override { return body.size(); }
  uint64_t AvailableBytes() const override { return readAhead < body.size() ? readAhead : body.size(); }
  const uint8_t* AvailableData() const override { return reinterpret_cast<const uint8_t*>(body.data()); }
  bool ReadClient(void* buffer, uint32_t* size) override {
    size_t at = AvailableBytes() + m_Read;
    size_t n = body.size() - at < *size ? body.size() - at : *size;
    memcpy(buffer, body.data() + at, n);
    m_Read += n;
    *size = uint32_t(n);
    return true;
  }
  uint64_t RemainingBytes() const override { return body.size() - AvailableBytes() - m_Read; }
  bool GetServerVariable(const char* name, std::string* value) override {
    auto found = variables.find(name);
    if (found == variables.end()) return false;
    *value = found->second;
    return true;
  }
  bool SendResponse(const char* s, const std::string& h, const char* b, size_t n) override {
    ++sends;
    status = s;
    headers = h;
    sentBody.assign(b, n);
    return true;
  }

  // The value of the first header line of that name in what was sent.
  std::string Header(const std::string& name) const { return HeaderIn(headers, name); }
  static std::string HeaderIn(const std::string& headers, const std::string& name) {
    std::string key = "\r\n" + name + ": ";
    size_t at = ("\r\n" + headers).find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size() - 2, end = headers.find("\r\n", start);
    return headers.substr(start, end - start);
  }

 private:
  size_t m_Read = 0;
};
