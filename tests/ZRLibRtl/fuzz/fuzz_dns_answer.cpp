// libFuzzer target for the reader of DNS answers (the bytes come from the
// network): any message must give records or false, never a crash or a
// read outside the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZRDns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the given size, so reading past it is caught.
  std::vector<unsigned char> message(data, data + size);
  std::vector<zr::sys::DnsRecord> records;
  zr::sys::ParseDnsAnswer(message.data(), message.size(), &records);
  return 0;
}
