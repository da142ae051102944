// ZRNetTables: what the network classes look up in the configuration
// tables, behind one narrow interface.
//
// The sockets resolve host names through the host-information cache, the
// TLS sessions record the servers' certificates ("SSL Infos"), the
// connection checks read the IP-range actions, the allowed and denied
// hosts, the banned-hosts abuse counter and the DNS block lists, and the
// listeners reload the tables other programs changed. Each of these is one
// operation here, so the checks' logic (ZRSocket) stays apart from where
// the rows live, and tests put rows of their own behind it.
//
// The operations of this class are the program's configuration tables
// (ZRTableRegistry), and its instance is the one in force until a program
// or a test sets another (ZRSetNetTables):
//   GetHostByName        ZRHostInformation on the program's own cache table;
//   RecordCertificate    "SSL Infos": a row per serial, saved at once;
//   RangeActions         ZRInternicRanges::CheckAddress (public addresses
//                        in a valid range only);
//   IsAllowedHost/...    "Host Allowed" / "Host Denied", each row a pattern
//                        that must match the whole address;
//   FindBanned/...       the program's banned-hosts table (the identity's
//                        bannedHostsTable; none: nothing found or kept);
//   CheckDnsBL           ZRDnsBL::CheckAddress;
//   ReloadChangedTables  ReLoadIfChanged of every built table whose
//                        registry reload kind is the kind asked or 9.
// The tables the operations change ("SSL Infos", banned hosts) are read
// from their files before their first change in a program that has not
// loaded them, so a save never replaces rows it never read; the tables
// only read are loaded by the program at start.
//
// Ownership: the caller of ZRSetNetTables keeps the object alive while it
// is set. Thread-safety: every operation is called by many listener and
// session threads at once; implementations lock what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

class ZRNetTables {
 public:
  // One row of the banned-hosts table.
  struct BannedRow {
    int32_t abuses = 0;
    int64_t startDate = 0;
    int64_t lastDate = 0;
  };
  // Changes a banned-hosts row in place (row holds zeros when exists is
  // false); returns true to store the row.
  using BannedChange = std::function<bool(BannedRow& row, bool exists)>;

  virtual ~ZRNetTables() = default;

  // The IPv4 address of a host name or dotted text (network order).
  virtual bool GetHostByName(const char* host, in_addr* address);
  // Adds a row for the serial unless one exists, and saves the table.
  virtual void RecordCertificate(const char* serial, const char* subject, const char* issuer);
  // The action letters of the IP range holding the address ("" when none).
  virtual std::string RangeActions(const char* address);
  virtual bool IsAllowedHost(const char* address);
  virtual bool IsDeniedHost(const char* address);
  virtual bool FindBanned(const char* address, BannedRow* row);
  // Runs change on the address's row as one update: concurrent updates in
  // the process never lose one.
  virtual void UpdateBanned(const char* address, const BannedChange& change);
  // True when a DNS block list lists the address; report names the list.
  virtual bool CheckDnsBL(const char* address, char* report, size_t reportSize);
  // Reloads every changed table whose reload kind is kind or 9 (both).
  virtual void ReloadChangedTables(int kind);
};

ZRNetTables& ZRGetNetTables();
// null puts back the program's configuration tables.
void ZRSetNetTables(ZRNetTables* tables);
