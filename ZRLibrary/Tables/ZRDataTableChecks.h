// ZRDataTableChecks: the data server's table checks and dispatching rules:
// the ZRDataChecks and ZRDataDispatcher that OvaData installs in the
// dispatch core (CZRDataHandler::SetChecks / SetDispatcher). Each member
// calls the one process-wide table object of the registry and its own
// operation, the same code a program runs when it keeps its tables itself,
// with a fresh context; nothing is copied or reinterpreted here.
//
// The DIGEST-MD5 slot carries no authenticated name back (the interface
// has no place for it); the response text and the verdict cross.
//
// Stateless; thread-safe as the table operations are (Instance is built
// once and never destroyed: workers may call it up to the process's end).
#pragma once

#include "ZRDataChecks.h"

class ZRDataTableChecks final : public ZRDataChecks {
 public:
  static ZRDataTableChecks& Instance();

  bool KeywordCheck(Keyword kind, const char* text, int32_t* row) override;
  int32_t DistListFind(const char* name, bool hostLocal) override;
  int32_t DistListNext(const char* name, bool hostLocal, int32_t last) override;
  bool DnsBlockCheck(const char* address, char* report, size_t capacity) override;
  bool DnsBlockCheckIP(uint32_t networkOrderAddress, char* report, size_t capacity) override;
  bool CheckUserAndPassword(const char* user, const char* password) override;
  bool CheckUserCRAMMD5(const char* user, const char* challenge, const char* digest) override;
  bool CheckUserMD5(const char* user, const char* stamp, const char* digest) override;
  bool CheckUserDigestMD5(char* serverText, char* clientText, char* response, size_t capacity) override;
  bool CalcUserCRAMMD5(const char* user, const char* password, const char* challenge, char* digest,
                       size_t capacity) override;
  bool SearchOrAdd(const char* domain, const char* router, ZRGenericItem* row) override;
  bool RangeCheckAction(const char* address, char action) override;
  bool RangeGetAction(const char* address, char* action, size_t capacity) override;
  bool RangeCheckAddress(const char* address, ZRGenericItem* row) override;
  bool RangeFind(const char* address, ZRGenericItem* row) override;
};

class ZRDataTableDispatcher final : public ZRDataDispatcher {
 public:
  static ZRDataTableDispatcher& Instance();

  void DispatchOneMessage(const char* file, const char* root, const char* user, const char* mailbox,
                          const char* phase, bool inbox) override;
  void DispatchRcptMessage(const char* root, const char* file, const char* address, const char* mailbox) override;
};
