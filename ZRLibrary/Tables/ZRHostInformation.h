// ZRHostInformation: the host-name cache: one row per resolved host name
// with its IPv4 address and the time until which it may be used without
// asking DNS. Three tables share its columns (kZRTableHostInformation)
// under their own names: "Host Information Mail", "Host Information Pop3"
// and "Host Information Smtp"; the program identity names the one a
// program uses.
//
// One object of each derived class per program (ZRTableRegistry rows 14,
// 15 and 16), built on first use. Thread-safety and failures are the
// engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRHostInformation : public ZRAbstractHandler {
 public:
  explicit ZRHostInformation(const char* name = "Host Information")
      : ZRAbstractHandler(kZRTableHostInformation, name) {}
  ~ZRHostInformation() override = default;
};

class ZRHostInformationMail : public ZRHostInformation {
 public:
  static constexpr int32_t kRegistryRow = 14;
  ZRHostInformationMail() : ZRHostInformation("Host Information Mail") {}
};

class ZRHostInformationPop3 : public ZRHostInformation {
 public:
  static constexpr int32_t kRegistryRow = 15;
  ZRHostInformationPop3() : ZRHostInformation("Host Information Pop3") {}
};

class ZRHostInformationSmtp : public ZRHostInformation {
 public:
  static constexpr int32_t kRegistryRow = 16;
  ZRHostInformationSmtp() : ZRHostInformation("Host Information Smtp") {}
};
