// ZRHostInformation: the host-name cache: one row per resolved host name
// with its IPv4 address and the time until which it may be used without
// asking DNS. Three tables share its columns (kZRTableHostInformation)
// under their own names: "Host Information Mail", "Host Information Pop3"
// and "Host Information Smtp"; the program identity names the one a
// program uses.
//
// GetHostByName resolves a host name to its IPv4 address through the
// tables' resolver (ZRTableResolver), using this table as a cache when the
// SMTP setting "Enable Host Caching" is on (rows valid for "Host
// Information Validity" seconds, 7200 by default). A row is found by its
// host name ignoring case, also with caching off: when DNS fails, a row's
// address, even an expired one, stands in ("Failover"). The cross-process
// table lock (under "Use Automatic Lock", 60 s, going on without it when
// it times out) is held around the table accesses, never during the DNS
// query; after the query the row is found again by its key. Log lines
// "HST: ...".
//
// One object of each derived class per program (ZRTableRegistry rows 14,
// 15 and 16), built on first use. Thread-safe (many sessions resolve at
// once). Failures: false, the caller's buffer untouched unless it was
// given an address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRHostInformation : public ZRAbstractHandler {
 public:
  static constexpr int32_t kColumnName = 0;
  static constexpr int32_t kColumnIPv4 = 1;
  static constexpr int32_t kColumnIPv6 = 2;
  static constexpr int32_t kColumnDate = 3;

  explicit ZRHostInformation(const char* name = "Host Information")
      : ZRAbstractHandler(kZRTableHostInformation, name) {}
  ~ZRHostInformation() override = default;

  // The IPv4 address of host (a name or dotted text) as 4 bytes in network
  // order into address, whose capacity is *length bytes; *length becomes 4.
  // A capacity under 4, an empty host or a null buffer give false with
  // nothing written. update asks that the host's row be written (caching on).
  bool GetHostByName(ZRGenericHandlerContext* context, const char* host, void* address, int32_t* length,
                     bool update);
  // The same on the program's own host-information table (the program
  // identity's hostInformationTable), update on.
  static bool GetHostByName(const char* host, void* address, int32_t* length);
  // The same as dotted text (capacity at least INET_ADDRSTRLEN, 16); false
  // when the name does not resolve (or resolves to 0.0.0.0).
  static bool GetDottedAddress(const char* host, char* address, size_t capacity);
  // The program's own host-information table.
  static ZRHostInformation& ForProgram();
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
