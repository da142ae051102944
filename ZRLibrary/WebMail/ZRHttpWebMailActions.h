// ZRHttpWebMailActions: what web mail changes for a signed-in user, for
// both web front ends (the mail-access service's HTTP server and the web
// host's pages): a message leaves the mailbox (delete: to the "Pop3Done Directory"; spam:
// into the "Spam Directory" mailbox folder), a new message goes into the
// SMTP queue, a password changes.
//
// Moves: delete uses the store's removal (ZRMailStore::RemoveToDone),
// which never replaces a file in Pop3Done and keeps the message when the
// move fails; with "Archive Mails" 0 the name gets ".read". Spam enters
// the message into the spam folder through the store's entry step (a fresh
// number there). A move that fails leaves the message where it was and
// logs "THT: Unable to move file <source>" and "THT:             to file
// <target>".
//
// Ticked messages: the values of the form rows named "QVNAME..." in
// request order; only message file names count (a value such as "../x" or
// "INBOX/1.in" is refused and counted).
//
// Sending: FROM must be one of the addresses the SMTP users table gives
// the user's mailbox (its bare address, without case); otherwise the
// mailbox's first address replaces it, and a mailbox without addresses
// sends nothing. A CR, LF or NUL in FROM, EMAIL, COPY or SUBJECT, an empty
// recipient list, a field over kMaxField bytes or a MESSAGE over "Maximum
// Message Size" queues nothing. The message is written by ZREmail from
// "Mail Send Template" (a built-in text is put into the "Template
// Directory" when the file is missing), or for an HTML text, or with
// attachments, from "Html Mail Send Template", "Mail Send Attach Template"
// or "Html Mail Send Attach Template" (the attachments: the ".b64" parts of
// a folder, inserted as they stand), as N.in and N.rcpt into the queue,
// with a copy in the mailbox's "Sent Messages" folder; the subject is
// RFC 2047-encoded when it is not plain ASCII. A person wrote it: it
// carries no "X-Ova-Automatic"; a reply carries In-Reply-To and References.
//
// Passwords: the old password must pass the users table's check, the new
// one must equal its confirmation and must not be empty; the users table
// is saved at once (the session ends the user's other web sessions).
//
// Thread-safe (tables lock themselves). Nothing here answers the request.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ZRHttpWebMailActions {
 public:
  static constexpr size_t kMaxField = 4095;

  // path: a checked message file. target (optional): where it went.
  // logPrefix: the first word of the failure's log lines.
  static bool Delete(const std::string& path, std::string* target = nullptr, const char* logPrefix = "THT");
  static bool Spam(const std::string& path, std::string* target = nullptr, const char* logPrefix = "THT");

  using Rows = std::vector<std::pair<std::string, std::string>>;
  static std::vector<std::string> Ticked(const Rows& rows, size_t* refused = nullptr);

  struct Mail {
    std::string from, email, copy, subject, message;
  };
  // How the text goes out: as HTML, with the ".b64" parts of a folder, as a
  // reply with the thread fields of the message it answers
  // (ZRHttpWebMailReply::ThreadOf).
  struct Form {
    bool html = false;
    std::string attachments;  // "" for none
    std::string inReplyTo, references;  // "" for none
  };
  // kTooLarge: the text and the staged parts together are larger than
  // "Maximum Message Size" (an SMTP client sending it is refused the same).
  enum class SendResult { kQueued, kBadField, kNoSender, kFailed, kTooLarge };
  static const char* ResultText(SendResult result);
  // mailbox: the user's mailbox name (for the SMTP users table);
  // mailboxDir: its folder (for "Sent Messages"); peer: the client's
  // address. queued (optional): N of the queued pair.
  static SendResult Send(const std::string& mailbox, const std::string& mailboxDir, const Mail& mail,
                         const std::string& peer, std::string* queued = nullptr, const Form* form = nullptr);
  // The bare addresses of the mailbox, in table order.
  static std::vector<std::string> OwnAddresses(const std::string& mailbox);
  // The FROM text to use ("" when the mailbox has no address).
  static std::string SenderFor(const std::string& mailbox, const std::string& from);
  static bool HasLineBreak(const std::string& text);

  // kNotSaved: the users table could not be written; the old password
  // stays in force. turn is asked right before the old password is looked
  // at (the login's turn, ZRLoginAttempt::Wait); false: it is not, and the
  // answer is kWrongOld.
  enum class PasswordResult { kChanged, kMismatch, kEmpty, kWrongOld, kUnknownUser, kNotSaved };
  static PasswordResult ChangePassword(const std::string& user, const std::string& oldPassword,
                                       const std::string& newPassword, const std::string& confirm,
                                       const std::function<bool()>& turn);
};
