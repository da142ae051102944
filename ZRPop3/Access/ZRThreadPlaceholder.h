// ZRThreadPlaceholder: the session of a protocol the mail-access program
// does not serve yet (its row in ZRPop3Protocols names this class). It
// logs "<PROTOCOL>: No <PROTOCOL> Session Yet, Closing The Connection From
// <address>" and closes the connection without a word, so a client sees
// the connection end rather than a reply it cannot read.
//
// Each protocol keeps its own count of connected placeholder sessions (the
// listener's client limit reads it). Auto-delete on the listener's thread
// manager; one thread.
#pragma once

#include "ZRPop3Protocols.h"
#include "ZRThreadProtocol.h"

class ZRThreadPlaceholder : public ZRThreadProtocol {
 public:
  ZRThreadPlaceholder(ZRThreadManager* manager, ZRAccessProtocol protocol);
  ~ZRThreadPlaceholder() override;

  uint32_t OverridableExecution() override;

  static int ClientCount(ZRAccessProtocol protocol);

 private:
  ZRAccessProtocol m_Protocol;
};
