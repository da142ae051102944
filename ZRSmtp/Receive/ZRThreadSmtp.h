// ZRThreadSmtp: an SMTP server session. This part holds the message the
// session is receiving: its spool pair in the Incoming folder, its session
// log, the per-message state, and the hand-over to the Received folder.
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
// Received (the folder synced), the content checks and the "Extra Command"
// on it there, the W3C "MAILFROM" record, the traffic counters of
// LocalMailbox.txt, and N.rcpt moved last (the folder synced again). Only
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
#include <cstdint>
#include <memory>
#include <string>

#include "ZRExport.h"
#include "ZRThreadProtocol.h"

class ZRSpoolPair;

class ZRThreadSmtp : public ZRThreadProtocol {
 public:
  static constexpr size_t kFormatSize = 1024;
  static constexpr int kMaxLocalRecipients = 256;

  ZRThreadSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadSmtp() override;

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
  // write fails or no message is open.
  bool WriteToMsgFile(const char* text);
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
  bool IsInternal() const { return m_bInternal; }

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
  void ResetMessageState();
  bool WriteLine(bool recipients, const char* text);
  bool WriteFormatted(bool recipients, const char* format, va_list args) ZR_PRINTF(3, 0);
  void LogMoveFailure(bool recipients);
  void RunChecks(const std::string& path);
  void WriteW3CRecord(const std::string& fileName);
  void UpdateTrafficCounters();

  std::unique_ptr<ZRSpoolPair> m_pPair;
  std::string m_MessageNumber;
  bool m_bEnvelopeWritten = false;
  bool m_bHandedOver = false;
  bool m_bHandOverFailed = false;
  bool m_bInternal = false;
  int m_iIdentifier = 0;
  std::string m_Name;
};
