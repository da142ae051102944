// ZRThreadProtocol: what every protocol session thread has in common
// (SMTP, POP3, IMAP, NNTP, HTTP and tunnel sessions derive from it):
// formatted responses, a per-session transcript, and the count of
// connected protocol clients of the process.
//
// Responses are formatted into an area of 8192 bytes and written with the
// output stream's WriteLine; a text cut at the area's end still ends in
// CR LF, so it is sent rather than held back waiting for a line end.
//
// Transcript: the protocol class opens m_Transcript when its debug setting
// is on; writes to a transcript never opened do nothing; a transcript
// stops at its size limit with a line that says so (ZRTranscript). A line that
// carries a secret (PASS, AUTH payloads, LOGIN) is written masked: the
// protocol calls SetSecretLine before handing such a client line to
// WriteClientLineToLog, which then writes "<command> ****". A session whose
// every line may carry a secret in a field of its own (the web server's
// request line, headers and form bodies) sets the transcript's mask once
// (SetTranscriptMask): each write then goes through that dialogue's
// masking rule, so no page or caller can forget it. A message's
// text (DATA, RETR, TOP, FETCH bodies, APPEND and POST literals, web pages
// and downloads) never goes into a transcript: it stands there as one line
// with its size (WriteTextSizeToLog), so a transcript stays a record of the
// dialogue and small whatever the mail it carried.
//
// The data server (tables that live in OvaData): when a call of this
// session's thread to it failed (it did not answer within its bound, or
// is known to be silent) since the last final reply, the refusal the
// protocol is about to send (what the command decided without the table:
// "unknown user", "login failed", "no such group") is not the answer:
// the protocol's temporary failure goes instead (ClassifyReply and
// TemporaryFailure, each protocol's own: SMTP 451 4.3.0 and 454 4.7.0 for
// AUTH, POP3 "-ERR [SYS/TEMP]", IMAP "NO [UNAVAILABLE]", NNTP 403). A
// positive reply stays (the command went on without the table).
//
// Client count: one atomic count of connected protocol clients per
// process (all protocols together); each protocol class keeps its own
// count as well and moves this one with it. The settings objects reload
// changed tables only while it is 0.
//
// Ownership and threads as ZRThreadSocketAccept; the counts are atomic.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "ZRExport.h"
#include "ZRMem.h"
#include "ZRThreadSocketAccept.h"
#include "ZRTranscript.h"

class ZRThreadProtocol : public ZRThreadSocketAccept {
 public:
  static constexpr int kResponseSize = 8192;
  static constexpr int kPeerEntrySize = 32;

  ZRThreadProtocol(ZRThreadManager* manager = nullptr, bool autoDelete = false);
  ~ZRThreadProtocol() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  // A client its listener refused never spoke to the session: its
  // transcript, opened when the session was built, is removed.
  void OverridableRefused() override;
  // The protocol clients connected in the process.
  int GetClientCount() override { return ConnectedClients(); }
  // Marks the data server's calls so far before the admission checks.
  bool OverridableAdmission() override;

  // What a reply text is to the protocol: a final reply to a command
  // (positive or a refusal) or another line (greeting parts, untagged
  // data, continuation lines).
  enum class ReplyKind { kOther, kPositive, kRefusal };
  virtual ReplyKind ClassifyReply(std::string_view) const { return ReplyKind::kOther; }
  // The protocol's temporary failure in place of a refusal (the whole
  // text, line end included).
  virtual std::string TemporaryFailure(std::string_view refusal) const { return std::string(refusal); }
  // A call to the data server failed since the last final reply.
  bool DataServerFailed() const;
  // The words of every protocol's temporary failure for it.
  static std::string DataServerSilentText();
  // The last line of a reply text, without its line end.
  static std::string_view LastLine(std::string_view text);

  virtual bool WriteResponse(const char* format, ...) ZR_PRINTF(2, 3);
  virtual bool WriteResponseLogBlock(const char* format, ...) ZR_PRINTF(2, 3);
  virtual bool WriteResponseLogLine(const char* format, ...) ZR_PRINTF(2, 3);
  // A reply whose format comes from a reply table rather than the code:
  // formatted and written as WriteResponse does, and logged as one line
  // (line) or as the block it is.
  bool WriteTableReply(const char* format, va_list args, bool line);
  // Opens this session's transcript, "<folder>/<prefix><unique number>.log",
  // private to the suite (it shows what the client sent and read), bounded
  // by "Mail Debug Maximum Size". A failure is logged under the protocol's
  // own names (where, "TP3" ...).
  bool OpenTranscript(const std::string& folder, const char* prefix, const char* where, const char* tag);
  // Held output takes the transcript along: its lines reach the file with
  // the answer they belong to, in one write.
  bool FlushOutput() override;
  void HoldOutput(bool on);
  virtual int WriteToLog(const char* text);
  virtual int WriteLineToLog(const char* text);
  virtual int WriteBlockToLog(const char* data, size_t length);
  virtual int WriteBlockToLog(const char* text);

  // The next client line written with WriteClientLineToLog carries a
  // secret: only its first shown characters (0: its first word, the
  // command; an IMAP session names its tag and command) are written,
  // followed by " ****".
  void SetSecretLine(bool on, size_t shown = 0) {
    m_bSecretLine = on;
    m_iSecretShown = shown;
  }
  // How every write to the transcript is masked: the dialogue's own mask
  // (an HTTP session gives ZRHttpMaskCredentials: cookies, credentials,
  // and passwords, tokens and session ids in queries, forms and header
  // values such as Referer and Origin, written "****"); null writes as
  // written. A function, so that this layer needs no protocol's parser.
  using TranscriptMask = std::string (*)(std::string_view);
  void SetTranscriptMask(TranscriptMask mask) { m_TranscriptMask = mask; }
  // A client's line to the transcript (masked when SetSecretLine was
  // called; the switch is reset).
  int WriteClientLineToLog(const char* line);
  // The line that stands for bytes of message text in the transcript:
  // "[<bytes> bytes of message text]".
  int WriteTextSizeToLog(uint64_t bytes);

  // A transcript is being written (a caller may skip preparing its lines).
  bool IsTranscriptOpen() const { return static_cast<FILE*>(m_Transcript) != nullptr; }

  // The class-level count of connected protocol clients.
  static int ConnectedClients();
  static int IncrementClientCount();
  // -1 unless already 0.
  static int DecrementClientCount();

 protected:
  // Formats and writes; text receives the formatted response.
  bool Respond(char** text, const char* format, va_list args) ZR_PRINTF(3, 0);

  ZRMem m_Line;
  ZRTranscript m_Transcript;
  char m_szPeerEntry[kPeerEntrySize] = {};
  int m_iPeerSlot = -1;

 private:
  // The transcript's bytes as the mask leaves them.
  int WriteMasked(const char* data, size_t length);

  bool m_bSecretLine = false;
  size_t m_iSecretShown = 0;
  uint64_t m_iDataBreaks = 0;  // the thread's failed data-server calls at the last final reply
  TranscriptMask m_TranscriptMask = nullptr;
  static std::atomic<int> s_clients;
};
