// What the exports of libZRLibDyn.so share inside the library (nothing
// here leaves it): the export conventions, the start-up, the reloading of
// tables whose files changed, and the bounds of service waits.
//
// Thread-safe unless said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZRHttpWebMailPaths.h"

class ZRGenericHandler;
class ZRGenericHandlerContext;
class ZRWebResponse;

// The trace record every export writes on entry.
void ZRLibDynEnter(const char* name);
// One line of the daily log (the library's own, "DLL: ..." lines).
void ZRLibDynLog(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when (buffer, capacity) can take a text result.
inline bool ZRLibDynOutputOk(const char* buffer, int capacity) { return buffer && capacity >= 1; }
// Zeroes the whole buffer, copies at most keep characters of text (keep is
// cut to capacity - 1) and returns the count copied. The caller checked the
// buffer with ZRLibDynOutputOk.
int ZRLibDynPutText(char* buffer, int capacity, std::string_view text, int keep);

// The start-up (settings, counter file, tables), run once. Every call
// to the data server then waits at most a service's bound.
void ZRLibDynStartUp();
// DataServerUnanswered without its trace record.
uint64_t ZRLibDynDataServerUnanswered();

// --- tables another program changed -----------------------------------------------------
// The table's file version, taken now as the version its rows stand for.
void ZRLibDynRememberFile(ZRGenericHandler& table);
// True when the table's file changed since its rows were read or written
// here (a table never remembered counts as changed).
bool ZRLibDynFileChanged(ZRGenericHandler& table);
// Reloads the table when its file changed (the table's Reload: what lives
// only in memory, the session columns of the users table, stays); the
// caller holds the table's cross-process lock (context marked
// locked). True when it reloaded. Tables served by the data server are
// never stale: false.
bool ZRLibDynReloadIfChanged(ZRGenericHandler& table, ZRGenericHandlerContext* context);
// The same reload whether or not the file changed (the table editor's
// Load); false when the file could not be read.
bool ZRLibDynReload(ZRGenericHandler& table, ZRGenericHandlerContext* context);
// Load / forced save that also remember the file's version.
bool ZRLibDynLoad(ZRGenericHandler& table, ZRGenericHandlerContext* context);
bool ZRLibDynSaveNow(ZRGenericHandler& table, ZRGenericHandlerContext* context);

// --- service waits (tests shorten them) ----------------------------------------------------
struct ZRLibDynServiceWait {
  int64_t boundMs = 120000;  // a pending state that lasts longer is a failure
  int64_t pollMs = 1000;
};
ZRLibDynServiceWait& ZRLibDynServiceWaits();

// --- the user's mailbox -------------------------------------------------------------------
// The mailbox of a web user: the POP3 users row of the name (ignoring
// case) gives its Mailbox (the user name when that cell is empty) and RO;
// without a row, the user text itself. The name must be one safe store
// component (ZRMailStore::IsSafeName); folder: <Mail Directory>/<name>,
// resolved without case, made when create is true.
struct ZRLibDynMailbox {
  std::string name;
  std::string folder;
  std::string storedUser;  // the row's Username, "" without a row
  bool hasRow = false;
  bool readOnly = false;
};
bool ZRLibDynMailboxOf(const char* user, bool create, ZRLibDynMailbox* out);
// "<folder>/<message>" of the request texts ("\" read as "/"), checked as a
// message file below the mailbox (ZRHttpWebMailPaths::Message); false for
// a name with ".." or ":", or one that does not stand there.
bool ZRLibDynMessagePath(const ZRLibDynMailbox& mailbox, const char* folder, const char* message,
                         std::string* path, std::string* relative = nullptr);

// A response as the sink the shared web mail writers take.
ZRHttpWebMailSink ZRLibDynSink(ZRWebResponse* response);
