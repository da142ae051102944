// The order in which outbound mail tries a domain's exchangers: by
// preference with the simple exchange sort the suite has always used, so
// entries of equal preference keep their answer order except where a swap
// with another entry moves them (b 10, a 20, c 10 gives b, c, a; x 20,
// y 20, a 10 gives a, y, x). Pure; used by ZRGetSmtpServer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ZRMxEntry {
  uint16_t preference;
  std::string name;
};

inline void ZROrderMailExchangers(std::vector<ZRMxEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i)
    for (size_t j = i + 1; j < entries.size(); ++j)
      if (entries[i].preference > entries[j].preference) std::swap(entries[i], entries[j]);
}
