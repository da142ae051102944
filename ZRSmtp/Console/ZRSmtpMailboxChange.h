// ZRSmtpMailboxChange: a rename or a delete of a mailbox by the
// user-settings tool as one unit across the three user tables (the
// mail-access users, the local SMTP addresses, the external accounts), the
// mailbox's folders and the running programs: all of it done, or none of
// it, even when the data server or the tool itself is killed on the way.
//
// Held off: the change holds the names it changes (ZRMailboxLock: the old
// and the new name of a rename, the name deleted) from before its first
// look at the tables to after its last step, so no delivery, mover or
// collection session writes under them meanwhile (a collection session
// ends early when a change waits for its mailbox), and decisions the
// services made from tables older than the change are made again.
//
// The journal: before the first step the change writes what it is (the
// action, the names, the folder moves it plans) into a file of its own in
// <configuration folder>/MailboxChanges, synced, and keeps an open-file
// lock on it while it runs; the names stay marked as changing while the
// journal is there, so the services keep away from them even after the
// tool is gone. When the change is done or undone, the journal goes.
//
// A rename: the folders under the old name in the mail-access store, the
// retrieval's folders (UID lists, stored and collected messages) and the
// Mails folder (what waits for the mover) move to the new name first,
// never replacing a folder (a folder of the new name refuses the rename
// before anything changed); then each table in turn has its rows renamed
// and is saved: the three user tables, the mailbox's statistics row
// (Local Mailbox Users) and the dispatching rules whose input mailbox is
// the name or whose move, copy or copyonce files mail into it (a folder,
// an address or a text of the same spelling is not a mailbox and stays).
// A delete is refused while such a rule files mail into the mailbox,
// naming the rule; its statistics row goes with its user rows. When a step fails (a save, the data server), the change is
// undone: each table's rows go back to the old name and are saved, the
// folders move back (a rename from a name the tables no longer take, a row
// from before the mailbox rule, cannot be undone: it is finished instead). A delete removes the rows of the mailbox from the
// three tables (its folders stay, with the mail in them); it is finished
// rather than undone: a delete that failed on its way is completed.
//
// Through the data server the tables live in its memory until it saves
// them; a server that dies takes the unsaved rows along. So every step is
// checked on the server that answers afterwards: a table counts as done
// (or undone) only when that server holds no row of the name it leaves and
// saved the table (an undone table whose file never got the change needs
// no save), in a round in which no call failed; rounds go on until every
// table is so or the tool's deadline nears. A change that could not be
// completed nor undone in time stays in its journal and says so.
//
// Recover: every run of the tool, and the SMTP service at its start
// before its first pass, takes up the journals whose programs are gone (no
// lock on them): a rename left unfinished is put back (or finished, as
// above), a delete is finished, each holding its names as its own run
// would. A folder of a name that a program made again meanwhile (one that
// did not see the marks) is merged into the one that moves: its messages
// enter with fresh numbers and their flags; a file both hold stops the
// merge, and the change stays for the next run, which says so.
//
// When a change is over its names are let go before the dispatcher and
// the mover are woken, so what it held back goes on at once.
//
// One thread (the console's). Results say what happened; the caller prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZRSmtpMailboxChange {
 public:
  enum class Outcome {
    kDone,        // every table and folder changed and saved
    kRefused,     // nothing was changed (why says why)
    kUndone,      // a step failed and everything is as before (why: the step)
    kUnfinished,  // neither done nor undone in time: the journal stays for the next run
  };
  struct Result {
    Outcome outcome = Outcome::kRefused;
    std::string why;  // lines for the error output, each ending "\n"
    bool dataServer = false;  // refused because the data server failed (why names it)
    bool alone = false;       // refused, and why alone says nothing was there to change
    bool putBack = true;      // kUnfinished: the next run puts it back (else finishes it)
  };

  // How long a change waits for the deliveries and sessions that use its
  // names.
  static constexpr int64_t kHoldWaitMs = 15000;
  // The part of the data client's deadline kept for the undo.
  static constexpr int64_t kUndoReserveMs = 8000;

  // The folder of the journals.
  static std::string JournalFolder();

  static Result Rename(const std::string& from, const std::string& to);
  static Result Delete(const std::string& mailbox);

  // Takes up the changes left by programs that are gone. Lines for the
  // output (each ending "\n") go to done (what was put back or finished)
  // and failed (what is still unfinished, and why); false when one is left.
  static bool Recover(std::string* done, std::string* failed);
};
