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
// under a dot-name (bare LF line ends made CR LF), synced and renamed over
// it, so a crash leaves the old or the new message, never none. Only a
// whole message replaces one (IsWholeAnswer); any other answer (garbage,
// nothing, a status line alone, a command that crashed) leaves the message
// as it came, unjudged, and is logged as an error. A command that could
// not be started or did not end within its time-out leaves it the same. "AntiSpam Keep Log" 0 deletes the output,
// 1 keeps it for spam, 2 always. With "AntiSpam Use Spam Assassin" on, a
// spam message moves into the "Spam Assassin Directory" folder (the store's
// entry step) and AnalyzeAntiSpam is true; off, the verdict is only logged.
//
// "Single Anti Spam SpamAssassin" bounds the commands running at once
// through "ZRSmtp - Count Anti Spam Assassin Semaphore"; a wait that fails
// skips the check for that message. Log lines "ASA: ...". Stateless.
#pragma once

#include <string>
#include <string_view>

#include "ZRObject.h"

class ZRSpamAssassin : public ZRObject {
 public:
  ZRSpamAssassin() = default;
  ~ZRSpamAssassin() override = default;

  // kUnchecked: no verdict (no command, too large, no answer, a broken one).
  enum class Verdict { kUnchecked, kClean, kSpam };
  // Runs the command on the message and reads its verdict, replacing the
  // message as set; the message stays where it is.
  Verdict Examine(const char* path);
  // A spam message into the "Spam Assassin Directory" folder, with "AntiSpam
  // Use Spam Assassin" on (true: it is no longer the caller's); off, false.
  static bool FileSpam(const std::string& message);
  // Examine, then FileSpam for spam: true when the message was found to be
  // spam and has been moved.
  bool AnalyzeAntiSpam(const char* path);
  // Whether the command's output is a whole message that may replace the
  // input: a header of field lines (each "name:" or a continuation)
  // holding every field name the input's header holds, the blank line,
  // and a body when the input had one.
  static bool IsWholeAnswer(std::string_view output, std::string_view input);
};
