// DATA and the message text of the SMTP session (see ZRThreadSmtp.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ZREmail.h"
#include "ZRReceiptField.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRReturnReceipt.h"
#include "ZRStreamInSocket.h"
#include "ZRSmtpSessionLog.h"
#include "ZRThreadSmtp.h"

namespace {

constexpr const char* kProgramName = "Quillmere";
constexpr const char* kVersion = "4.9.07.020";
constexpr const char* kReturnReceipt = "Return-Receipt-To";
// Header fields only this server writes: a client's are dropped (the
// receipt field, which nobody writes any more, too: ZRReceiptField).
constexpr const char* kServerFields[] = {"X-Ova-Smtp-Auth", "Return-Path"};
// RFC 5322 2.1.1: the longest line a message may carry, without CR LF.
constexpr size_t kLongestHeaderLine = 998;

ZRGlobalSmtp& Settings() { return *ZRGlobalSmtp::GetInstance(); }

// The header line begins with the field's name, then blanks and ':'.
bool IsField(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !ZRStartsWithNoCase(line, name)) return false;
  size_t at = name.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

}  // namespace

ZRThreadSmtp::Outcome ZRThreadSmtp::DataResponse(const char*, const char* argument) {
  if (*argument) return ErrorReply(47);
  if (!m_bMailGiven) return ErrorReply(46);
  if (m_iRecipientCount == 0) return ErrorReply(19);
  WriteReceivedFrom();
  if (!Reply(20)) return Outcome::End;
  m_bDataMode = true;
  m_bHeaderPart = true;
  m_bDroppingHeader = false;
  m_iHeaderLineLength = 0;
  m_bHasDate = false;
  m_bHasMessageId = false;
  m_Scanner.Begin();
  return Outcome::Done;
}

ZRThreadSmtp::Flow ZRThreadSmtp::HandleDataPiece(const char* data, size_t length, bool complete) {
  ZRSmtpDataScanner::Piece piece = m_Scanner.Take(std::string_view(data, length), complete);
  // Only a field of the header section asks for a receipt: a line of the
  // body that looks like one is text.
  if (m_bHeaderPart && piece.lineStart && IsField(piece.text, kReturnReceipt)) NoteReturnReceipt(piece.text);
  if (piece.end) return EndOfData();
  MessageText(piece);
  return Flow::Go;
}

int ZRThreadSmtp::RefusalOfMessage() const {
  if (m_bMessageTruncated) return 44;
  if (m_bStoreFailed) return 24;
  return 0;
}

ZRThreadSmtp::Flow ZRThreadSmtp::EndOfData() {
  // A text that is all header still gets the fields a submission lacks.
  if (RefusalOfMessage() == 0 && m_bHeaderPart && !m_bAddedHeadersWritten && !WriteSubmissionFields())
    m_bStoreFailed = true;
  m_bHeaderPart = false;
  m_iMessageSize += 1;
  // The text stands in the transcript as its size.
  WriteTextSizeToLog(uint64_t(m_iMessageSize));
  m_bDataMode = false;
  m_bMailGiven = false;
  int refusal = RefusalOfMessage();
  if (refusal == 0 && !WriteReceiptRequest()) {
    LogStorageFailure("write of the recipients file");
    refusal = 24;
  }
  if (refusal == 0) {
    // The message is on stable storage before the client hears so.
    m_bMessageComplete = true;
    if (HandOverMessage()) return Reply(22) ? Flow::Go : Flow::End;
    refusal = m_bNotScanned ? 60 : 24;
  }
  if (refusal == 24) zrsmtp::SessionLog("TSM: Message %s could not be handed over", m_MessageNumber.c_str());
  // Nothing of a refused message stays on disk; the session log goes on
  // in the next message's.
  m_bMessageRefused = true;
  DiscardMessage();
  NextMessage();
  return Reply(refusal) ? Flow::Go : Flow::End;
}

bool ZRThreadSmtp::WriteSubmissionFields() {
  // RFC 6409 8.2 and 8.3: the submission server of an authenticated or
  // internal client adds the Date and Message-ID a message lacks.
  if (!IsInternal()) return true;
  if (!m_bHasDate) {
    char date[128] = {};
    ZREmailDate(date, sizeof date, Settings().m_TimeZone.c_str());
    if (!WriteToMsgFileVar("Date: %s", date)) return false;
  }
  if (!m_bHasMessageId && !WriteToMsgFileVar("Message-ID: <%s@%s>", m_MessageNumber.c_str(), ServerName().c_str()))
    return false;
  m_bHasDate = m_bHasMessageId = true;
  return true;
}

bool ZRThreadSmtp::WriteReceiptRequest() {
  // A receipt means delivery: the request goes into the envelope, beside
  // the recipients, for the dispatcher, the mover and the outbound mailer,
  // which send one per recipient the message reaches. Only a client the
  // service trusts may ask.
  if (!IsInternal()) return true;
  std::string line = zrreceipt::EnvelopeLine(m_ReturnReceipt);
  if (line.empty()) return true;
  zrsmtp::SessionLog("TSM: Notification Required will/would be sent to %s", m_ReturnReceipt.c_str());
  return WriteToRcptFile(line.c_str());
}

bool ZRThreadSmtp::WriteAddedHeaders() {
  ZRGlobalSmtp& settings = Settings();
  m_bAddedHeadersWritten = true;
  if (!WriteSubmissionFields()) return false;
  if (settings.m_AddExtraHeaders != 1 || settings.m_HideSoftwareTitle != 0) return true;
  if (!WriteToMsgFileVar("X-Ova-%s: %s; Version %s", "Smtp-Program", kProgramName, kVersion)) return false;
  if (!m_bAuthenticated) return true;
  // The login stays inside unless the administrator wants it shown, or
  // administration by mail must check who sent the message.
  if (settings.m_SmtpAuthHeaderNamesUser != 0 || m_bForExecution)
    return WriteToMsgFileVar("X-Ova-Smtp-Auth: Authenticated As %s", m_User.c_str());
  return WriteToMsgFile("X-Ova-Smtp-Auth: Authenticated");
}

// The header's own rules for a piece of text: fields only the server
// writes are dropped with their continuation lines, and a line is cut
// beyond the longest a message may carry. False when the piece is dropped.
bool ZRThreadSmtp::HeaderPiece(const ZRSmtpDataScanner::Piece& piece, std::string_view* text) {
  ZRGlobalSmtp& settings = Settings();
  if (piece.lineStart) {
    m_iHeaderLineLength = 0;
    bool folded = !text->empty() && (text->front() == ' ' || text->front() == '\t');
    if (!folded) {
      m_bDroppingHeader = ZRReceiptField::Begins(*text);
      for (const char* field : kServerFields)
        if (IsField(*text, field)) m_bDroppingHeader = true;
      if (IsField(*text, "Date")) m_bHasDate = true;
      if (IsField(*text, "Message-ID")) m_bHasMessageId = true;
    }
  }
  if (m_bDroppingHeader) return false;
  if (settings.m_CutLinesTooLongInHeader == 1) {
    size_t column = std::max<size_t>(settings.m_CutLinesTooLongAtColumn > 0 ? size_t(settings.m_CutLinesTooLongAtColumn) : 0,
                                     kLongestHeaderLine);
    size_t room = m_iHeaderLineLength < column ? column - m_iHeaderLineLength : 0;
    m_iHeaderLineLength += text->size();
    if (text->size() > room) *text = text->substr(0, room);
  }
  return true;
}

void ZRThreadSmtp::MessageText(const ZRSmtpDataScanner::Piece& piece) {
  ZRGlobalSmtp& settings = Settings();
  std::string_view text = piece.text;
  // Lines of any length are taken and stored as they came (real clients
  // send them); only the size limit bounds the text.
  m_iMessageSize += int64_t(text.size());
  if (RefusalOfMessage() != 0) return;  // read to its end, kept nowhere
  if (m_iMessageSize > int64_t(settings.m_MaximumMessageSize)) {
    zrsmtp::SessionLog("TSM: Message Size Greater than Maximum Allowed");
    m_bMessageTruncated = true;
    W3C("TRUNCATE", "554");
    return;
  }
  bool emptyLine = piece.lineStart && piece.complete && text.empty();
  if (emptyLine) {
    m_bHeaderPart = false;
    m_bDroppingHeader = false;
    if (!m_bAddedHeadersWritten && !WriteAddedHeaders()) {
      m_bStoreFailed = true;
      return;
    }
  }
  if (m_bHeaderPart && !HeaderPiece(piece, &text)) return;
  if (!WriteToMsgFileRaw(text.data(), text.size(), piece.complete)) {
    LogStorageFailure("write");
    m_bStoreFailed = true;
  }
}
