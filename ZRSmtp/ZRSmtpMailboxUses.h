// ZRSmtpMailboxUses: the mailboxes a pass of the dispatcher or the mover
// writes into, held still against a rename or delete by the user-settings
// tool (ZRMailboxLock).
//
// A pass begins (Begin) before it reads the tables its decisions come from:
// the user tables are read fresh and the count of mailbox changes noted
// (ZRUserTables::FreshView). Before the pass makes a mailbox's folder or
// writes into it, it holds the name (Hold, until End: the dispatcher, whose
// copies are synced with the batch; or a Use of its own per message: the
// mover). A name a change holds, or that a change renamed or deleted after
// Begin, is not written: the pass keeps the message for a later pass,
// whose decision is made from the tables as they are then.
//
// One object per thread (Pass); not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ZRMailboxLock.h"

class ZRSmtpMailboxUses {
 public:
  // This thread's object.
  static ZRSmtpMailboxUses& Pass();

  // The pass begins: the user tables read fresh, the count noted; what an
  // earlier pass held is let go.
  void Begin();
  // The count noted at Begin (a pass that did not begin, begins now).
  uint64_t Generation();
  // Holds the name until End; false when nothing may be written under it
  // in this pass (why: "Being Changed" or "Changed Since The Pass Began";
  // a name refused once is refused again until End).
  bool Hold(const std::string& mailbox, std::string* why = nullptr);
  void End();

  // The words for a use that was refused.
  static const char* Why(ZRMailboxLock::Use::State state);

 private:
  bool m_bBegun = false;
  uint64_t m_Generation = 0;
  std::map<std::string, ZRMailboxLock::Use> m_Held;  // by the name's lock file
  std::map<std::string, std::string> m_Refused;      // the same, with why
};
