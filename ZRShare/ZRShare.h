// libZRShare.so: activity counters and peer-address tables that every
// process of the installation sees at once.
//
// 64 counters (by ZRShareCounterId; the resource counters are a family base
// 16, 32 or 48 plus a ZRShareKind) each keep four values: current (live
// count), total (increments since the section was zeroed), maximum (highest
// current seen) and vision (things alive at some moment since the last
// ZRShareGetVision). 16 address tables of 8192 slots of 32 bytes hold the
// peers of live sessions (table = protocol id).
//
// The section is attached on the first call of any function; it lives while
// any process is attached and is found zeroed by the first process to
// attach after all others left. When it cannot be attached (no rights on
// the run folder) the functions work on a private block of the same layout
// and one line goes to stderr. A section file that another process cuts
// short, replaces or turns into something else never ends this one: the
// block becomes a private copy at the same address (addresses handed out
// stay valid) and the event log names the section (ZRSharedMapGuard.h).
//
// Thread- and process-safe without locks: every single update is one atomic
// operation; the four values of a counter are updated one after the other,
// so readers may see them momentarily out of step (they are statistics).
// Ids outside 0-63, tables outside 0-15 and slots outside 0-8191 are ignored
// (getters give 0, null or "OOB"). Nothing here fails otherwise.
#pragma once

#include <cstdint>

#include "ZRExport.h"

// Counter ids of the protocols and mail jobs (also the address-table numbers).
enum ZRShareCounterId : int32_t {
  ZR_SHARE_POP3 = 0,
  ZR_SHARE_IMAP = 1,
  ZR_SHARE_NEWS = 2,
  ZR_SHARE_HTTP = 3,
  ZR_SHARE_TUNL = 4,
  ZR_SHARE_SMTP = 5,
  ZR_SHARE_LDAP = 6,
  ZR_SHARE_RETR_TRIED = 8,
  ZR_SHARE_RETR_DONE = 9,
  ZR_SHARE_MAIL_TRIED = 10,
  ZR_SHARE_MAIL_DONE = 11,
  ZR_SHARE_DUMMY = 15,
};

// Counter families of the resource counters: id = family + kind.
inline constexpr int32_t ZR_SHARE_FAMILY_SMTP = 16;
inline constexpr int32_t ZR_SHARE_FAMILY_POP3 = 32;
inline constexpr int32_t ZR_SHARE_FAMILY_GUI = 48;

// Resource kinds counted by the classes of the suite.
enum ZRShareKind : int32_t {
  ZR_SHARE_KIND_BASTHREAD = 0,
  ZR_SHARE_KIND_MUTEX = 1,
  ZR_SHARE_KIND_EVENT = 2,
  ZR_SHARE_KIND_SEMA = 3,
  ZR_SHARE_KIND_FILE = 4,
  ZR_SHARE_KIND_THREAD = 5,
  ZR_SHARE_KIND_ACCEPT = 6,
  ZR_SHARE_KIND_SOCKET = 7,
  ZR_SHARE_KIND_MANAGER = 8,
  ZR_SHARE_KIND_MANAGED = 9,
  ZR_SHARE_KIND_DIRECT = 10,
  ZR_SHARE_KIND_SECTION = 11,
  ZR_SHARE_KIND_CONNECT = 12,
};

inline constexpr int32_t ZR_SHARE_COUNTERS = 64;
inline constexpr int32_t ZR_SHARE_TABLES = 16;
inline constexpr int32_t ZR_SHARE_SLOTS = 8192;
inline constexpr int32_t ZR_SHARE_ITEM_SIZE = 32;

extern "C" {

// --- counters ------------------------------------------------------------------
// current +1, total +1, vision +1, then maximum raised to current.
ZR_EXPORT void ZRShareIncrement(int32_t id);
// current -1.
ZR_EXPORT void ZRShareDecrement(int32_t id);
ZR_EXPORT int32_t ZRShareGetCounter(int32_t id);
ZR_EXPORT int32_t ZRShareGetTotal(int32_t id);
ZR_EXPORT int32_t ZRShareGetMaximum(int32_t id);
// Addresses inside the section (valid in the calling process), for readers
// that watch the values live; null for an id out of range.
ZR_EXPORT int32_t* ZRShareGetCounterAddress(int32_t id);
ZR_EXPORT int32_t* ZRShareGetTotalAddress(int32_t id);
ZR_EXPORT int32_t* ZRShareGetMaximumAddress(int32_t id);
// Returns vision and then sets vision to current.
ZR_EXPORT int32_t ZRShareGetVision(int32_t id);
ZR_EXPORT void ZRShareSetVision(int32_t id, int32_t value);
ZR_EXPORT void ZRShareSetCounter(int32_t id, int32_t value);
ZR_EXPORT void ZRShareResetVision(int32_t id);
ZR_EXPORT void ZRShareResetCounter(int32_t id);
// "SHARE_<SMTP|POP3|GUI>_<KIND>_TABLE" for a resource id, else the protocol label.
ZR_EXPORT const char* ZRShareGetLabel(int32_t id);
// "SHARE_POP3_TABLE" ... for a protocol id, "NOT KNOWN" for any other value.
ZR_EXPORT const char* ZRShareGetProtocol(int32_t id);

// --- address tables ------------------------------------------------------------
// Stores the text (at most 31 characters) in the lowest free slot and
// returns the slot; -1 when the table is out of range, full, or the text
// is empty (an empty slot counts as free). Two callers never get one slot.
ZR_EXPORT int32_t ZRShareSetIp(int32_t table, const char* text);
// The slot's text; "OOB" for a table or slot out of range.
ZR_EXPORT const char* ZRShareGetIp(int32_t table, int32_t slot);
// Frees the slot (zeroes its 32 bytes); out of range: nothing.
ZR_EXPORT void ZRShareResetIp(int32_t table, int32_t slot);
// One more than the highest slot ever used in the table; readers walk
// 0 .. count-1 and skip empty slots.
ZR_EXPORT int32_t ZRShareGetIpsCount(int32_t table);
// 32, the size of one slot.
ZR_EXPORT int32_t ZRShareGetItemSize();

// --- whole section -------------------------------------------------------------
// The 64-byte signature text.
ZR_EXPORT const char* ZRShareGetSignature();
// Zeroes the address tables, their counts and all counters; the signature
// and the initialised flag stay.
ZR_EXPORT void ZRShareZeroes();
// Zeroes the section once: the first call after the section was created.
ZR_EXPORT void ZRShareInitialize();

}  // extern "C"
