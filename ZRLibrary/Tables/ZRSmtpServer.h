// ZRSmtpServer: the configuration table "Smtp Servers": the cache of each
// domain's mail exchangers. Its columns are declared in the catalogue
// (kZRTableSmtpServer): the domain, its exchangers joined by ';' in
// preference order, how often the cached list was used, and the time until
// which it is valid.
//
// SearchOrAdd gives a domain's row: from the cache while it is valid
// (counting the use), else after a fresh lookup through the tables'
// resolver with the SMTP settings "Dns Server 1" and "Dns Server 2" (row
// refreshed: Count 0, Time now + "Smtp Server Validity"; a new domain gets
// a row). A lookup that finds nothing leaves the cache as it was and adds
// no row. Under "Use Automatic Lock" the cross-process table lock is held
// around the table accesses (60 s; a lock that cannot be had gives false),
// never during the DNS lookup; after it the row is found again by its key.
// With "Cache Smtp Servers" on, a changed cache is saved every eleventh
// call (SaveIfModified).
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check.
//
// One object per program (ZRTableRegistry, row 32), built on first use.
// Thread-safe: the mailer's threads look up different domains at once.
// Failures: false (no servers for the caller).
#pragma once

#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRSmtpServer : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 32;
  static constexpr int32_t kColumnDomain = 0;
  static constexpr int32_t kColumnServers = 1;
  static constexpr int32_t kColumnCount = 2;
  static constexpr int32_t kColumnTime = 3;

  ZRSmtpServer() : ZRAbstractHandler(kZRTableSmtpServer) {}
  ~ZRSmtpServer() override = default;

  // The domain's row copied into row; excludedName goes to the lookup
  // (this server's own name, never an exchanger of its own).
  bool SearchOrAdd(ZRGenericHandlerContext* context, const char* domain, const char* excludedName,
                   ZRGenericItem* row);
};
