// ZRRuleContext: what the caller tells a message rule about one message.
//
// A plain record, one per message, filled by the caller (the SMTP mover)
// before ZRRuleProgram::Execute. Execute itself sets message and
// messagePath for the length of the call and clears them before it
// returns; the built-ins read everything else. The texts are the caller's
// and must outlive the call.
#pragma once

#include <cstdint>

#include "ZRMessage.h"

struct ZRRuleContext {
  // The local recipient's mail address: sender and envelope recipient of
  // the mails ForwardTo and ReplyWithTemplate compose.
  const char* address = nullptr;
  // The local recipient's user name (no built-in reads it).
  const char* userName = nullptr;
  // Set by Execute: the loaded message, and the path it was given.
  ZRMessage* message = nullptr;
  const char* messagePath = nullptr;
  // How many bytes of the message file Execute loads (the SMTP setting
  // "Message File Size Under").
  int32_t loadSize = 32768;
};
