// libFuzzer target for what a web request brings the stencil layer: form
// texts, cookie headers and (as a page) template text. The input's first
// byte picks the parser. Whatever the bytes, parsing ends; a decoded form
// field is never longer than its text; a cookie name is never empty; a
// page that parses renders without reading past its pieces, and a response
// never sends a header line that a cookie or header value broke.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_web_request
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRWebRequest.h"
#include "ZRWebResponseBuffer.h"
#include "ZRWebTemplate.h"

namespace {

class CountingRenderer final : public ZRWebTagRenderer {
 public:
  bool RenderTag(std::string_view name, ZRWebResponse* response) override {
    if (name.empty()) abort();
    response->Write(name);
    return true;
  }
};

// No header line of the response holds a CR or LF of its own.
void CheckHeaders(const std::string& headers) {
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == '\r' && (i + 1 >= headers.size() || headers[i + 1] != '\n')) abort();
    if (headers[i] == '\n' && (i == 0 || headers[i - 1] != '\r')) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::vector<ZRWebRequest::Field> fields;
      ZRWebRequest::ParseForm(text, &fields);
      size_t total = 0;
      for (const auto& f : fields) total += f.name.size() + f.value.size();
      if (total > text.size()) abort();
      ZRWebResponseBuffer response;
      for (const auto& f : fields) {
        response.SetHeader("X-Field", f.value.c_str());
        response.SetCookie("QVUSERNAME", f.value);
        response.Redirect(f.value, false);
      }
      CheckHeaders(response.HeaderText());
      break;
    }
    case 1: {
      std::vector<ZRWebRequest::Field> cookies;
      ZRWebRequest::ParseCookies(text, &cookies);
      for (const auto& c : cookies)
        if (c.name.empty()) abort();
      break;
    }
    default: {
      auto page = ZRWebTemplate::Parse(text, nullptr);
      if (!page) break;
      ZRWebResponseBuffer response;
      CountingRenderer renderer;
      page->Render(&renderer, &response);
      if (response.Body().size() > text.size()) abort();
      break;
    }
  }
  return 0;
}
