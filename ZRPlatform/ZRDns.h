// DNS queries by record type against the system's or chosen servers, over
// glibc's resolver with a private resolver state per thread.
//
// - DnsQuery sends one query (class IN) and parses the answer section.
//   With no servers it uses the system's configured ones (resolv.conf, or
//   the servers set with SetSystemDnsServers); otherwise only those given.
//   Nothing is cached. False when the query failed (no such name, no
//   answer, time-out); the thread's last socket error then holds the
//   name-server code (kWsaHostNotFound ..., ZRSocketError.h).
// - ParseDnsAnswer reads the answer records of a DNS message; it checks
//   every length and pointer (the message comes from the network) and
//   gives up on a malformed record, keeping what it read before it.
// - Records: A gives the dotted address; NS, CNAME, MB and PTR the name
//   they carry; MX the exchanger's name and its preference. Other types
//   are listed with an empty text.
//
// Seams: SetSystemDnsServers replaces the system's servers for this
// process and SetDnsPort the port of servers named by the caller (both for
// tests that run their own DNS server on a loopback port). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeNS = 2;
inline constexpr uint16_t kDnsTypeCNAME = 5;
inline constexpr uint16_t kDnsTypeMB = 7;
inline constexpr uint16_t kDnsTypePTR = 12;
inline constexpr uint16_t kDnsTypeMX = 15;

struct DnsServer {
  uint32_t address;  // network order
  uint16_t port;     // host order
};

struct DnsRecord {
  uint16_t type;
  uint16_t preference;  // MX only
  std::string text;
  uint32_t ttl = 0;     // seconds the answer may be kept
};

// timeoutMs above 0: the query gets that long for each server (in whole
// seconds, one try), instead of the resolver's own time-outs and tries.
ZR_EXPORT bool DnsQuery(const std::string& name, uint16_t type,
                        const std::vector<DnsServer>& servers, std::vector<DnsRecord>* answers,
                        int timeoutMs = 0);

ZR_EXPORT bool ParseDnsAnswer(const unsigned char* message, size_t length,
                              std::vector<DnsRecord>* answers);

// Replaces the system's configured servers (an empty list restores them).
ZR_EXPORT void SetSystemDnsServers(const std::vector<DnsServer>& servers);
// The port of servers that callers name by host (53 unless set).
ZR_EXPORT void SetDnsPort(uint16_t port);
ZR_EXPORT uint16_t DnsPort();

}  // namespace zr::sys
