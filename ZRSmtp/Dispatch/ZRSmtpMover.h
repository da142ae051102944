// ZRSmtpMover: the SMTP program's thread that delivers every message waiting
// for a local mailbox, after the spam and abuse checks, into the mailbox's
// INBOX in the mailbox store. Its input is every "*.in*" file (not a
// dot-name) in a folder below the "Pop3 External Directory" (remote
// retrieval) and the "Mails Directory" (the dispatcher's copies), never in
// the roots themselves; the mailbox of a file is the name of its folder.
//
// Per message, in this order: the filter plug-in's first point; the source
// address (first public address of the Received: lines); a banned range
// (BANNED); the keyword check (SPAM with its header, or a friend that skips
// the next three); the DNS block lists (SPAM, header, spammer counter); a
// spam range (SPAM, header); the external anti-spam command (SPAMSA); the
// plug-in's second and third points; the user's automatic reply, forward
// and the message rule; the delivery into <Pop3 Directory>/<mailbox>/INBOX;
// the extra mover command, the dispatching rules of the "smtp" phase and,
// for the execution mailbox, administration by mail. A mailbox whose user
// row has NSC, and a message from a private or "N" range address, skip the
// checks (only the plug-in's last point runs). The postmaster's copy of a
// message to unknown local users sends its sender's one notice once it is
// delivered, and none when it is refused (ZRPostmasterNotice.h). A copy
// from the Mails root whose message a trusted client asked a receipt for
// (the dispatcher's note beside it) sends one per recipient it delivered
// to once delivered, and none when it is refused (ZRReturnReceipt.h). Log
// lines "MOV: ...".
//
// Every file enters a mailbox folder (INBOX and the special mailboxes)
// through the store's entry step: a fresh number drawn under the counter's
// lock and a rename that never replaces, so UIDs only grow and nothing is
// overwritten. Mailbox names resolve without case; a name that is not one
// safe path component is never used.
//
// Administration by mail acts only for a message taken from the Mails root
// (never Pop3External) whose main header holds exactly one
// "X-Ova-Smtp-Auth: Authenticated As <user>" line (the SMTP server writes
// it for authenticated clients and removes theirs) with a user listed in
// "Execution Allowed Users".
//
// A pass reads the names of Pop3External's messages under "ZRSmtp - Smtp
// Serialize Mutex" (the retrieval threads rename only whole files into
// it), and, with an "Extra Dispatcher Command" (it works on a copy that is
// already visible, within the dispatcher's pass), those of the Mails
// folders too; it checks and delivers them after the mutex is released, so
// no other pass waits behind a name server or the anti-spam command.
// Without that command the Mails folders are walked after the mutex is
// released, so the dispatcher's next pass overlaps the deliveries of its
// copies (the dispatcher makes a copy visible only whole); a pass the
// dispatcher woke for copies it made looks in their folders alone
// (zrsmtp::TakeNotedCopies), any other walks them all. A copy of a message
// the dispatcher still has in hand (its treatment not yet recorded) is
// left for the next pass. A copy's departure from Mails becomes durable
// only with its arrival: the mover holds the Mails order lock
// (zrsmtp::MailsOrder) from its first taking from a folder until the
// targets are noted for the dispatcher's grouped syncs (synced at once
// before a notice or a receipt goes), and lets go of it before any check
// that may wait on the outside (keywords and sender checks, block lists,
// the anti-spam command, the plug-in, the extra mover command).
//
// A copy below a mailbox's folder of Mails (Mails/<mailbox>/<folder>/N.in,
// filed there by a recipient's dispatching rule) belongs to that mailbox
// and goes into that folder of it, each name resolved as the store's.
//
// The block lists' answer for a message's source is the one the client's
// session had, kept (ZRDnsBL::AskAddress); without one it is asked on a
// thread of its own and the message waits in its folder, while the
// messages from other addresses go on; the answer wakes the mover.
// The external anti-spam command runs the same way beside the mover
// (zrantispam::Ask): the message waits alone for its verdict.
//
// One thread per program; woken by "ZRSmtp - Mover Event".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRSmtpSpoolThread.h"

class ZRMailStore;

class ZRSmtpMover : public ZRSmtpSpoolThread {
 public:
  ZRSmtpMover(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRSmtpMover() override;

  // Walks a folder; depth 0 is a root (its own files are never taken).
  void TreatDirectory(const std::string& directory, int depth);
  // One folder's messages, in name order, as a walk found them.
  struct Folder {
    std::string path;
    std::vector<std::string> messages;
    bool cutShort = false;  // a copy into it was cut short
  };
  // The names a walk takes (Collect), and their treatment (Treat).
  void Collect(const std::string& directory, int depth, std::vector<Folder>* out);
  void Treat(const std::vector<Folder>& folders);
  // Checks and delivers one message file: the plug-in's first point, the
  // checks (unless exempt), the plug-in's last point, the user's automatic
  // mails and rule, the delivery, and what runs after it.
  void MoveOneFile(const std::string& path);

  // The user's row of the local SMTP users table, when the mailbox has one.
  struct UserRow {
    bool found = false;
    std::string email;
    std::string mailbox;
    std::string reply;
    std::string forward;
    int nsc = 0;
  };
  // Where a message comes from.
  struct Source {
    char address[64] = {};  // the first public address of its Received: lines
    char action[64] = {};   // its range's action letters
    bool checkable = false;  // public and not in an "N" range
  };

  // The keyword check ('F' friend, 'S' spam, 'U' neither).
  static char CheckSpam(ZRGenericHandlerContext* context, const char* path, bool addHeaders, bool console);

  // The user an administration mail comes from: the one "X-Ova-Smtp-Auth:
  // Authenticated As <user>" line of the main header; "" when there is
  // none or more than one.
  static std::string AuthenticatedUser(const char* path);
  static std::string AuthenticatedUserOf(std::string_view message);
  // Whether user is an item of "Execution Allowed Users" (separated by
  // blanks, ',' or ';'; case ignored).
  static bool ExecutionAllowed(const std::string& user);

 protected:
  Rhythm GetRhythm() const override;
  void Pass() override;
  void PassOutsideMutex() override;

 private:
  // kWait: an answer the checks need is being asked (the message stays).
  enum class Verdict { kDeliver, kRefused, kWait };
  static Source SourceOf(ZRGenericHandlerContext* context, const std::string& path);
  Verdict Checks(ZRGenericHandlerContext* context, ZRMailStore& store, const std::string& path, const Source& source);
  bool UserActions(const UserRow& user, const std::string& path, std::string* mailbox, bool* kept);
  void AfterDelivery(ZRGenericHandlerContext* context, const UserRow& user, const std::string& target,
                     const std::string& mailbox);
  // The Mails root with a store of its own: the folders claimed under the
  // mutex, or (null) a walk.
  void TreatMails(const std::vector<Folder>* claimed);
  // The INBOX of a mailbox (made when missing), resolved once per pass.
  std::string InboxOf(const std::string& pop3, const std::string& mailbox);
  // Takes the Mails order lock before a taking from a Mails folder.
  void Hold();
  // Hands what the pass's store entered on to the grouped syncs (now: syncs
  // it) and lets go of the order lock.
  void Settle(bool now = false);

  bool m_bFromMails = false;        // the walk is below the Mails root
  ZRMailStore* m_pStore = nullptr;  // the pass's store (syncs grouped per pass)
  std::unique_lock<std::mutex> m_Order;  // the Mails order lock, while held
  std::map<std::string, std::string> m_Inboxes;  // the pass's INBOXes by mailbox name
  std::vector<Folder> m_External, m_Mails;       // the names read under the mutex
  // A walk of every Mails folder at least this often (else the folders the
  // dispatcher noted).
  static constexpr int64_t kWalkAllMs = 30000;
  int64_t m_LastWalkMs = INT64_MIN / 2;
};
