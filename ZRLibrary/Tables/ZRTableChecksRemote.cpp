// The data-server form of the particular tables' checks (see
// ZRTableChecksRemote.h).
#include "ZRTableChecksRemote.h"

#include <algorithm>
#include <cstring>

#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRGenericHandler.h"
#include "ZRInternicRanges.h"
#include "ZRItemDataBstr.h"
#include "ZRSmtpServer.h"
#include "ZRTableRegistry.h"

namespace {

// One call: the calling thread's interface; true for S_OK, anything else
// reported under the table operation's name.
class Call {
 public:
  Call() : m_Handler(m_Client.GetDataHandler()) {}
  // A missing interface shows up here as false. The methods test this before their first call,
  // because operator-> and Handler() hand out the pointer unchecked.
  explicit operator bool() const { return m_Handler != nullptr; }
  IZRDataHandler* operator->() const { return m_Handler; }
  IZRDataHandler* Handler() const { return m_Handler; }
  // Only S_OK itself passes. Another success code such as S_FALSE is reported and counted as a
  // failure, so callers read their out values only after an exact S_OK.
  static bool Succeeded(HRESULT status, const char* place, int line) {
    if (status == S_OK) return true;
    ZRCOMClient::ReportError(place, line, status);
    return false;
  }

 private:
  // Must stay declared before m_Handler: members are initialised in the order of declaration, and
  // the constructor asks m_Client for the interface.
  ZRCOMClient m_Client;
  IZRDataHandler* m_Handler;
};

// A text result cut to the caller's buffer (which is always terminated).
void CopyOut(ZRBstr& result, char* buffer, size_t capacity) {
  // With no room for even the terminator nothing is written, and capacity - 1 below cannot wrap
  // around.
  if (!buffer || capacity == 0) return;
  const char* text = result.GetText();
  // With capacity 4 and the text "abcdef", n is min(6, 3) = 3 and the buffer gets "abc" and the
  // terminator. The cut counts bytes, not characters.
  size_t n = std::min(strlen(text), capacity - 1);
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

using KeywordMethod = HRESULT (IZRDataHandler::*)(int32_t*, BSTR, int32_t*);

struct KeywordSlot {
  KeywordMethod method;
  // The name given to ReportError, so that a failed call is reported under the table's own method
  // and not under the interface slot's name.
  const char* place;
};

const KeywordSlot& SlotOf(ZRDataChecks::Keyword kind) {
  // Indexed by the number of the Keyword value, without a range check. The entries must therefore
  // stand in the order of that enum, and a new kind needs its entry at the matching place.
  static const KeywordSlot kSlots[] = {
      {&IZRDataHandler::DKCheck, "ZRDeniedKeywords::Check"},
      {&IZRDataHandler::DKCheckSmart, "ZRDeniedKeywords::CheckSmart"},
      {&IZRDataHandler::DKCheckStart, "ZRDeniedKeywords::CheckStart"},
      {&IZRDataHandler::FKCheck, "ZRFriendKeywords::Check"},
      {&IZRDataHandler::FKCheckStart, "ZRFriendKeywords::CheckStart"},
  };
  return kSlots[int(kind)];
}

using RowMethod = HRESULT (IZRDataHandler::*)(int32_t*, BSTR, ZRGenericItemDataIDL*);

// A slot that fills a row of a fixed table: the caller's row crosses and
// comes back.
bool RowCall(ZRGenericHandler& table, ZRGenericItem* row, const char* place, int line, RowMethod method,
             const char* text) {
  // Refused before a Call is made, so a null row or text costs no request and reports no error.
  if (!row || !text) return false;
  Call call;
  if (!call) return false;
  ZRBstr value(text);
  ZRItemDataBstr record(table, *row);
  int32_t found = 0;
  if (!Call::Succeeded((call.Handler()->*method)(&found, value.GetBstr(), record.Get()), place, line))
    return false;
  // The row is taken back whether or not something was found, but only after a call that gave
  // S_OK. A row that cannot be taken back is reported with S_OK, since no call status failed, and
  // the answer found still stands.
  if (!record.TakeBack(*row)) ZRCOMClient::ReportError(place, line, S_OK);
  return found != 0;
}

}  // namespace

// The first call creates the object; the language makes threads that arrive during that
// initialisation wait for it.
ZRTableChecksRemote& ZRTableChecksRemote::Instance() {
  static ZRTableChecksRemote* remote = new ZRTableChecksRemote;  // never destroyed: tables live to the end
  return *remote;
}

bool ZRTableChecksRemote::KeywordCheck(Keyword kind, const char* text, int32_t* row) {
  // Cleared first, so that each early return leaves 0 in the caller's variable. A caller that does
  // not want the index passes null.
  if (row) *row = 0;
  if (!text) return false;  // as every local check: a null text matches nothing
  Call call;
  if (!call) return false;
  const KeywordSlot& slot = SlotOf(kind);
  ZRBstr searched(text);
  int32_t found = 0, index = 0;
  if (!Call::Succeeded((call.Handler()->*slot.method)(&found, searched.GetBstr(), &index), slot.place, __LINE__))
    return false;
  // Stored even when found is 0, so the return value, not the index, tells whether a keyword
  // matched.
  if (row) *row = index;
  return found != 0;
}

// A null name, a missing interface and a failed call all give -1, which a caller cannot tell from
// a -1 answered by the server. The errors of the call itself are visible only in the report.
int32_t ZRTableChecksRemote::DistListFind(const char* name, bool hostLocal) {
  if (!name) return -1;
  Call call;
  if (!call) return -1;
  ZRBstr list(name);
  int32_t index = -1;
  if (!Call::Succeeded(call->DLFind(&index, list.GetBstr(), hostLocal ? 1 : 0), "ZRDistList::Find", __LINE__))
    return -1;
  return index;
}

int32_t ZRTableChecksRemote::DistListNext(const char* name, bool hostLocal, int32_t last) {
  // A last of -1 is accepted and sent; -2 or lower returns -1 without a call.
  if (!name || last < -1) return -1;
  Call call;
  if (!call) return -1;
  ZRBstr list(name);
  int32_t index = -1;
  if (!Call::Succeeded(call->DLNext(&index, list.GetBstr(), hostLocal ? 1 : 0, last), "ZRDistList::Next",
                       __LINE__))
    return -1;
  return index;
}

bool ZRTableChecksRemote::DnsBlockCheck(const char* address, char* report, size_t capacity) {
  // Emptied before any test, so the caller can read the report after every outcome, including an
  // empty address or a failed call.
  if (report && capacity) report[0] = '\0';
  if (!address || !*address) return false;
  Call call;
  if (!call) return false;
  ZRBstr text(address), result;
  int32_t listed = 0;
  if (!Call::Succeeded(call->DBCheck(&listed, text.GetBstr(), result.GetAddress()), "ZRDnsBL::CheckAddress",
                       __LINE__))
    return false;
  // Copied before listed is looked at: the server's text reaches the caller for an address that is
  // not listed, too.
  CopyOut(result, report, capacity);
  return listed != 0;
}

// The number crosses as it was given, already in network byte order, and no value is held back,
// not even 0. Errors are reported under the same name as those of the text form; the line tells
// them apart.
bool ZRTableChecksRemote::DnsBlockCheckIP(uint32_t networkOrderAddress, char* report, size_t capacity) {
  if (report && capacity) report[0] = '\0';
  Call call;
  if (!call) return false;
  ZRBstr result;
  int32_t listed = 0;
  if (!Call::Succeeded(call->DBCheckIP(&listed, networkOrderAddress, result.GetAddress()), "ZRDnsBL::CheckAddress",
                       __LINE__))
    return false;
  CopyOut(result, report, capacity);
  return listed != 0;
}

bool ZRTableChecksRemote::CheckUserAndPassword(const char* user, const char* password) {
  // An empty password counts as a refusal, while an empty user name still goes to the server.
  if (!user || !password || !*password) return false;  // never sent
  Call call;
  if (!call) return false;
  ZRBstr name(user), secret(password);
  int32_t accepted = 0;
  if (!Call::Succeeded(call->P3CheckUserAndPassword(&accepted, name.GetBstr(), secret.GetBstr()),
                       "ZRLocalUsersPop3::CheckUserAndPassword", __LINE__))
    return false;
  // Reached only after S_OK. A lost call has already returned false, so a login is never accepted
  // because the server failed to answer.
  return accepted != 0;
}

// The comparison is made by the server, which gets the user, the challenge and the answer. Only
// null texts are refused here; empty ones are sent.
bool ZRTableChecksRemote::CheckUserCRAMMD5(const char* user, const char* challenge, const char* digest) {
  if (!user || !challenge || !digest) return false;
  Call call;
  if (!call) return false;
  ZRBstr name(user), text(challenge), answer(digest);
  int32_t accepted = 0;
  if (!Call::Succeeded(call->P3CheckUserCRAMMD5(&accepted, name.GetBstr(), text.GetBstr(), answer.GetBstr()),
                       "ZRLocalUsersPop3::CheckUserCRAMMD5", __LINE__))
    return false;
  return accepted != 0;
}

// Works as CheckUserCRAMMD5 does, with the stamp in the place of the challenge and its own server
// method.
bool ZRTableChecksRemote::CheckUserMD5(const char* user, const char* stamp, const char* digest) {
  if (!user || !stamp || !digest) return false;
  Call call;
  if (!call) return false;
  ZRBstr name(user), text(stamp), answer(digest);
  int32_t accepted = 0;
  if (!Call::Succeeded(call->P3CheckUserMD5(&accepted, name.GetBstr(), text.GetBstr(), answer.GetBstr()),
                       "ZRLocalUsersPop3::CheckUserMD5", __LINE__))
    return false;
  return accepted != 0;
}

bool ZRTableChecksRemote::CheckUserDigestMD5(char* serverText, char* clientText, char* response,
                                             size_t capacity) {
  // The whole capacity is zeroed, not just the first byte, so nothing the buffer held before
  // remains behind a short response or after a failed call.
  if (response && capacity) std::memset(response, 0, capacity);
  Call call;
  if (!call) return false;
  ZRBstr challenge(serverText), answer(clientText), result;
  int32_t accepted = 0;
  if (!Call::Succeeded(call->P3CheckUserDigestMD5(&accepted, challenge.GetBstr(), answer.GetBstr(),
                                                  result.GetAddress()),
                       "ZRLocalUsersPop3::CheckUserDigestMD5", __LINE__))
    return false;
  CopyOut(result, response, capacity);
  return accepted != 0;
}

bool ZRTableChecksRemote::CalcUserCRAMMD5(const char* user, const char* password, const char* challenge,
                                          char* digest, size_t capacity) {
  // The digest is the purpose of this call, so a missing or zero-sized buffer is refused here,
  // whereas the checks above accept a null report or response. A refusal at this point leaves the
  // buffer untouched.
  if (!user || !password || !challenge || !digest || capacity == 0) return false;
  std::memset(digest, 0, capacity);
  Call call;
  if (!call) return false;
  ZRBstr name(user), secret(password), text(challenge), result;
  int32_t computed = 0;
  if (!Call::Succeeded(call->P3CalcUserCRAMMD5(&computed, name.GetBstr(), secret.GetBstr(), text.GetBstr(),
                                               result.GetAddress()),
                       "ZRLocalUsersPop3::CalcUserCRAMMD5", __LINE__))
    return false;
  CopyOut(result, digest, capacity);
  return computed != 0;
}

bool ZRTableChecksRemote::SearchOrAdd(const char* domain, const char* router, ZRGenericItem* row) {
  if (!row || !domain || !*domain) return false;
  Call call;
  if (!call) return false;
  ZRBstr name(domain), excluded(router);
  // The registry's table is needed only to build the record from the caller's row; the search
  // itself runs through the interface.
  ZRItemDataBstr record(ZRTableRegistry::Get<ZRSmtpServer>(), *row);
  int32_t found = 0;
  if (!Call::Succeeded(call->SSSearchOrAdd(&found, name.GetBstr(), excluded.GetBstr(), record.Get()),
                       "ZRSmtpServer::SearchOrAdd", __LINE__))
    return false;
  if (!record.TakeBack(*row)) ZRCOMClient::ReportError("ZRSmtpServer::SearchOrAdd", __LINE__, S_OK);
  return found != 0;
}

bool ZRTableChecksRemote::RangeCheckAction(const char* address, char action) {
  if (!address) return false;
  Call call;
  if (!call) return false;
  ZRBstr text(address);
  int32_t found = 0;
  // The cast keeps a negative char from being widened with its sign: where char is signed, -23 is
  // sent as 233.
  if (!Call::Succeeded(call->IRCheckAction(&found, text.GetBstr(), uint8_t(action)),
                       "ZRInternicRanges::CheckAddress", __LINE__))
    return false;
  return found != 0;
}

// After false the action buffer still holds what it held before, so a caller must test the result
// before reading it.
bool ZRTableChecksRemote::RangeGetAction(const char* address, char* action, size_t capacity) {
  if (!address) return false;
  Call call;
  if (!call) return false;
  ZRBstr text(address), result;
  int32_t found = 0;
  if (!Call::Succeeded(call->IRGetAction(&found, text.GetBstr(), result.GetAddress()),
                       "ZRInternicRanges::CheckAddress", __LINE__))
    return false;
  // As the local form: the buffer is written only for a range found.
  if (found) CopyOut(result, action, capacity);
  return found != 0;
}

bool ZRTableChecksRemote::RangeCheckAddress(const char* address, ZRGenericItem* row) {
  // RowCall makes the null tests and the call. __LINE__ is expanded here and passed down, so a
  // report points to this method and not to the shared helper.
  return RowCall(ZRTableRegistry::Get<ZRInternicRanges>(), row, "ZRInternicRanges::CheckAddress", __LINE__, &IZRDataHandler::IRCheckAddress, address);
}

bool ZRTableChecksRemote::RangeFind(const char* address, ZRGenericItem* row) {
  // Differs from RangeCheckAddress only in the server method and the reported name; the row
  // crosses and comes back in the same way.
  return RowCall(ZRTableRegistry::Get<ZRInternicRanges>(), row, "ZRInternicRanges::Find", __LINE__, &IZRDataHandler::IRFind, address);
}

bool ZRTableChecksRemote::DispatchOneMessage(const char* messageFile, const char* mailboxRoot, const char* user,
                                             const char* mailbox, const char* phase, bool inbox) {
  Call call;
  if (!call) return false;
  ZRBstr file(messageFile), root(mailboxRoot), name(user), box(mailbox), word(phase);
  // Called for its report alone: the result is dropped, because success and failure lead to the
  // same return value.
  Call::Succeeded(call->DRDispatchOneMessage(file.GetBstr(), root.GetBstr(), name.GetBstr(), box.GetBstr(),
                                             word.GetBstr(), inbox ? 1 : 0),
                  "ZRDispatchingRules::DispatchOneMessage", __LINE__);
  // The server's run says nothing back: whether a rule ended it is unknown
  // here, so the caller goes on as after a run that did not end.
  return false;
}

bool ZRTableChecksRemote::DispatchRcptMessage(const char* mailboxRoot, const char* messageFile,
                                              const char* recipient, const char* mailbox) {
  Call call;
  if (!call) return false;
  ZRBstr root(mailboxRoot), file(messageFile), address(recipient), box(mailbox);
  Call::Succeeded(call->DRDispatchRcptMessage(root.GetBstr(), file.GetBstr(), address.GetBstr(), box.GetBstr()),
                  "ZRDispatchingRules::DispatchRcptMessage", __LINE__);
  // False on every path, for the same reason as in DispatchOneMessage: the call carries no answer
  // about what the rules did.
  return false;
}
