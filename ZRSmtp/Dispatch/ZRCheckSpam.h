// ZRCheckSpam: the keyword check of a message file, for the mover and the
// console command "checkspam" (ZRSmtpMover::CheckSpam calls it).
//
// On the first "SPAM File Size Under" bytes of the message: a friend
// keyword gives 'F' (tested first: the message is trusted); else a denied
// keyword gives 'S', tried in this order: plainly and smartly on the text,
// on the text of its base64 lines, on the text without HTML markup (a
// decoding that yields nothing skips its two tests); else, with "Check
// Email Strictly Foreign" (not in console mode), a From: or Reply-To:
// address that the sender check judges invalid gives 'S'; else 'U'. An
// unreadable file is 'U'.
//
// A spam result inserts its "X-Ova-Reject-Reason: ..." header when headers
// are asked for and "Add Extra Spam Headers" is on. Log lines "CHS: ...",
// or in console mode the printed lines of the kinds.
//
// The address test is the SMTP server's sender verification
// (ZRSmtpChecker::CheckIfEmailIsValid, which may ask the domain's servers);
// tests put a check of their own in its place (SetSenderCheck).
//
// Stateless; any thread may check (the tables lock themselves).
#pragma once

#include "ZRGenericHandlerContext.h"
#include "ZRObject.h"

class ZRCheckSpam : public ZRObject {
 public:
  // True when the address is a spammer's or cannot be verified; null puts
  // the sender verification back.
  using SenderCheck = bool (*)(const char* address);
  static void SetSenderCheck(SenderCheck check);

  ZRCheckSpam() = default;
  ~ZRCheckSpam() override = default;

  char Check(ZRGenericHandlerContext* context, const char* path, bool addHeaders, bool console);
};
