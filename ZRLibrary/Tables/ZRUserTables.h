// ZRUserTables: the tables that name mailboxes (the mail-access users, the
// local SMTP addresses, the external accounts, and the dispatching rules
// and mailbox statistics, whose rows a rename carries along) as a program
// that delivers or collects mail must read them before a pass: no older
// than the last mailbox change that ended (ZRMailboxLock).
//
// FreshView reads the installation's count of mailbox changes first, then
// reads again each of these tables that this program holds itself and
// whose file changed since it last read or wrote it (whether or not a
// change event came, and whether or not clients are connected: a rename
// must not wait for a quiet moment); tables the data server holds are
// always its current ones. The count it returns is what the pass gives
// its mailbox uses (ZRMailboxLock::Use): a decision made from these
// tables is refused for a name changed after it.
//
// Thread-safe (the tables' own locks); nothing logs but the reloads.
#pragma once

#include <cstdint>

class ZRUserTables {
 public:
  static uint64_t FreshView();
};
