// ZRThreadPop3: a POP3 server session (RFC 1939, with CAPA, STLS, SASL
// AUTH of RFC 5034 and the private XSENDER), from the admitted connection
// to QUIT. The POP3 listener (ZRAccessListeners) builds it on its thread
// manager; it deletes itself when the session ends.
//
// Session (OverridableExecution): "Strict CRLF On Pop3" makes only CR LF
// end a line; the accepted socket is opened (implicit TLS); a denied host
// or a client the DNS block lists name ("Use DNSBL for POP3") is refused
// without a word, after "Sleep On DNS Black List" ms; the greeting 230
// carries an APOP stamp "<pid.tid.time.random@host>" that never repeats.
// Then lines are read into a 32768-byte buffer and matched against the
// command table (ZRPop3Command): an unknown command, an empty line and a
// maildrop command before a login get 161, a malformed argument 217, and
// the session goes on (RFC 1939: fetchmail asks for LAST and UIDL); the
// tenth such refusal in a row ends it. A line longer than the buffer gets
// 213 and is dropped whole, never run in pieces. After a login command
// the session ends when the failed logins pass the SMTP setting "Max
// Failure Allowed" (after the failing command's reply).
//
// Logins (ZRThreadPop3Login.cpp): USER takes any name and PASS checks it
// with the password, so a stranger cannot tell which accounts exist (both
// causes get 194); USER/PASS and AUTH LOGIN/PLAIN check
// the password with the users table (ZRLocalUsersPop3), APOP the digest of
// the greeting's stamp, AUTH CRAM-MD5 and NTLM (NTLMv2 only) run the
// shared SASL module (ZRSaslServer) with "+ " continuations and initial
// responses; a mechanism whose "Enable POP3 ..." switch is off is refused
// (176) and counted. Every failure counts for the session and for the
// client's address (the abuse counter); a good login clears the address.
// The mailbox is the row's "Mailbox", else the user name, which must then
// pass ZRPop3Maildrop::IsOutsideMailboxName; its INBOX is created, loose
// message files in the mailbox folder are entered into the INBOX with
// fresh numbers, and the maildrop snapshot is taken. STLS (only before a
// login, once, on a plain connection, "Enable Pop3 StartTls") drops any
// plaintext sent after it and any USER given before it. Once logged in,
// USER, PASS, APOP, AUTH and STLS are refused (215); STLS's refusals say
// why: not offered (216), or TLS already on (166). Passwords in clear
// follow the suite's one rule (ZRClearPasswords.h): while TLS is
// configured, a client outside the loopback is offered neither USER nor
// AUTH LOGIN and PLAIN before STLS (218 when it asks with USER, PASS or
// AUTH); while the POP3 certificate or key cannot be used, not STLS
// either, until the pair can be read again. CAPA's SASL line lists exactly
// the mechanisms AUTH takes at that moment.
//
// Maildrop (ZRThreadPop3Maildrop.cpp): STAT, LIST, UIDL, RETR, TOP, DELE,
// RSET, XSENDER and the commit at QUIT over ZRPop3Maildrop. A missing or
// deleted message number gets 211; RETR and TOP send the stored bytes
// (ZRPop3Transfer); UIDs are the counter digits of the message names. QUIT
// commits only this session's deletions and answers 212 when a message
// could not be removed; a session that ends otherwise removes nothing.
//
// Transcript ("Mail Debug Enable" and "Mail Debug Enable Pop3"): the file
// POP3<unique>.log in the log folder, mode 0600, with "PASS ****", "APOP
// <user> ****" and "<AUTH data>" in place of credentials, and the text of
// RETR and TOP as one line with its size.
//
// Ownership: the session owns its socket, maildrop and transcript. One
// thread drives it; the class-wide count is atomic. Log lines "TP3: ...".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ZRPop3Command.h"
#include "ZRPop3Maildrop.h"
#include "ZRSaslServer.h"
#include "ZRThreadProtocol.h"
#include "ZRClearPasswords.h"
#include "ZRMailboxLock.h"
#include "ZRTlsPairCheck.h"

class ZRLoginAttempt;

class ZRThreadPop3 : public ZRThreadProtocol {
 public:
  static constexpr int kLineSize = 32768;
  static constexpr size_t kMaxName = 259;
  // Bytes of a message read and sent at once.
  static constexpr size_t kTransferBlock = 65536;
  // Refused commands in a row that end the session.
  static constexpr int kMaxRefusedInRow = 10;

  ZRThreadPop3(ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadPop3() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

  // The class-wide count of connected POP3 sessions (the listener reads it
  // against "Pop3 Maximum Clients"); each session moves it once.
  static int Pop3ClientCount();
  // The service's POP3 certificate and key, as its start and its sessions
  // look at them.
  static ZRTlsPair TlsPair();

  // Command handlers: true goes on with the session, false ends it (a write
  // to the client failed, or a TLS switch failed).
  bool UserResponse(std::string_view argument);
  bool PassResponse(std::string_view argument);
  bool ApopResponse(std::string_view argument);
  bool AuthResponse(std::string_view argument);
  bool StlsResponse();
  bool CapaResponse();
  bool StatResponse();
  bool ListResponse(std::string_view argument);
  bool UidlResponse(std::string_view argument);
  bool RetrResponse(std::string_view argument);
  bool TopResponse(std::string_view argument);
  bool DeleResponse(std::string_view argument);
  bool RsetResponse();
  bool QuitResponse();

  // The mailbox was renamed or deleted under the session: every command
  // gets "-ERR [SYS/TEMP]" (QUIT too when a message marked deleted was not
  // removed: RFC 1939 says a QUIT whose removal failed is -ERR) and the
  // session ends; nothing under the old name is touched.
  bool MailboxLost(const ZRPop3Command& command);
  bool IsAuthenticated() const { return m_bAuthenticated; }
  int GetFailedLogins() const { return m_iFailedLogins; }
  const std::string& GetUserName() const { return m_UserName; }
  const std::string& GetTimeStamp() const { return m_TimeStamp; }
  const ZRPop3Maildrop& GetMaildrop() const { return m_Maildrop; }

 private:
  enum class Flow { Go, End };

  bool StartChecks();
  void CommandLoop();
  Flow HandleLine(char* line, size_t length);
  Flow Dispatch(const ZRPop3Command& command);
  // The refusals that count towards kMaxRefusedInRow: an unknown command
  // (161), a malformed argument (217). False when the write failed.
  bool Unknown();
  bool Malformed();
  void LogClientLine(const ZRPop3Command& command, const char* line);
  // A reply by its number; false when it could not be written.
  bool Reply(int number, ...);
  // A refusal while the data server did not answer: "-ERR [SYS/TEMP]" (RFC 3206).
  ReplyKind ClassifyReply(std::string_view text) const override;
  std::string TemporaryFailure(std::string_view refusal) const override;
  // Sends a built answer in one write, and (log) its transcript copy.
  bool SendAnswer(const std::string& answer, bool log = true);
  void W3C(const char* method, const char* status, const char* text1 = nullptr);
  void ResetUserInfo();

  // Logins.
  // Every check of a password takes its attempt's turn first
  // (ZRLoginAttempt::Wait): Login ends it as passed, LoginFailure as failed
  // (an attempt that took no turn yet waits for it first).
  bool Login(const std::string& user, const char* mechanism, bool clearBanned, bool record,
             ZRLoginAttempt& attempt);
  void LoginFailure(const char* mechanism, ZRLoginAttempt& attempt);
  // The mailbox and INBOX of the user; false when there is none to use.
  bool GetUserInfo(const std::string& user);
  void MoveMessagesToInbox();
  bool AuthReadLine(std::string* line);
  // STLS and the passwords in clear, as the suite's rule has them for this
  // session now.
  ZRClearPasswords ClearPasswords() const;

  // Maildrop.
  bool SendMessage(int64_t n, int number, int64_t bodyLines, const char* method);

  // Session state.
  std::unique_ptr<char[]> m_pLineBuffer;
  bool m_bDiscardingLine = false;
  bool m_bRefused = false;  // the command being handled was refused as unknown or malformed
  int m_iRefusedInRow = 0;
  std::string m_UserName;
  bool m_bAuthenticated = false;
  int m_iFailedLogins = 0;
  std::string m_MailboxDirectory;
  std::string m_InboxDirectory;
  ZRMailboxLock::Session m_Mailbox;  // held by each command after the login
  ZRMailboxLock::Use m_LoginHold;    // the same, during the login
  int32_t m_iReadOnly = 0;
  int32_t m_iMessageLimit = 0;
  std::string m_TimeStamp;
  std::string m_LocalHostName;
  ZRPop3Maildrop m_Maildrop;
  std::string m_Answer;  // reused by RETR and TOP
  std::unique_ptr<char[]> m_pBlock;  // kTransferBlock bytes, from the first RETR or TOP on
  bool m_bCounted = false;
  bool m_bOpened = false;

  static std::atomic<int> s_pop3Clients;
};
