// ZRSpamAssassin: the external anti-spam command on a message file, for
// the mover.
//
// Messages up to "SPAM SA File Size Under" bytes are run, when "Spam
// Assassin Command" is set, through the wrapper "AntiSpam Command" with the
// arguments: the anti-spam program, the message (full path with "Anti Spam
// With Directory", else its name; run in its folder), the output file
// "<Log Spam Assassin Directory>/<N>.log" and "AntiSpam Switch" (split as a
// command line), never through a shell; at most "AntiSpam TimeOut"
// seconds. The shipped wrapper runs "$1" < "$2" > "$3". "AntiSpam Status"
// in the output's header means spam.
//
// "AntiSpam Replace File" 1 (spam) or 2 (always) puts the output in the
// message's place and keeps the input as "<N>_in.log" in the log folder:
// the input is copied there first, the output written beside the message
// under a dot-name, synced and renamed over it, so a crash leaves the old
// or the new message, never none. "AntiSpam Keep Log" 0 deletes the output,
// 1 keeps it for spam, 2 always. With "AntiSpam Use Spam Assassin" on, a
// spam message moves into the "Spam Assassin Directory" folder (the store's
// entry step) and AnalyzeAntiSpam is true; off, the verdict is only logged.
//
// "Single Anti Spam SpamAssassin" bounds the commands running at once
// through "ZRSmtp - Count Anti Spam Assassin Semaphore"; a wait that fails
// skips the check for that message. Log lines "ASA: ...". Stateless.
#pragma once

#include "ZRObject.h"

class ZRSpamAssassin : public ZRObject {
 public:
  ZRSpamAssassin() = default;
  ~ZRSpamAssassin() override = default;

  // True when the message was found to be spam and has been moved.
  bool AnalyzeAntiSpam(const char* path);
};
