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
// denied hosts with reply 26 (a DNS-listed client without a reply), then
// greets and reads lines into a 32768-byte buffer until QUIT, a failed
// read or write, or a handler that ends the session. Commands are matched
// as ZRSmtpCommand says. A command line longer than the buffer gets one
// reply 23 and the rest of it is read and dropped. Replies come from the
// numbered texts (ZRSmtpReplies).
//
// Transactions: RCPT TO: needs a MAIL FROM: of the current message, and
// DATA a MAIL FROM: since the last message (else reply 46); DATA without
// an accepted recipient gets reply 19 and ends the session. The message
// text ends as ZRSmtpDataScanner says; its end hands the message over
// (below) and only then is reply 22 sent (24 when the hand-over failed).
// Client lines "X-Ova-Smtp-Auth:" in the header are dropped: only the
// server writes that line.
//
// Recipients: an external client reaches local users and, with "PostMaster
// Enable", any address of a local domain; an internal client (allowed host
// or authenticated) any address. A domain that is neither a host name nor
// an "[IPv4]" literal, or an address holding an illegal character, is
// refused with reply 32 and leaves no line (a domain names a queue folder
// later). A recipients-file line that cannot be written answers 24 and
// ends the session.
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
//
// Files (all text mode: a line feed reaches the disk as CR LF):
//   N.in    the message: three trace lines ("Received: from ..."), then the
//           text the client sent after DATA;
//   N.rcpt  the envelope: "<" sender, ">" recipient, "+" added and "*"
//           refused recipient lines;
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
// cross-process lock, which no reply should wait for. Only
// when it returns true may the 250 go out; false (a write, sync or move
// failed) means reply 24, and N.rcpt never reaches Received then: it stays
// in Incoming. The dispatcher treats only pairs whose N.rcpt is in
// Received, so it never sees half a message.
//
// CloseMessage ends the message: it hands over a complete message that was
// not handed over yet, deletes a pair that never got an envelope line (a
// connection that sent no MAIL FROM leaves nothing but its N.log), and
// keeps a partial one in Incoming for the archive rules.
//
// The reverse-lookup name goes into the "Received: from" line only when it
// is a valid host name (letters, digits, '-', '.'): a PTR record is the
// client's own text.
//
// Ownership: the session owns its pair and files. One thread (the
// session's) drives all of this. Log lines "TSM: ...".
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZRExport.h"
#include "ZRSmtpCommand.h"
#include "ZRThreadProtocol.h"

class ZRSpoolPair;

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
  bool MailResponse(const char* line);
  bool RcptResponse(const char* line);
  bool AuthResponse(const char* line);
  bool StartTlsResponse(const char* line);
  bool HelpReponse(const char* line);
  bool XipaResponse(const char* line);
  // One recipient, through the distribution lists.
  void TreatDistributionList(const std::string& chain, const std::string& address, int depth);
  // One final recipient: true when a recipients-file line was written
  // (also a refused "*" line), false for an empty or invalid address.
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
  // The three trace lines; always true.
  bool WriteReceivedFrom();

  // The reverse lookup of the client's dotted address (tests replace it);
  // null restores the system's.
  using ReverseLookup = bool (*)(const char* dotted, char* name, size_t capacity);
  static void SetReverseLookup(ReverseLookup lookup);
  // Letters, digits, '-' and '.', 1 to 255 characters.
  static bool IsValidHostName(const char* name);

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

 private:
  enum class Flow { Go, End };

  // Session steps.
  bool StartChecks();
  void Refuse(bool wait);
  bool Greet();
  void CommandLoop();
  Flow HandleCommand(char* line, size_t length);
  Flow HandleDataPiece(const char* piece, size_t length, bool complete);
  Flow EndOfData();
  bool MessageText(const ZRSmtpDataScanner::Piece& piece);
  bool WriteAddedHeaders();
  bool EhloResponse();
  bool DataResponse(const char* line);
  bool RsetResponse();
  void NoteReturnReceipt(const char* line, size_t length);
  // A reply by its number; false when it could not be written.
  bool Reply(int number, ...);
  // Rest of the transaction after a refused recipient-file write.
  bool RecipientLine(const std::string& text);
  // AUTH parts.
  bool AuthFailure(const char* status, const char* mechanism, int reply);
  bool AuthReadLine(std::string* line);
  void W3C(const char* method, const char* status, const char* text1 = nullptr, const char* text2 = nullptr);
  void ResetTransaction();
  void SendNotification();

  void ResetMessageState();
  // Writes the collected message text; false when the write failed.
  bool FlushText();
  bool WriteSpoolLine(bool recipients, const char* text);
  bool WriteFormatted(bool recipients, const char* format, va_list args) ZR_PRINTF(3, 0);
  void LogMoveFailure(bool recipients);
  void RunChecks(const std::string& path);
  void WriteW3CRecord(const std::string& fileName);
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
  bool m_bMailGiven = false;  // MAIL FROM: of the current transaction
  bool m_bHeaderPart = false;
  bool m_bDroppingHeader = false;
  size_t m_iHeaderLineLength = 0;
  bool m_bDiscardingCommand = false;
  bool m_bRecipientWriteFailed = false;
  bool m_bCounted = false;
  std::string m_LocalHostName;
  ZRSmtpDataScanner m_Scanner;
  std::string m_TextBuffer;
  std::vector<Traffic> m_PendingTraffic;

  static std::atomic<int> s_smtpClients;
};
