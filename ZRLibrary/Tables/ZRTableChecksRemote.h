// ZRTableChecksRemote: the data-server form of the particular tables'
// checks and of the dispatching rules: what ZRDeniedKeywords,
// ZRFriendKeywords, ZRDistList, ZRDnsBL, ZRLocalUsersPop3, ZRSmtpServer,
// ZRInternicRanges and ZRDispatchingRules do while their table lives in
// the data server (RunsRemotely): one call of the matching slot (DKCheck
// ... P3CalcUserCRAMMD5, DRDispatch*), which the server answers with the
// same table operation on its own copy (ZRDataTableChecks).
//
// A call that fails (no server, S_FALSE, a broken connection) is reported
// through ZRCOMClient::ReportError, naming the table operation; the check
// then answers as a failed local one (false, -1, an empty text, the row as
// it was). No call is retried. Only the place, line and status are logged,
// never an argument (passwords and digests cross here).
//
// Stateless; thread-safe (each call takes the calling thread's interface).
#pragma once

#include "ZRDataChecks.h"
#include "ZRDispatchingRules.h"

class ZRTableChecksRemote final : public ZRDataChecks, public ZRDispatchingRules::Remote {
 public:
  static ZRTableChecksRemote& Instance();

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

  bool DispatchOneMessage(const char* messageFile, const char* mailboxRoot, const char* user, const char* mailbox,
                          const char* phase, bool inbox) override;
  bool DispatchRcptMessage(const char* mailboxRoot, const char* messageFile, const char* recipient,
                           const char* mailbox) override;
};
