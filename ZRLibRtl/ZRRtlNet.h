// Run-time library: sockets, host names, IPv4 addresses (and the kinds of
// IPv6 addresses) and DNS.
//
// - Send and receive wrappers over BSD sockets. Sends never raise SIGPIPE
//   and complete a partial count; a failed send is tried once more after
//   500 ms (ZRSend, ZRSendWSizeT). Failures give -1 and leave the socket
//   code (ZRSocketError.h) as the thread's last socket error.
// - Host names: the local name, reverse and forward lookups (IPv4), the
//   challenge texts of the mail protocols. Lookups leave the resolver's
//   result as the thread's last socket error and report failure only by
//   their result (false, 0 or an empty target).
// - Addresses: an address value is an IPv4 address in host order with the
//   first octet in the most significant byte (192.168.1.2 is 0xC0A80102);
//   ZRGetIPNumber and the socket records use network order. Whether an
//   address is the machine, a private network's or a public one is one
//   classification (ZRAddressKind4/6, ZRAddressKindOf) that every check
//   of an address asks.
// - DNS: records of type A, NS, CNAME, MB, PTR and MX by name, from the
//   system's servers or one chosen server; the ordered mail exchangers of a
//   domain; the public address and name of a host through its domain's own
//   name server. Lists are joined by ';'.
//
// Text results follow the conventions of ZRRtlText.h (zero-filled target,
// at most capacity-1 characters). Every function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include "ZRExport.h"

extern "C" {

// --- sockets ----------------------------------------------------------------------
// Bytes sent; a length below 1 gives 0 and sends nothing.
ZR_EXPORT int ZRSend(int socket, const char* buffer, int length, int flags);
ZR_EXPORT int ZRSendWSizeT(int socket, const char* buffer, size_t length, int flags);
// The whole text with no retry; an empty text gives 0.
ZR_EXPORT int ZRSendText(int socket, const char* text);
// Bytes received (0 at the peer's end); a size below 1 gives -1.
ZR_EXPORT int ZRRecv(int socket, char* buffer, int size, int flags);
ZR_EXPORT int ZRRecvWSizeT(int socket, char* buffer, size_t size, int flags);

// --- host names and identifiers ---------------------------------------------------
// The local host name, or an empty target when it does not fit.
ZR_EXPORT char* ZRGetLocalHostname(char* target, size_t capacity);
// "<pid.tid.time@host>" in lower-case hexadecimal (APOP and CRAM-MD5 challenges).
ZR_EXPORT char* ZRGetTimeStampedString(char* target, size_t capacity);
// 12 base64 characters of 9 random bytes (nonces).
ZR_EXPORT char* ZRGetRandomString9Bytes(char* target, size_t capacity);
// Reverse lookup of a network-order address; true when a name was found.
ZR_EXPORT bool ZRGetHostName(const uint32_t* address, char* target, size_t capacity);
// Forward lookup (IPv4): the last address found (network order) and, when a
// name buffer is given, the canonical name; flag set asks for a passive
// address. True when an address was found.
ZR_EXPORT bool ZRGetHostByName4(const char* host, uint32_t* address, char* name,
                                size_t nameCapacity, int flag);
// ZRGetHostByName4 into the address of a socket record.
ZR_EXPORT bool ZRGetHostAddress4(const char* host, struct sockaddr_in* record, char* name,
                                 size_t nameCapacity, int flag);
// The network-order address of a name, 0 when it does not resolve.
ZR_EXPORT uint32_t ZRGetIPNumber(const char* host);
// Forward then reverse lookup: the full name of a host; false when either fails.
ZR_EXPORT bool ZRGetFullHostName(const char* host, char* target, size_t capacity);
ZR_EXPORT uint32_t ZRInetAddr(const char* text);
// The dotted text of an address (a buffer of the calling thread).
ZR_EXPORT const char* ZRInetNtoA(struct in_addr address);
ZR_EXPORT uint16_t ZRNtoHS(uint16_t value);
ZR_EXPORT uint16_t ZRHtoNS(uint16_t value);
ZR_EXPORT uint32_t ZRHtoNL(uint32_t value);
ZR_EXPORT uint32_t ZRNtoHL(uint32_t value);

// --- addresses ---------------------------------------------------------------------
// Reads up to four dotted decimal numbers into *value (a missing part is 0;
// numbers are not limited to 8 bits); returns the position after the last
// number read, null for an empty text.
ZR_EXPORT const char* ZRParseIP(const char* text, uint32_t* value);
// The last address of the range address/prefix into *value (host bits all
// 1); returns that value, the prefix when it is 32 or more, 1 when either
// text is empty.
ZR_EXPORT uint32_t ZRParseIPM(const char* address, uint32_t* value, const char* prefix);
// True when every character is a digit, '.', ':' or '%'.
ZR_EXPORT bool ZRIsIPNumeric(const char* host);
ZR_EXPORT char* ZRIPToString(uint32_t address, char* target, size_t capacity);
// "d.c.b.a": the order of reverse-lookup names.
ZR_EXPORT char* ZRIPReversedToString(uint32_t address, char* target, size_t capacity);
// Where an address leads: the one classification of addresses. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is of its IPv4 address's kind.
enum ZRAddressKind {
  ZR_ADDRESS_UNSPECIFIED,  // 0.0.0.0, ::
  ZR_ADDRESS_LOOPBACK,     // 127.0.0.0/8, ::1
  ZR_ADDRESS_BROADCAST,    // 255.255.255.255
  ZR_ADDRESS_PRIVATE,      // 10/8, 172.16/12, 192.168/16; unique local fc00::/7
  ZR_ADDRESS_LINK_LOCAL,   // 169.254/16; fe80::/10
  // Any other address no one on the internet reaches (RFC 6890's blocks
  // that are not "Globally Reachable"): this network 0/8, shared
  // 100.64/10, protocol assignments 192.0.0/24, documentation 192.0.2/24,
  // 198.51.100/24 and 203.0.113/24, benchmarking 198.18/15, reserved
  // 240/4, multicast 224/4; in IPv6 all outside global unicast (2000::/3:
  // NAT64, site-local, multicast, ...) and its special blocks (protocol
  // assignments 2001::/23, documentation 2001:db8::/32 and 3fff::/20, 6to4
  // 2002::/16); and an address of no known family.
  ZR_ADDRESS_SPECIAL,
  ZR_ADDRESS_GLOBAL,  // anyone on the internet may reach it
};
ZR_EXPORT enum ZRAddressKind ZRAddressKind4(uint32_t address);
// 16 bytes in network order (null: ZR_ADDRESS_SPECIAL).
ZR_EXPORT enum ZRAddressKind ZRAddressKind6(const unsigned char* address);
// Of a socket address: AF_INET or AF_INET6 (a sockaddr_storage may be given).
ZR_EXPORT enum ZRAddressKind ZRAddressKindOf(const struct sockaddr* address);
// Of an address written as text ("192.0.2.1", "::1"; a name or anything
// else is ZR_ADDRESS_SPECIAL: nothing is looked up).
ZR_EXPORT enum ZRAddressKind ZRAddressKindOfText(const char* address);

// The machine itself: unspecified, loopback or broadcast (0.0.0.0,
// 255.255.255.255 and 127.0.0.0/8).
ZR_EXPORT bool ZRCheckLocalhostU(uint32_t address);
// The above and private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16).
ZR_EXPORT bool ZRCheckPrivateNetworkU(uint32_t address);
ZR_EXPORT bool ZRCheckLocalhostS(const struct sockaddr_in* record);
ZR_EXPORT bool ZRCheckPrivateNetworkS(const struct sockaddr_in* record);
// The machine itself in IPv6: ::, ::1, and ::ffff:a.b.c.d where a.b.c.d is.
ZR_EXPORT bool ZRCheckLocalhost6(const struct in6_addr* address);
// The checks on a name's address; false when it does not resolve.
ZR_EXPORT bool ZRCheckLocalhostA(const char* host);
ZR_EXPORT bool ZRCheckPrivateNetworkA(const char* host);
// True when anyone on the internet may reach the address: of the kind
// ZR_ADDRESS_GLOBAL (RFC 6890, "Globally Reachable").
ZR_EXPORT bool ZRIsGlobalAddress4(uint32_t address);
// The same for IPv6 (16 bytes, network order).
ZR_EXPORT bool ZRIsGlobalAddress6(const unsigned char* address);

// --- DNS ---------------------------------------------------------------------------
// The first non-empty value of the type (0 means MX) for name; server (may
// be null) names the one DNS server to ask instead of the system's.
ZR_EXPORT char* ZRGetDnsInfo(const char* name, int type, const char* server, char* target,
                             size_t capacity);
// All values of the type in answer order, joined by ';'.
ZR_EXPORT char* ZRGetDnsInfoList(const char* name, int type, const char* server, char* target,
                                 size_t capacity);
// The domain's mail exchangers by preference, joined by ';'; when the MX
// query succeeded with none (or the list is just the excluded name) the
// domain's own address. Empty for a null MX ("0 ."), a domain that does
// not exist and a failed or timed-out query.
// dns1 and dns2 (may be null or empty) name the DNS servers to ask.
ZR_EXPORT char* ZRGetSmtpServer(const char* domain, const char* excluded, char* target,
                                size_t capacity, const char* dns1, const char* dns2);
// Why ZRGetSmtpServer found no server for a domain, as the name servers
// answer now: the domain does not exist (NXDOMAIN), or it has neither MX
// nor address records: each a permanent answer; or the questions failed
// or timed out, the domain has a null MX (RFC 7505; kept as "no server
// for now"), or it has servers after all: try again later.
enum ZRMailServerStatus {
  ZR_MAIL_SERVERS_TEMPORARY = 0,
  ZR_MAIL_SERVERS_NO_DOMAIN = 1,
  ZR_MAIL_SERVERS_NO_RECORDS = 2,
};
ZR_EXPORT int ZRMailServerStatus(const char* domain, const char* dns1, const char* dns2);

// The host's address as its domain's own name server gives it.
ZR_EXPORT bool ZRGetExternalAddr(const char* host, char* target, size_t capacity);
// The host's public name (or its public address when the name does not
// resolve back).
ZR_EXPORT bool ZRGetExternalName(const char* host, char* target, size_t capacity);

}  // extern "C"
