// ZRSmtpUserSettings: the console tool that edits user accounts across the
// three user tables: the mail-access users (LocalPop3Users.txt), the local
// SMTP addresses (LocalUsers.txt) and the external POP3 accounts
// (Pop3Config.txt).
//
//   ZRSmtp -usersettings <action> [keyword value]...
//   actions: add, change, delete, list, remove, rename; help (or anything
//   else) prints the usage.
//
// Keywords (without case): mailbox, newmailbox, localuser, localpassword,
// readonly, disabled, mail, reply, forward, nospamcheck, external, port,
// username, password, keep, ssl. An unknown keyword or one without its
// value ends the tool with a message. Every change is saved at once (the
// three tables, forced) and signalled to both services, which reload the
// tables.
//
// A new mail-access user needs "localpassword": the tool never makes the
// mailbox name a password. "list" shows enciphered cells as "********".
//
// Output goes to stdout; the result is the program's exit code: 0 when the
// action was done, 1 when it was refused or a table could not be saved.
// For one thread (the console's).
#pragma once

#include <map>
#include <string>

class ZRSmtpUserSettings {
 public:
  // argv[2] is the action, argv[3]... the keyword and value pairs.
  static int Run(int argc, char** argv);

  static void PrintUsage();

 private:
  using Options = std::map<std::string, std::string>;

  static int Add(const Options& o);
  static int Change(const Options& o);
  static int Delete(const Options& o);
  static int List(const Options& o);
  static int Remove(const Options& o);
  static int Rename(const Options& o);
  // Saves the three tables and signals both services; the exit code.
  static int SaveAndSignal();
};
