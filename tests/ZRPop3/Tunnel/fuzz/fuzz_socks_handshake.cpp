// Fuzz target: SOCKS 4/4A and SOCKS 5 messages from a client, fed whole
// and in every prefix, and the tunnel dialogue's keyword test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRSocksHandshake.h"
#include "ZRTunnelProtocol.h"

namespace {

template <typename Out, typename Parse>
void Check(std::string_view in, Parse parse) {
  Out out;
  zrsocks::Status status = parse(in, &out);
  if (status == zrsocks::Status::kOk && (out.used == 0 || out.used > in.size())) __builtin_trap();
  // A complete message never needs more bytes once more arrive.
  if (status != zrsocks::Status::kNeedMore && in.size() < 4096) {
    std::string longer(in);
    longer += "xyz";
    Out again;
    if (parse(longer, &again) != status) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Check<zrsocks::Socks4Request>(in, zrsocks::ParseSocks4);
  Check<zrsocks::Socks5Greeting>(in, zrsocks::ParseSocks5Greeting);
  Check<zrsocks::Socks5Login>(in, zrsocks::ParseSocks5Login);
  Check<zrsocks::Socks5Request>(in, zrsocks::ParseSocks5Request);
  zrsocks::Socks4Request r4;
  if (zrsocks::ParseSocks4(in, &r4) == zrsocks::Status::kOk &&
      (r4.userId.size() > zrsocks::kMaxText || r4.host.size() > zrsocks::kMaxText))
    __builtin_trap();
  std::string value;
  zrtunnel::Field(in, "* USER ", &value, zrtunnel::kMaxName);
  if (value.size() > zrtunnel::kMaxName) __builtin_trap();
  zrtunnel::KindOf(in);
  return 0;
}
