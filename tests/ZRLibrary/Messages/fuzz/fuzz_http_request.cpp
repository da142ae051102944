// libFuzzer target for the web server's request reader: the input is fed
// line by line in pieces of at most kLineBuffer - 1 bytes (as the socket
// reader hands them out), then the announced body when it is within 64 KiB;
// the target is split and path-checked, and a checked page must never hold
// a ".." component, a control character or a leading "/"; the log masks
// leave no password and no cookie value. A crash, a hang or a page or log
// that breaks those rules is a finding.
//
// Run from the top folder: scripts/fuzz 60 fuzz_http_request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <strings.h>

#include "ZRHttpRequest.h"

namespace {

void CheckClean(const std::string& path) {
  if (!path.empty() && path[0] == '/') abort();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + pos, end - pos);
    if (part == "..") abort();
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') abort();
    pos = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ZRHttpRequest request;
  size_t pos = 0;
  ZRHttpRequest::State state = request.GetState();
  while (pos < input.size() &&
         (state == ZRHttpRequest::State::kRequestLine || state == ZRHttpRequest::State::kHeaders)) {
    size_t end = input.find('\n', pos);
    size_t next = end == std::string_view::npos ? input.size() : end + 1;
    bool complete = end != std::string_view::npos;
    if (next - pos > ZRHttpRequest::kLineBuffer - 1) {
      next = pos + ZRHttpRequest::kLineBuffer - 1;
      complete = false;
    }
    state = request.AddLine(input.substr(pos, next - pos), complete);
    pos = next;
  }
  if (state == ZRHttpRequest::State::kBody && request.Chunked()) {
    // Chunk-size lines as the session reads them: each names the bytes
    // that follow it, up to a last chunk of 0.
    std::string body;
    uint64_t chunk = 1;
    while (pos < input.size() && chunk > 0 && body.size() <= ZRHttpRequest::kBodyLimit) {
      size_t end = input.find('\n', pos);
      size_t next = end == std::string_view::npos ? input.size() : end + 1;
      if (!ZRHttpRequest::ChunkSize(input.substr(pos, next - pos), &chunk)) break;
      pos = next;
      size_t take = size_t(std::min<uint64_t>(chunk, input.size() - pos));
      body.append(input.substr(pos, take));
      pos += take;
    }
    request.AddBody(body);
  } else if (state == ZRHttpRequest::State::kBody && request.BodyLength() <= ZRHttpRequest::kBodyLimit) {
    request.AddBody(input.substr(pos, request.BodyLength()));
  }
  // No password value survives the log mask.
  std::string masked = ZRHttpMaskPasswords(input);
  for (size_t at = masked.find("PASSWORD="); at != std::string::npos; at = masked.find("PASSWORD=", at + 1)) {
    char next = at + 9 < masked.size() ? masked[at + 9] : '&';
    if (next != '*' && next != '&' && next != '?' && next != '#' && next != ' ' && next != '\r' && next != '\n') abort();
  }
  // No cookie value survives the header mask.
  std::string shown = ZRHttpMaskCredentials(input);
  for (size_t line = 0; line < shown.size();) {
    size_t end = std::min(shown.find('\n', line), shown.size());
    std::string_view text = std::string_view(shown).substr(line, end - line);
    if (text.size() >= 7 && strncasecmp(text.data(), "Cookie:", 7) == 0) {
      for (size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1)) {
        char next = at + 1 < text.size() ? text[at + 1] : ';';
        if (next != '*' && next != ';' && next != '\r') abort();
        at = std::min(text.find(';', at), text.size() - 1);
      }
    }
    line = end + 1;
  }
  ZRHttpTarget target;
  if (ZRHttpSplitTarget(request.Target(), &target)) {
    CheckClean(target.page);
    CheckClean(target.extra1);
  }
  request.Form("QVUSERNAME");
  request.Cookie("QVSESSION");
  return 0;
}
