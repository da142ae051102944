// ZRThreadSmtp: an SMTP server session, from the accepted connection to
// QUIT: the checks at its start and the greeting, the command loop, the
// envelope (MAIL FROM:, RCPT TO: with distribution lists and the relay
// rule), the message text after DATA, AUTH and STARTTLS; and the message
// the session is receiving: its spool pair in the Incoming folder, its
// session log, the per-message state, and the hand-over to the Received
// folder.
//
// Session (OverridableExecution): opens the first message's spool pair,
// opens the accepted socket (implicit TLS), refuses banned ranges and
// denied hosts with reply 26 and a DNS-listed client with reply 45, then
// greets and reads command lines until QUIT, a failed read or write, or a
// handler that ends the session. Commands are read as RFC 5321 says
// (ZRSmtpCommand: the word up to the first blank), replies come from the
// numbered texts (ZRSmtpReplies), with the codes RFC 5321, RFC 1870 and
// RFC 4954 give:
//   - a command line longer than 512 octets (AUTH: 12288) gets 500 and is
//     dropped; unknown words, SEND, SAML and SOML 502, a bad argument 501
//     (HELO or EHLO without a domain, a path that is not "<...>" as
//     ZRSmtpPath reads it), an unknown parameter 555, a command out of
//     sequence 503 (RCPT or DATA without MAIL, a second MAIL in a
//     transaction, DATA without an accepted recipient, STARTTLS inside
//     TLS); a refused recipient (530) is an error too; ten such errors in
//     a row end the session with 421;
//   - VRFY and EXPN answer 252 (RFC 5321 3.5.3, 7.3: nothing verified)
//     unless "Enable SMTP VRFY EXPN" is 1: then VRFY answers 250 for a
//     local user and 550 for an unknown user of a local domain that RCPT
//     would refuse (252 otherwise), EXPN the members of a distribution
//     list the client may use (250 lines) or 550;
//   - the failed login that passes "Max Failure Allowed" is answered, then
//     421 ends the session;
//   - greeting, HELO, EHLO, QUIT, the 421 lines and the trace line name
//     the server by one fully qualified name (ZRSmtpUtility::Announce);
//   - a command must be complete within "Smtp TimeOut Acc Recv" seconds
//     of its first byte (the line clock of the input stream); a time-out
//     is answered with 421 before the connection closes;
//   - EHLO lists STARTTLS (while TLS is possible and not in use), AUTH,
//     SIZE (the message size limit), PIPELINING, 8BITMIME and HELP. While
//     STARTTLS is offered, the mechanisms that show the password (PLAIN,
//     LOGIN) are neither listed nor accepted (538) before it; while TLS is
//     configured but its certificate or key cannot be used, neither are
//     they for a client outside the loopback (ZRClearPasswords.h: TLS and
//     the mechanisms come back once the pair can be read again).
//
// Transactions: MAIL FROM: takes "<path>" or "<>" with SIZE, BODY and AUTH
// parameters; a SIZE above "Maximum Message Size" is refused with 552, and
// with 452 when the spool's file system has less room than the message
// and a reserve. RCPT TO: takes exactly one path ("<Postmaster>" always
// reaches the postmaster); what a recipient is refused for never reaches
// the recipients file; a transaction takes kMaxRecipients recipients, the
// RCPT commands after them get 452 (RFC 5321 4.5.3.1.8, 4.5.3.1.10). DATA needs an accepted recipient (503 otherwise,
// the session goes on). The message text ends as ZRSmtpDataScanner says;
// the end hands the message over (below) and only then is reply 22 sent:
// 552 when the text passed the size limit, 451 when the spool could not
// take it (a full disk, a failed write, sync or move; the log names the
// system error). Text lines of any length are taken and stored as they
// came. A refused or failed message, and a transaction that never ended
// (RSET, QUIT, the client gone), leave no file behind: its pair is removed
// at once, when the session ends (not when its thread is reaped).
//
// Trace lines: at DATA the message file gets "Return-Path: <sender>" and
// "Received: from <helo> (<name> [<address>]) by <server name> with
// ESMTP[S][A] id <N> [for <path>]; <date>" (the server name as the
// greeting gives it; "for" only with one recipient). The outbound mailer
// drops the Return-Path line when it relays a message. Client fields
// "X-Ova-Smtp-Auth" and "Return-Path" of the header are dropped (any
// letter case, blanks before the colon, continuation lines): only the
// server writes them; so is the retired receipt field (ZRReceiptField.h).
// Header lines are cut ("Cut Lines Too Long In
// Header", default 0) only beyond the larger of "Cut Lines Too Long At
// Column" and 998 characters. A message from an internal client
// (authenticated or an allowed host) that lacks Date: or Message-ID: gets
// them at the end of its header (RFC 6409 8.2, 8.3); the Message-ID is
// <N@server name>. A "Return-Receipt-To:" field of its header section
// (before the first empty line; never a line of the body, never a command
// line, which changes nothing) becomes a receipt request in
// the envelope (a "^<address>" line of N.rcpt, written at the end of the
// data): the receipts go out on delivery, one per recipient
// (ZRReturnReceipt.h), none at acceptance. The authentication header names the user only when
// "Smtp Auth Header Names User" is on, or when the message is for the
// execution mailbox of administration by mail (which checks that user).
//
// Recipients: an external client reaches local users and, with "PostMaster
// Enable", any address of a local domain; an internal client (allowed host
// or authenticated) any address.
//
// AUTH runs the mechanisms of ZRSaslServer ("334 " prompts; LOGIN, PLAIN,
// CRAM-MD5, NTLM by their settings) against the mail-access users table;
// read-only users are refused; the exchange's lines reach N.log as
// "****", passwords nowhere. Every failure counts one abuse for the
// client's address (AddToBanned) and one for the session; the count above
// "Max Failure Allowed" ends the session; only a login that passed the
// account check clears the address's abuse entry. STARTTLS (reply 38, then
// the handshake) drops the plaintext that followed it, the envelope in
// progress and the authenticated state.
//
// Files (all text mode: a line feed reaches the disk as CR LF):
//   N.in    the message: the trace lines, then the text the client sent
//           after DATA;
//   N.rcpt  the envelope: "<" sender, ">" recipient and "+" added lines,
//           "^" the receipt request of a trusted client;
//   N.log   the session's transcript in the log folder ("Mail Debug
//           Enable" 1), the protocol's transcript file.
// N is the 23-digit unique number. The three files are created
// exclusively; a name taken anywhere draws a new N (ZRSpoolPair).
//
// Hand-over (HandOverMessage), at the end of the data and before the
// end-of-data reply: both files complete and synced, N.in moved into
// Received, the content checks and the "Extra Command" on it there, the
// W3C "MAILFROM" record, and N.rcpt moved last (the folder synced once,
// covering both names). The message's traffic is noted and counted in
// LocalMailbox.txt when the session ends (UpdateTrafficCounters), after
// the client left: the table's save syncs a file under the table's
// cross-process lock, which no reply should wait for. Only when it returns
// true may the 250 go out; false (a write, sync or move failed) takes back
// what reached Received, and the reply is 451. The dispatcher treats only
// pairs whose N.rcpt is in Received, so it never sees half a message; it
// is woken by each hand-over, so a message is on its way as soon as it is
// accepted, whatever the client does with its session afterwards.
//
// The reverse-lookup name goes into the "Received: from" line only when it
// is a valid host name (letters, digits, '-', '.'): a PTR record is the
// client's own text; a HELO name only with its control characters,
// blanks and parentheses turned into '?'.
//
// Ownership: the session owns its pair and files. One thread (the
// session's) drives all of this. Log lines "TSM: ...".
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRExport.h"
#include "ZRSmtpCommand.h"
#include "ZRThreadProtocol.h"
#include "ZRClearPasswords.h"
#include "ZRTlsPairCheck.h"

class ZRSpoolPair;
struct ZRSmtpPath;

class ZRLoginAttempt;

class ZRThreadSmtp : public ZRThreadProtocol {
 public:
  static constexpr size_t kFormatSize = 1024;
  static constexpr int kMaxLocalRecipients = 256;

  static constexpr int kLineSize = 32768;
  static constexpr size_t kMaxSender = 127;
  static constexpr size_t kMaxLocalRecipientText = 1023;
  static constexpr int kMaxDistributionDepth = 10;
  static constexpr int kMaxParts = 256;
  // Message text collected before a write to N.in.
  static constexpr size_t kTextBlock = 65536;
  // RFC 5321 4.5.3.1: a command line (with its CR LF); RFC 4954 4: an AUTH
  // command with its initial response.
  static constexpr size_t kMaxCommandLine = 512;
  static constexpr size_t kMaxAuthLine = 12288;
  // Recipients of one transaction (RFC 5321 4.5.3.1.8 asks for 100 at least).
  static constexpr int kMaxRecipients = 1000;
  // Errors in a row that end the session.
  static constexpr int kMaxBadCommands = 10;
  // Room the spool keeps beyond a message at MAIL FROM: (bytes).
  static constexpr unsigned long long kSpoolReserve = 65536;

  ZRThreadSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadSmtp() override;

  // The session (see above); returns 0.
  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

  // The class-level count of connected SMTP clients (the listeners read
  // it against "Smtp Maximum Clients"); the sessions move it once each.
  static int SmtpClientCount();
  static int IncrementSmtpClientCount();
  static int DecrementSmtpClientCount();

  // Command handlers: true goes on with the session, false ends it.
  bool AuthResponse(const char* line);
  bool StartTlsResponse(const char* line);
  bool HelpReponse(const char* line);
  bool XipaResponse(const char* line);
  // One recipient, through the distribution lists.
  void TreatDistributionList(const std::string& chain, const std::string& address, int depth);
  // One final recipient: true when it was accepted (a recipients-file
  // line written), false for an invalid or refused address.
  bool SetOneReceipient(const std::string& address);
  bool CheckLocalUsers(const std::string& address);
  bool CheckHostsAllowed();
  // An address's domain is a host name (letters, digits, '-' in labels
  // separated by dots) or a bracketed IPv4 literal; an address without
  // '@' has no domain to check.
  static bool IsAcceptableRecipient(const std::string& address);

  // Starts a new message: draws N and creates the files; resets the
  // per-message state. False when the spool pair could not be created
  // (logged).
  bool OpenMessage();
  // Ends the current message (see above). True unless a hand-over it ran
  // failed.
  bool CloseMessage();
  // The hand-over of a complete message (see above); true when its N.rcpt
  // is in Received. A second call finds nothing left to do and answers as
  // the first did.
  bool HandOverMessage();

  // One line ("%s\n") into the message or recipients file; false when the
  // write fails or no message is open. Message lines are collected with
  // the message text and written in blocks (a failed block write shows at
  // the next block or at the hand-over); recipient lines are written at
  // once.
  bool WriteToMsgFile(const char* text);
  // length bytes of message text (NUL included), then a line end when
  // endLine.
  bool WriteToMsgFileRaw(const char* data, size_t length, bool endLine);
  // Counts the traffic of the messages handed over so far in
  // LocalMailbox.txt (see above) and saves the table when it is due; the
  // session's end calls it.
  void UpdateTrafficCounters();
  // Drops the current message: its files are removed.
  void DiscardMessage();
  bool WriteToRcptFile(const char* text);
  bool WriteToMsgFileVar(const char* format, ...) ZR_PRINTF(2, 3);
  bool WriteToRcptFileVar(const char* format, ...) ZR_PRINTF(2, 3);
  // The trace lines of the message (Return-Path and Received, see above);
  // always true.
  bool WriteReceivedFrom();

  // The reverse lookup of the client's dotted address (tests replace it);
  // null restores the system's.
  using ReverseLookup = bool (*)(const char* dotted, char* name, size_t capacity);
  static void SetReverseLookup(ReverseLookup lookup);
  // Letters, digits, '-' and '.', 1 to 255 characters.
  static bool IsValidHostName(const char* name);
  // The HELO or EHLO argument as it may stand in a trace line (its first
  // word, at most 255 characters, every character outside printable ASCII
  // and '(', ')', '\' turned into '?'); "" for an empty argument.
  static std::string HeloName(const char* argument);
  // The service's certificate and key, as its start and its sessions look
  // at them.
  static ZRTlsPair TlsPair();

  // The message number, its files and its state.
  const std::string& GetMessageNumber() const { return m_MessageNumber; }
  bool IsMessageOpen() const { return m_pPair != nullptr; }
  bool IsHandedOver() const { return m_bHandedOver; }
  // The paths of the open message's files in Incoming ("" when none).
  std::string MessagePath() const;
  std::string RecipientsPath() const;
  // N.in in Received once it moved there.
  std::string ReceivedMessagePath() const;

  // The client counts as internal (an allowed host or authenticated).
  void SetInternal(bool internal) { m_bInternal = internal; }
  bool IsInternal() const { return m_bInternal || m_bAllowedHost || m_bAuthenticated; }
  bool IsAuthenticated() const { return m_bAuthenticated; }
  // The HELO or EHLO name and the way the client greeted (tests set it).
  void SetHelo(const std::string& name, bool extended) {
    m_HeloName = name;
    m_bExtended = extended;
  }

  // Per-message state, set by the command and data handlers.
  bool m_bDataMode = false;
  bool m_bMessageComplete = false;
  bool m_bMessageRefused = false;
  bool m_bMessageTruncated = false;
  int m_iRecipientCount = 0;
  int64_t m_iMessageSize = 0;
  bool m_bAddedHeadersWritten = false;
  bool m_bAddedRecipientsWritten = false;
  std::string m_ReturnReceipt;
  std::string m_Sender;
  // The accepted recipients that are local SMTP users, separated by ";".
  std::string m_LocalRecipients;
  // The first accepted recipient (the trace line's "for" path).
  std::string m_FirstRecipient;

 private:
  enum class Flow { Go, End };
  // What became of a command, for the count of errors in a row.
  enum class Outcome { Done, Error, End };

  // Session steps.
  void RunSession();
  bool StartChecks();
  void Refuse(bool wait);
  bool Greet();
  void CommandLoop();
  // Reads one command line (or piece); false when the session ends.
  bool ReadCommandLine(int* length, bool* complete);
  Flow TakeCommandLine(int length, bool complete);
  Outcome HandleCommand(char* line, size_t length);
  Outcome Dispatch(ZRSmtpVerb verb, char* line, const char* argument);
  Flow HandleDataPiece(const char* piece, size_t length, bool complete);
  Flow EndOfData();
  void MessageText(const ZRSmtpDataScanner::Piece& piece);
  bool HeaderPiece(const ZRSmtpDataScanner::Piece& piece, std::string_view* text);
  bool WriteAddedHeaders();
  // Date: and Message-ID: for an internal client's message that lacks them.
  bool WriteSubmissionFields();
  // The receipt request of an internal client into the recipients file
  // (nothing for others); false when the write failed.
  bool WriteReceiptRequest();
  // VRFY (expand false) and EXPN.
  Outcome VerifyResponse(const char* argument, bool expand);
  Outcome HeloResponse(const char* argument, bool extended);
  bool EhloLines();
  Outcome DataResponse(const char* line, const char* argument);
  Outcome RsetResponse(const char* argument);
  // A "Return-Receipt-To:" field of the message's header section (never
  // a body line, never a command): the address a receipt goes to.
  void NoteReturnReceipt(std::string_view field);
  // Final replies are "<code> ..." lines; a refusal while the data server
  // did not answer becomes 451 4.3.0 (454 4.7.0 for an authentication).
  ReplyKind ClassifyReply(std::string_view text) const override;
  std::string TemporaryFailure(std::string_view refusal) const override;
  // A reply by its number; false when it could not be written.
  bool Reply(int number, ...);
  // An error reply (it counts toward the errors in a row).
  Outcome ErrorReply(int number);
  // MAIL FROM: and RCPT TO: with the text after "FROM:" and "TO:".
  Outcome MailCommand(const char* argument);
  Outcome RcptCommand(const char* argument);
  // MAIL FROM: steps.
  Outcome CheckMailParameters(const ZRSmtpPath& path, int64_t* declaredSize);
  bool SpoolHasRoom(int64_t declaredSize);
  bool SenderRefused();
  // RCPT TO: steps.
  std::string RecipientOf(const ZRSmtpPath& path) const;
  // Rest of the transaction after a refused recipient-file write.
  bool RecipientLine(const std::string& text);
  // AUTH parts.
  bool AuthFailure(const char* status, const char* mechanism, int reply, ZRLoginAttempt& attempt);
  bool AuthReadLine(std::string* line);
  // STARTTLS and the mechanisms that show the password, as the suite's
  // rule has them for this session now (ZRClearPasswords).
  ZRClearPasswords ClearPasswords() const;
  void W3C(const char* method, const char* status, const char* text1 = nullptr, const char* text2 = nullptr);
  void ResetTransaction();
  // The end-of-data reply of a message that is not handed over (its number)
  // or 0.
  int RefusalOfMessage() const;
  // Starts the next transaction's pair after one ended; false (logged) when
  // it cannot be made.
  bool NextMessage();

  void ResetMessageState();
  // Writes the collected message text; false when the write failed.
  bool FlushText();
  bool WriteSpoolLine(bool recipients, const char* text);
  bool WriteFormatted(bool recipients, const char* format, va_list args) ZR_PRINTF(3, 0);
  void LogMoveFailure(bool recipients);
  void LogStorageFailure(const char* what);
  // The checks in Received; false when the virus scanner said nothing (the
  // message is not accepted unscanned).
  bool RunChecks(const std::string& path);
  void WriteW3CRecord(const std::string& fileName);
  // The server's own name in greetings and trace lines.
  std::string ServerName() const;
  // "ESMTP", "ESMTPS", "ESMTPA", "ESMTPSA" or "SMTP" (RFC 3848).
  std::string Protocol() const;
  // The traffic of one handed-over message: the internal sender (or
  // empty) and the local recipients (";" separated).
  struct Traffic {
    std::string sender;
    std::string recipients;
    int64_t size = 0;
  };
  void NoteTraffic();
  static bool CountTraffic(const Traffic& traffic);

  std::unique_ptr<ZRSpoolPair> m_pPair;
  std::string m_MessageNumber;
  bool m_bEnvelopeWritten = false;
  bool m_bHandedOver = false;
  bool m_bHandOverFailed = false;
  bool m_bNotScanned = false;  // the hand-over failed: the virus scanner said nothing
  bool m_bInternal = false;
  int m_iIdentifier = 0;
  std::string m_Name;

  // Session state.
  // kLineSize bytes, reserved and never cleared: an idle session touches
  // only what its lines used.
  std::unique_ptr<char[]> m_pLineBuffer;
  char* m_pLine = nullptr;
  bool m_bAllowedHost = false;
  bool m_bAuthenticated = false;
  std::string m_User;
  int m_iAuthFailures = 0;
  int m_iBadCommands = 0;
  std::string m_HeloName;
  // The client's name by its PTR record, asked once per connection.
  std::string m_ClientName;
  bool m_bClientNameKnown = false;
  bool m_bExtended = false;
  bool m_bMailGiven = false;  // MAIL FROM: of the current transaction
  bool m_bHeaderPart = false;
  bool m_bDroppingHeader = false;
  size_t m_iHeaderLineLength = 0;
  bool m_bHasDate = false;       // the header holds these fields
  bool m_bHasMessageId = false;
  int m_iRcptAccepted = 0;       // RCPT commands accepted in the transaction
  bool m_bStoreFailed = false;   // a write of the text failed
  bool m_bForExecution = false;  // a recipient is the execution mailbox
  bool m_bDiscardingCommand = false;
  bool m_bMidLine = false;  // the last command piece did not end its line
  bool m_bRecipientWriteFailed = false;
  bool m_bCounted = false;
  std::string m_LocalHostName;
  std::string m_ServerName;
  ZRSmtpDataScanner m_Scanner;
  std::string m_TextBuffer;
  std::vector<Traffic> m_PendingTraffic;

  static std::atomic<int> s_smtpClients;
};
