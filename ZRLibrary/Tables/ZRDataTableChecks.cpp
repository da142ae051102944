// The data server's table checks over the registry's tables (see
// ZRDataTableChecks.h).
#include "ZRDataTableChecks.h"

#include "ZRDeniedKeywords.h"
#include "ZRDispatchingRules.h"
#include "ZRDistList.h"
#include "ZRDnsBL.h"
#include "ZRFriendKeywords.h"
#include "ZRInternicRanges.h"
#include "ZRLocalUsersPop3.h"
#include "ZRSmtpServer.h"
#include "ZRTableRegistry.h"

namespace {

// Gives a reference to the registry's own object, so what one call changes in a table is seen by
// the calls of every other worker.
template <typename Table>
Table& Of() {
  return ZRTableRegistry::Get<Table>();
}

}  // namespace

ZRDataTableChecks& ZRDataTableChecks::Instance() {
  // A static pointer registers no destructor to run at exit, and the language makes simultaneous
  // first callers wait until the one object is built.
  static ZRDataTableChecks* checks = new ZRDataTableChecks;  // never destroyed
  return *checks;
}

// The context lives on this call's stack, so concurrent checks share none. Read the result before
// the row: for the denied keywords 0 means the first row as well as no match.
bool ZRDataTableChecks::KeywordCheck(Keyword kind, const char* text, int32_t* row) {
  ZRGenericHandlerContext context;
  switch (kind) {
    case Keyword::Denied:
      return Of<ZRDeniedKeywords>().Check(&context, text, row);
    case Keyword::DeniedSmart:
      return Of<ZRDeniedKeywords>().CheckSmart(&context, text, row);
    // The search runs the other way round here: the keyword must contain the text, so "cas" finds
    // a row "casino", whereas the plain check looks for the keyword inside the text.
    case Keyword::DeniedStart:
      return Of<ZRDeniedKeywords>().CheckStart(&context, text, row);
    case Keyword::Friend:
      return Of<ZRFriendKeywords>().Check(&context, text, row);
    case Keyword::FriendStart:
      return Of<ZRFriendKeywords>().CheckStart(&context, text, row);
  }
  // Reached only by a value outside the five enumerators; the row is then left untouched.
  return false;
}

// Starts a walk over a list's rows; the index returned is handed to DistListNext as last, until -1
// ends the walk.
int32_t ZRDataTableChecks::DistListFind(const char* name, bool hostLocal) {
  ZRGenericHandlerContext context;
  return Of<ZRDistList>().Find(&context, name, hostLocal, true);
}

int32_t ZRDataTableChecks::DistListNext(const char* name, bool hostLocal, int32_t last) {
  ZRGenericHandlerContext context;
  // The context is new on each call and remembers no position, so last alone tells where to go on.
  return Of<ZRDistList>().Next(&context, name, hostLocal, last, true);
}

bool ZRDataTableChecks::DnsBlockCheck(const char* address, char* report, size_t capacity) {
  ZRGenericHandlerContext context;
  return Of<ZRDnsBL>().CheckAddress(&context, address, report, capacity);
}

bool ZRDataTableChecks::DnsBlockCheckIP(uint32_t networkOrderAddress, char* report, size_t capacity) {
  ZRGenericHandlerContext context;
  // The integer overload is chosen by type, and the value passes through in network order without
  // a swap: address bytes 1, 2, 3, 4 read as 0x04030201 on a little-endian machine.
  return Of<ZRDnsBL>().CheckAddress(&context, networkOrderAddress, report, capacity);
}

bool ZRDataTableChecks::CheckUserAndPassword(const char* user, const char* password) {
  ZRGenericHandlerContext context;
  return Of<ZRLocalUsersPop3>().CheckUserAndPassword(&context, user, password);
}

bool ZRDataTableChecks::CheckUserCRAMMD5(const char* user, const char* challenge, const char* digest) {
  ZRGenericHandlerContext context;
  // A CRAM-MD5 digest is keyed with the password over the challenge, so this must be the very
  // challenge the client was sent.
  return Of<ZRLocalUsersPop3>().CheckUserCRAMMD5(&context, user, challenge, digest);
}

bool ZRDataTableChecks::CheckUserMD5(const char* user, const char* stamp, const char* digest) {
  ZRGenericHandlerContext context;
  return Of<ZRLocalUsersPop3>().CheckUserMD5(&context, user, stamp, digest);
}

// Both texts are non-const all the way down, so pass writable copies, never literals, and don't
// count on their contents afterwards.
bool ZRDataTableChecks::CheckUserDigestMD5(char* serverText, char* clientText, char* response, size_t capacity) {
  ZRGenericHandlerContext context;
  return Of<ZRLocalUsersPop3>().CheckUserDigestMD5(&context, serverText, clientText, response, capacity);
}

bool ZRDataTableChecks::CalcUserCRAMMD5(const char* user, const char* password, const char* challenge,
                                        char* digest, size_t capacity) {
  ZRGenericHandlerContext context;
  return Of<ZRLocalUsersPop3>().CalcUserCRAMMD5(&context, user, password, challenge, digest, capacity);
}

// Not a pure lookup: a domain without a row gets one, so a call can change the table.
bool ZRDataTableChecks::SearchOrAdd(const char* domain, const char* router, ZRGenericItem* row) {
  ZRGenericHandlerContext context;
  return Of<ZRSmtpServer>().SearchOrAdd(&context, domain, router, row);
}

bool ZRDataTableChecks::RangeCheckAction(const char* address, char action) {
  ZRGenericHandlerContext context;
  // The type of the last arguments alone selects among the CheckAddress overloads: a char here, a
  // buffer with its capacity in RangeGetAction, a row object in RangeCheckAddress. Changing a
  // parameter's type can silently pick another operation.
  return Of<ZRInternicRanges>().CheckAddress(&context, address, action);
}

bool ZRDataTableChecks::RangeGetAction(const char* address, char* action, size_t capacity) {
  ZRGenericHandlerContext context;
  return Of<ZRInternicRanges>().CheckAddress(&context, address, action, capacity);
}

bool ZRDataTableChecks::RangeCheckAddress(const char* address, ZRGenericItem* row) {
  ZRGenericHandlerContext context;
  return Of<ZRInternicRanges>().CheckAddress(&context, address, row);
}

bool ZRDataTableChecks::RangeFind(const char* address, ZRGenericItem* row) {
  ZRGenericHandlerContext context;
  return Of<ZRInternicRanges>().Find(&context, address, row);
}

ZRDataTableDispatcher& ZRDataTableDispatcher::Instance() {
  static ZRDataTableDispatcher* dispatcher = new ZRDataTableDispatcher;  // never destroyed
  return *dispatcher;
}

// Takes file before root, while DispatchRcptMessage takes root before file. All are plain
// character pointers, so the compiler won't notice a swap. Neither call reports an outcome.
void ZRDataTableDispatcher::DispatchOneMessage(const char* file, const char* root, const char* user,
                                               const char* mailbox, const char* phase, bool inbox) {
  ZRGenericHandlerContext context;
  Of<ZRDispatchingRules>().DispatchOneMessage(&context, file, root, user, mailbox, phase, inbox);
}

void ZRDataTableDispatcher::DispatchRcptMessage(const char* root, const char* file, const char* address,
                                                const char* mailbox) {
  ZRGenericHandlerContext context;
  Of<ZRDispatchingRules>().DispatchRcptMessage(&context, root, file, address, mailbox);
}
