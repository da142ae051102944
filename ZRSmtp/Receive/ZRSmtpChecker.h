// ZRSmtpChecker: the checks of an external client's MAIL FROM: sender.
//
//   CheckIfEmailIsInternal  the sender is a local SMTP user (an address
//                           with '@' that is a row of LocalUsers.txt).
//   CheckIfEmailIsValid     true means spam: the sender's domain matches
//                           the denied keywords; or, with "Check Email
//                           Strictly Foreign", the domain's SMTP servers
//                           (SmtpServers.txt, filled from DNS) match them,
//                           resolve to a private address, or are asked
//                           and refuse the sender (a call-back: greeting,
//                           HELO, MAIL FROM: <postmaster>, RCPT TO:
//                           <sender>, QUIT). Each kind of failure of the
//                           call-back answers its "SPAM ..." setting (0:
//                           the sender passes).
//
// A server that answers RCPT TO: with a permanent refusal (5xx) makes the
// sender a row of DeniedKeywords.txt (saved at once); a temporary refusal
// (4xx, greylisting) is judged by "SPAM Server Rcpt No Response" and adds
// no row. Multi-line replies are read whole. Log lines "SCH: ...".
//
// Ownership: one checker per MAIL FROM:, on the session's thread; it owns
// its outgoing connection (closed by the destructor). Tables through their
// own locks.
#pragma once

#include <memory>
#include <string>

#include "ZRGenericHandler.h"
#include "ZRObject.h"

class ZRSocketConnect;

class ZRSmtpChecker : public ZRObject {
 public:
  static constexpr int kMaxServers = 16;
  static constexpr int kPort = 25;

  ZRSmtpChecker();
  ~ZRSmtpChecker() override;

  bool CheckIfEmailIsInternal(ZRGenericHandlerContext* context, const char* address);
  bool CheckIfEmailIsValid(ZRGenericHandlerContext* context, const char* address);
  bool VerifySmtpServer(ZRGenericHandlerContext* context, const char* domain, const char* server,
                        const char* address);
  bool WriteToSocket(const char* text);
  void CloseTheSocket();

  // The port the call-back connects to (tests; 25 by default).
  static void SetPort(int port);

 private:
  // One reply (all its lines); the first character of its last line, 0
  // when none came. The text of the last line goes into text.
  char ReadReply(std::string* text);

  std::unique_ptr<ZRSocketConnect> m_pSocket;
};
