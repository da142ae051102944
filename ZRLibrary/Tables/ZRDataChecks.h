// ZRDataChecks: the operations of particular tables that the data server
// runs for the last slots of IZRDataHandler (keyword checks, distribution
// lists, DNS block lists, mailbox-user logins and digests, the SMTP-server
// cache, the address ranges), and ZRDataDispatcher: the dispatching rules
// it runs for the two DRDispatch slots.
//
// They are seams: the dispatch core (CZRDataHandler) reaches those tables'
// operations through an object installed here, and answers E_NOTIMPL for a
// slot while none is installed. The rows they fill are the core's row
// objects, sized for their table.
//
// Implementations are called from any worker thread, concurrently;
// installed once at start, before calls arrive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRGenericItem.h"

class ZRDataChecks {
 public:
  virtual ~ZRDataChecks() = default;

  enum class Keyword { Denied, DeniedSmart, DeniedStart, Friend, FriendStart };
  // True when a row matched; *row its index (0 when none).
  virtual bool KeywordCheck(Keyword kind, const char* text, int32_t* row) = 0;
  // The index of the first (next after last) row of the list, or -1.
  virtual int32_t DistListFind(const char* name, bool hostLocal) = 0;
  virtual int32_t DistListNext(const char* name, bool hostLocal, int32_t last) = 0;
  // True when listed; the report names the listing server.
  virtual bool DnsBlockCheck(const char* address, char* report, size_t capacity) = 0;
  virtual bool DnsBlockCheckIP(uint32_t networkOrderAddress, char* report, size_t capacity) = 0;
  virtual bool CheckUserAndPassword(const char* user, const char* password) = 0;
  virtual bool CheckUserCRAMMD5(const char* user, const char* challenge, const char* digest) = 0;
  virtual bool CheckUserMD5(const char* user, const char* stamp, const char* digest) = 0;
  // The texts are the caller's writable copies; the response goes into the buffer.
  virtual bool CheckUserDigestMD5(char* serverText, char* clientText, char* response, size_t capacity) = 0;
  virtual bool CalcUserCRAMMD5(const char* user, const char* password, const char* challenge, char* digest,
                               size_t capacity) = 0;
  // The SMTP-server cache's row for the domain (added when missing).
  virtual bool SearchOrAdd(const char* domain, const char* router, ZRGenericItem* row) = 0;
  // The table of the address ranges: the row object SearchOrAdd, RangeCheckAddress and RangeFind fill.
  virtual bool RangeCheckAction(const char* address, char action) = 0;
  virtual bool RangeGetAction(const char* address, char* action, size_t capacity) = 0;
  virtual bool RangeCheckAddress(const char* address, ZRGenericItem* row) = 0;
  virtual bool RangeFind(const char* address, ZRGenericItem* row) = 0;
};

class ZRDataDispatcher {
 public:
  virtual ~ZRDataDispatcher() = default;
  virtual void DispatchOneMessage(const char* file, const char* root, const char* user, const char* mailbox,
                                  const char* phase, bool inbox) = 0;
  virtual void DispatchRcptMessage(const char* root, const char* file, const char* address,
                                   const char* mailbox) = 0;
};
