// ZRSmtpUserSettings: the console tool that edits user accounts across the
// three user tables: the mail-access users (LocalPop3Users.txt), the local
// SMTP addresses (LocalUsers.txt) and the external POP3 accounts
// (Pop3Config.txt).
//
//   ZRSmtp -usersettings <action> [keyword value]...
//   actions: add, change, delete, list, remove, rename; help prints the
//   usage (anything else prints it on stderr, a usage error).
//
// Keywords (without case): mailbox, newmailbox, localuser, localpassword,
// readonly, disabled, mail, reply, forward, nospamcheck, external, port,
// username, password, keep, ssl. Every value is checked before anything is
// looked up or changed: no value may hold '|', CR or LF (a table cell
// cannot keep them) or exceed 511 characters; the flags (readonly,
// disabled, nospamcheck, keep, ssl) are numbers, the port 1 to 65535; a
// mailbox that is stored (add's mailbox, rename's newmailbox) is a name
// from outside (ZRMailStore::IsAccountName, the rule of -importusers and
// the logins) no wider than the tables' mailbox columns
// (ZRLocalUsersPop3::IsNewMailboxName). Every change is saved at once (the
// three tables, forced; through the data server when it holds them, which
// writes the files before it answers) and signalled to both services,
// which reload the tables. An add is one change across the tables
// (ZRTableChange): its rows are all saved, or none is left in any table
// or file, and "Record(s) Added" comes only after the last save. The
// program bounds its waits on the data server (ZRDataClient's deadline,
// set by the command line); a data server that fails is named in the
// reason.
//
// Rows are read only through operations the data server serves too (finds
// into a row object, keys by index, rows by key), so the tool works alike
// on its own tables and on the data server's.
//
// A rename takes the mailbox's folders with it (its mail in "Pop3
// Directory", its UID lists and stored messages in "Pop3 Retriever
// Directory", and what waits for the mover in "Pop3 External Directory"
// and "Mails Directory"), before the tables change; a folder of the new
// name already there refuses it. A rename and a delete are each one unit
// (ZRSmtpMailboxChange): the mailbox held against deliveries and
// collection while they run, done whole ("Mailbox 'a' Renamed to 'b'",
// "Mailbox 'a' Deleted") or not at all ("Nothing Renamed for 'a'",
// "Nothing Deleted for 'a'"), or, when neither could be made sure (the
// data server kept failing), left in a journal that the next run puts
// back (a rename) or finishes (a delete), saying so. Every run first takes
// up what an earlier run left so; a change it cannot take up makes the
// run's exit code 1, whatever the action did.
//
// A new mail-access user needs "localpassword": the tool never makes the
// mailbox name a password. "list" shows enciphered cells as "********".
//
// Refusals and failures print their reason on stderr and change nothing:
// an unknown action, keyword or value, a mailbox, user, address or account
// that is not there (list with a mailbox no table has included), an add
// that adds nothing or whose user or address another account holds; a
// table that cannot be saved is a failure too (the other actions keep
// what could be saved). A call to the data server that fails during an
// action is named on stderr ("the data server OvaData failed: ...") and
// fails the action: a lookup it broke is never "not found", and a listing
// is printed only when all three tables were read whole. Everything else
// goes to stdout. The result is the program's exit code: 0 when the action
// was done, else 1. For one thread (the console's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

class ZRAbstractHandler;

class ZRSmtpUserSettings {
 public:
  // argv[2] is the action, argv[3]... the keyword and value pairs. since:
  // the data client's break count before the tables were loaded; a call
  // that failed after it fails every action but add (which looks at its
  // own lookups and settles what its saved change survived).
  static int Run(int argc, char** argv, uint64_t since);

  static void PrintUsage(FILE* out);

 private:
  using Options = std::map<std::string, std::string>;

  static uint64_t s_Since;

  static int Add(const Options& o);
  static int Change(const Options& o);
  static int Delete(const Options& o);
  static int List(const Options& o);
  static int Remove(const Options& o);
  static int Rename(const Options& o);
  // Saves the three tables and signals both services; the exit code (1,
  // naming the data server, when a call to it failed since mark: the
  // action's changes may not all have been made).
  static int SaveAndSignal(uint64_t mark);
  // "Unable to Save" and why.
  static void SaveRefused(const ZRAbstractHandler& table, int error);
};
