// ZRAntiVirus: the virus and dangerous-attachment checks of a message file.
//
//   AnalyzeAntiVirus  runs "AntiVirus Command" on the message (the switch,
//                     then the file's full path or name; in the file's
//                     folder; at most "AntiVirus TimeOut" seconds, then its
//                     process group is ended). Its exit code, as 8
//                     lower-case hex digits, found in "AntiVirus Status"
//                     (case ignored) means infected: the message moves into
//                     the "Virus Reply Directory" mailbox folder.
//   AnalyzeDangerous  with "Analyzer Dangerous File" on: an executable packed
//                     with a refused packer (AnalyzeFile), or the first
//                     application attachment (any attachment with "Analyzer
//                     Dangerous File Strictly"), base64-encoded and marked
//                     as an attachment, whose extension is one of "Refused
//                     Attachment Types": the message moves into the
//                     "Refused Messages Directory" folder.
//   AnalyzeFile       the decoded data begins "MZ" and holds the Petite or
//                     UPX mark in its first bytes ("Refuse Petite", "Refuse
//                     UPX" and their byte counts).
// A message that moves enters its folder through the mailbox store's entry
// step (a fresh number, never replacing a file).
//
// "Single Anti Virus" bounds the commands running at once through the
// semaphore "ZRSmtp - Count Anti Virus Semaphore" (waited for "AntiVirus
// TimeOut" x "Thread Retriever Count" seconds); a wait that fails leaves
// that one message unscanned, logged as an error, and the next message is
// checked again. A command that cannot be started, crashes or is ended at
// its time-out (exit code -1) is logged as an error and leaves the message
// unscanned (kUnanswered) unless "ffffffff" is a listed status: the SMTP
// session answers 451 and keeps nothing, remote retrieval leaves the
// message on the server or in its stored folder for the next session.
//
// "Refused Attachment Types" lists extensions separated by blanks, ',', ';'
// or '.'; an extension is refused when it equals one of the items (case
// ignored), never because it is part of one ("if" is not "pif").
//
// Log lines "AV: ...". Stateless: callers make one on the stack; any
// thread may check at once (the semaphore bounds the commands).
#pragma once

#include <string>
#include <string_view>

#include "ZRObject.h"

class ZRMessage;

class ZRAntiVirus : public ZRObject {
 public:
  ZRAntiVirus() = default;
  ~ZRAntiVirus() override = default;

  // The scan of a message: kInfected (moved), kClean, or kUnanswered: the
  // scanner could not be had, did not start, crashed or did not end in
  // time, and the message is unscanned (its callers keep it back for a
  // later try, never letting it through).
  enum class Scan { kClean, kInfected, kUnanswered };
  Scan ScanMessage(const char* path);
  // True when the message was found infected (and moved).
  bool AnalyzeAntiVirus(const char* path);
  // True when the message was refused (and moved).
  bool AnalyzeDangerous(const char* path);
  // True when the loaded, decoded message is an executable with a refused
  // packer's mark.
  bool AnalyzeFile(ZRMessage* message);

  // --- the readings of message text, for the checks and their tests ------------------
  struct Attachment {
    bool application = false;  // a "Content-Type: application/" line
    bool base64 = false;       // "Content-Transfer-Encoding: base64" after it
    bool disposition = false;  // "Content-Disposition: attachment"
    std::string name;          // the quoted name after "name=" (at most 287)
    std::string extension;     // after the name's last '.'
  };
  static Attachment FindAttachment(std::string_view body);
  static bool IsRefusedType(std::string_view types, std::string_view extension);
  // The first offset of a byte text in data, case ignored; npos when none.
  static size_t FindBytes(std::string_view data, std::string_view sought);
};
