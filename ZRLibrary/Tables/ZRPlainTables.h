// The configuration tables that only declare their columns: the engine's
// operations are all their callers use. Each class is one table of the
// registry (its kRegistryRow), built from its declaration in the catalogue;
// the header-text and banned-hosts tables share a column set under their
// own names.
//
// One object of each class per program, built on first use
// (ZRTableRegistry). Thread-safety and failures are the engine's
// (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

#define ZR_PLAIN_TABLE(Class, Definition, row)                        \
  class Class : public ZRAbstractHandler {                            \
   public:                                                            \
    static constexpr int32_t kRegistryRow = row;                      \
    Class() : ZRAbstractHandler(Definition) {}                        \
    ~Class() override = default;                                      \
  };

ZR_PLAIN_TABLE(ZRServiceAddressPort, kZRTableServiceAddressPort, 0)
ZR_PLAIN_TABLE(ZRHostsAllowed, kZRTableHostsAllowed, 1)
ZR_PLAIN_TABLE(ZRCountryInfo, kZRTableCountryInfo, 3)
ZR_PLAIN_TABLE(ZRHostsDenied, kZRTableHostsDenied, 4)
ZR_PLAIN_TABLE(ZRDomainsNames, kZRTableDomainsNames, 9)
ZR_PLAIN_TABLE(ZRDynDnsInfos, kZRTableDynDnsInfos, 10)
ZR_PLAIN_TABLE(ZRFilter, kZRTableFilter, 19)
ZR_PLAIN_TABLE(ZRInternicServers, kZRTableInternicServers, 21)
ZR_PLAIN_TABLE(ZRLocalUsersSmtp, kZRTableLocalUsersSmtp, 23)
ZR_PLAIN_TABLE(ZRLocalUserMailbox, kZRTableLocalUserMailbox, 24)
ZR_PLAIN_TABLE(ZRNewsFeed, kZRTableNewsFeed, 25)
ZR_PLAIN_TABLE(ZRNewsGroups, kZRTableNewsGroups, 26)
ZR_PLAIN_TABLE(ZRNicServers, kZRTableNicServers, 27)
ZR_PLAIN_TABLE(ZROtherServices, kZRTableOtherServices, 28)
ZR_PLAIN_TABLE(ZRLocalUsersRetr, kZRTableLocalUsersRetr, 29)
ZR_PLAIN_TABLE(ZRSmtpForward, kZRTableSmtpForward, 31)
ZR_PLAIN_TABLE(ZRSpammersAddress, kZRTableSpammersAddress, 33)
ZR_PLAIN_TABLE(ZRSSLInfos, kZRTableSSLInfos, 34)
ZR_PLAIN_TABLE(ZRTunnel, kZRTableTunnel, 35)

#undef ZR_PLAIN_TABLE

// Header lines the outbound mailer adds: "Header Text Before" ahead of the
// message, "Header Text After" at the end of its header.
class ZRHeaderText : public ZRAbstractHandler {
 public:
  explicit ZRHeaderText(const char* name = "Header Text") : ZRAbstractHandler(kZRTableHeaderText, name) {}
  ~ZRHeaderText() override = default;
};

class ZRHeaderTextAfter : public ZRHeaderText {
 public:
  static constexpr int32_t kRegistryRow = 12;
  ZRHeaderTextAfter() : ZRHeaderText("Header Text After") {}
};

class ZRHeaderTextBefore : public ZRHeaderText {
 public:
  static constexpr int32_t kRegistryRow = 13;
  ZRHeaderTextBefore() : ZRHeaderText("Header Text Before") {}
};

// The abuse counters per client address: "Host Banned Pop3" for the
// mail-access program, "Host Banned Smtp" for the SMTP program.
class ZRHostBanned : public ZRAbstractHandler {
 public:
  explicit ZRHostBanned(const char* name = "Host Banned") : ZRAbstractHandler(kZRTableHostBanned, name) {}
  ~ZRHostBanned() override = default;
};

class ZRHostBannedPop3 : public ZRHostBanned {
 public:
  static constexpr int32_t kRegistryRow = 17;
  ZRHostBannedPop3() : ZRHostBanned("Host Banned Pop3") {}
};

class ZRHostBannedSmtp : public ZRHostBanned {
 public:
  static constexpr int32_t kRegistryRow = 18;
  ZRHostBannedSmtp() : ZRHostBanned("Host Banned Smtp") {}
};
