// ZRDispatchingRulesContext: one run of the dispatching rules over one
// message (phases "smtp" and "pop3") or one recipient (phase "RCPT").
//
// A plain record filled by ZRDispatchingRules at the start of a run: the
// message and where it belongs, the mode flags (debug and verbose are set
// again for every rule; global debug and trace, once set, stay set for the
// rest of the run), how often each command ran (a "once" command runs only
// while its counter is 0), and the treated list "|<mailbox>|<target>|...",
// which keeps exec, copy and cpy2folder from reaching one target twice.
//
// Ownership: the run owns its context; texts are copies. One thread.
#pragma once

#include <cstdint>
#include <string>

#include "ZRObject.h"

class ZRDispatchingRulesContext : public ZRObject {
 public:
  ZRDispatchingRulesContext() = default;
  ~ZRDispatchingRulesContext() override = default;

  // True when the treated list holds "|" + target + "|" (without case).
  bool IsTreated(const std::string& target) const;
  // Appends target + "|".
  void AddTreated(const std::string& target);

  std::string messageFile;
  std::string mailboxRoot;
  std::string user;
  std::string mailbox;
  std::string phase;
  bool inbox = false;
  std::string recipient;

  bool debug = false;
  bool verbose = false;
  bool globalDebug = false;
  bool trace = false;

  int32_t execCount = 0;
  int32_t copyCount = 0;
  int32_t cpy2folderCount = 0;
  int32_t replyCount = 0;
  int32_t forwardCount = 0;
  int32_t transferCount = 0;

  std::string treated;
};
