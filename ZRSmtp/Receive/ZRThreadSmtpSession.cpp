// The SMTP session: start checks, greeting, command loop and message text
// (see ZRThreadSmtp.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "ZREmail.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRShare.h"
#include "ZRSmtpReplies.h"
#include "ZRSmtpUtility.h"
#include "ZRSocket.h"
#include "ZRSpoolPair.h"
#include "ZRStreamInSocket.h"
#include "ZRThreadSmtp.h"

namespace {

constexpr int32_t kSmtpCounter = 5;
constexpr const char* kProgramName = "Quillmere";
constexpr const char* kVersion = "4.9.07.020";
constexpr const char* kReturnReceipt = "Return-Receipt-To: ";
constexpr const char* kAuthHeader = "X-Ova-Smtp-Auth:";
constexpr const char* kTruncationMark[] = {"", "**************************************",
                                           "**** File Has Been Truncated Here ****",
                                           "**************************************", ""};

void Log(const char* format, ...) ZR_PRINTF(1, 2);
void Log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Peer text never brings control characters into the log.
  for (char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) *p = '?';
  WriteLogDll(__FILE__, __LINE__, "ZRThreadSmtp", "%s", text);
}

ZRGlobalSmtp& Settings() { return *ZRGlobalSmtp::GetInstance(); }

// Removes the line end (LF, CR LF) of a line of length bytes; the new
// length.
size_t StripLineEnd(char* line, size_t length) {
  if (length && line[length - 1] == '\n') --length;
  if (length && line[length - 1] == '\r') --length;
  line[length] = '\0';
  return length;
}

}  // namespace

std::atomic<int> ZRThreadSmtp::s_smtpClients{0};

int ZRThreadSmtp::SmtpClientCount() { return s_smtpClients.load(); }

int ZRThreadSmtp::IncrementSmtpClientCount() {
  IncrementClientCount();
  return s_smtpClients.fetch_add(1) + 1;
}

int ZRThreadSmtp::DecrementSmtpClientCount() {
  int current = s_smtpClients.load();
  while (current > 0 && !s_smtpClients.compare_exchange_weak(current, current - 1)) {
  }
  DecrementClientCount();
  return current > 0 ? current - 1 : 0;
}

void ZRThreadSmtp::OverridableTimeOut() {}

bool ZRThreadSmtp::Reply(int number, ...) {
  const char* format = zrsmtp::ReplyFormat(number);
  va_list args;
  va_start(args, number);
  bool ok = WriteTableReply(format, args, true);
  va_end(args);
  return ok;
}

void ZRThreadSmtp::W3C(const char* method, const char* status, const char* text1, const char* text2) {
  ZRW3CRecord& record = GetW3CRecord();
  if (Settings().m_SmtpW3CLogEnabled == 1) {
    record.m_pMethod = method;
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", status);
    record.m_pText1 = text1;
    record.m_pText2 = text2;
    WriteW3CDll("SMTP", __FILE__, __LINE__, &record, false);
  }
  ResetW3CDll(&record);
  record.m_pText1 = record.m_pText2 = nullptr;
}

void ZRThreadSmtp::Refuse(bool wait) {
  W3C("REJECT", "554");
  int sleep = Settings().m_SleepOnDnsBlackList;
  if (wait && sleep > 100) usleep(useconds_t(sleep) * 1000);
}

bool ZRThreadSmtp::StartChecks() {
  ZRGlobalSmtp& settings = Settings();
  const char* address = GetPeerText();
  if (m_iPeerSlot < 0) m_iPeerSlot = ZRShareSetIp(kSmtpCounter, address);
  if (!IsMessageOpen()) {
    Log("TSM: Output Files have not been opened - System could be short");
    Reply(24);
    W3C("REJECT", "554");
    return false;
  }
  bool banned = false, spam = false;
  ZRSocket::TestActions(address, &banned, &spam);
  if (banned) {
    Log("TSM: Address has been Banned <%s>", address);
    Reply(26);
    Refuse(true);
    return false;
  }
  if (ZRSocket::TestDeniedHost(address)) {
    Reply(26);
    Refuse(true);
    return false;
  }
  char report[ZRSocket::kReportSize] = {};
  if (settings.m_CheckEmailDnsBL == 1 && ZRSocket::TestDnsBL(address, 1, report, sizeof report)) {
    // Listed now though the listener's look-up missed: the client still hears why.
    Reply(45, report, address);
    Refuse(true);
    return false;
  }
  if (settings.m_SmtpOptimized != 1) W3C("ACCEPT", "100");
  m_bAllowedHost = CheckHostsAllowed();
  WriteReceivedFrom();
  return true;
}

bool ZRThreadSmtp::Greet() {
  char own[288] = {};
  if (!Settings().m_LocalHostName.empty())
    snprintf(own, sizeof own, "%s", Settings().m_LocalHostName.c_str());
  else
    ZRGetLocalHostname(own, sizeof own);
  m_LocalHostName = own;
  char greeting[512] = {};
  ZRSmtpUtility().Announce("", own, greeting, sizeof greeting);
  if (Settings().m_HideSoftwareTitle == 1) return Reply(28, greeting, kVersion);
  return Reply(27, greeting, kVersion);
}

uint32_t ZRThreadSmtp::OverridableExecution() {
  ZRGlobalSmtp& settings = Settings();
  if (!IsMessageOpen()) OpenMessage();
  m_pLineBuffer.reset(new (std::nothrow) char[kLineSize]);
  m_pLine = m_pLineBuffer.get();
  if (!OpenSocketAccept(true, false, false)) {
    W3C("ERROR", "500");
    return 0;
  }
  if (settings.m_StrictCrlfOnSmtp == 1 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (!m_pLine) {
    Reply(24);
    return 0;
  }
  if (!StartChecks()) return 0;
  if (!Greet()) return 0;
  m_bMessageTruncated = false;
  CommandLoop();
  return 0;
}

void ZRThreadSmtp::NoteReturnReceipt(const char* line, size_t length) {
  size_t prefix = strlen(kReturnReceipt);
  if (length < prefix || strncasecmp(line, kReturnReceipt, prefix) != 0) return;
  std::string address(line + prefix, std::min<size_t>(length - prefix, 127));
  address = address.substr(0, address.find_first_of("\r\n"));
  m_ReturnReceipt = address;
  Log("TSM: Notification Required for %s", address.c_str());
}

void ZRThreadSmtp::CommandLoop() {
  bool lineStart = true;
  while (!IsStopRequested()) {
    int n = ReadLine(m_pLine, kLineSize);
    if (n <= 0) {
      CloseSocketAccept();
      return;
    }
    size_t length = size_t(n);
    bool complete = GetInputStream()->LastLineComplete();
    if (lineStart) NoteReturnReceipt(m_pLine, length);
    lineStart = complete;
    Flow flow;
    if (m_bDataMode) {
      flow = HandleDataPiece(m_pLine, length, complete);
    } else if (m_bDiscardingCommand) {
      // The rest of an over-long command line.
      if (complete) m_bDiscardingCommand = false;
      flow = Flow::Go;
    } else if (!complete && length >= size_t(kLineSize - 1)) {
      m_bDiscardingCommand = true;
      WriteLineToLog("(line too long)");
      flow = Reply(23) ? Flow::Go : Flow::End;
    } else {
      flow = HandleCommand(m_pLine, StripLineEnd(m_pLine, length));
    }
    if (flow == Flow::End) {
      CloseSocketAccept();
      return;
    }
  }
}

ZRThreadSmtp::Flow ZRThreadSmtp::HandleCommand(char* line, size_t length) {
  (void)length;
  ZRGlobalSmtp& settings = Settings();
  ZRSmtpCommand command = ZRMatchSmtpCommand(line, settings.m_DynDnsSmtpCommand);
  auto go = [](bool ok) { return ok ? Flow::Go : Flow::End; };
  if (command.verb == ZRSmtpVerb::Data) return go(DataResponse(line));
  if (command.verb == ZRSmtpVerb::Auth) {
    // An initial response is a secret: the log shows the command and the
    // mechanism only.
    const char* p = line + 4;
    p += strspn(p, " ");
    p += strcspn(p, " ");
    if (*p) SetSecretLine(true, size_t(p - line));
    WriteClientLineToLog(line);
    AuthResponse(line);
    return m_iAuthFailures > settings.m_MaxFailureAllowed ? Flow::End : Flow::Go;
  }
  WriteClientLineToLog(line);
  switch (command.verb) {
    case ZRSmtpVerb::Helo:
      return go(Reply(10, m_LocalHostName.c_str()));
    case ZRSmtpVerb::Ehlo:
      return go(EhloResponse());
    case ZRSmtpVerb::Help:
      return go(HelpReponse(line));
    case ZRSmtpVerb::Private:
      return go(XipaResponse(line));
    case ZRSmtpVerb::Mail:
      return go(MailResponse(line));
    case ZRSmtpVerb::Send:
      return go(Reply(11));
    case ZRSmtpVerb::Saml:
      return go(Reply(12));
    case ZRSmtpVerb::Soml:
      return go(Reply(13));
    case ZRSmtpVerb::Rcpt:
      return go(RcptResponse(line));
    case ZRSmtpVerb::Rset:
      return go(RsetResponse());
    case ZRSmtpVerb::Noop:
      return go(Reply(15));
    case ZRSmtpVerb::Turn:
      return go(Reply(16));
    case ZRSmtpVerb::Vrfy:
      return go(Reply(17));
    case ZRSmtpVerb::Expn:
      return go(Reply(18));
    case ZRSmtpVerb::StartTls:
      return go(StartTlsResponse(line));
    case ZRSmtpVerb::Quit:
      Reply(21, m_LocalHostName.c_str());
      return Flow::End;
    default:
      return go(Reply(23));
  }
}

bool ZRThreadSmtp::EhloResponse() {
  ZRGlobalSmtp& settings = Settings();
  const char* host = m_LocalHostName.c_str();
  if (settings.m_SmtpAuthEnabled == 0) return Reply(10, host);
  if (!Reply(29, '-', host, "Hello")) return false;
  if (settings.m_EnableSmtpStartTls == 1 && !GetTLS() && !GetStartTLS() && !Reply(30, '-', "STARTTLS")) return false;
  std::string list;
  auto add = [&list](int32_t on, const char* name) {
    if (on != 1) return;
    if (!list.empty()) list += ' ';
    list += name;
  };
  add(settings.m_EnableSmtpNtlm, "NTLM");
  add(settings.m_EnableSmtpCramMd5, "CRAM-MD5");
  add(settings.m_EnableSmtpLogin, "LOGIN");
  add(settings.m_EnableSmtpPlain, "PLAIN");
  if (!Reply(31, '-', ' ', list.c_str())) return false;
  if (settings.m_EnableSmtpTwoLinesAuth == 1 && !Reply(31, '-', '=', list.c_str())) return false;
  return Reply(30, ' ', "HELP");
}

bool ZRThreadSmtp::HelpReponse(const char*) { return Reply(8); }

bool ZRThreadSmtp::RsetResponse() {
  if (m_bMessageComplete) {
    CloseMessage();
    OpenMessage();
  } else {
    // The message so far is dropped.
    DiscardMessage();
    OpenMessage();
  }
  ResetTransaction();
  if (!IsMessageOpen()) {
    Reply(24);
    return false;
  }
  WriteReceivedFrom();
  return Reply(14);
}

void ZRThreadSmtp::ResetTransaction() {
  m_bMailGiven = false;
  m_bHeaderPart = false;
  m_bDroppingHeader = false;
  m_iHeaderLineLength = 0;
}

bool ZRThreadSmtp::XipaResponse(const char* line) {
  const char* p = line + Settings().m_DynDnsSmtpCommand.size();
  p += strspn(p, " \t");
  if (strncasecmp(p, "QUIT", 4) != 0) return Reply(33, GetPeerText());
  Reply(33, "QUITTING");
  std::string in = MessagePath(), rcpt = RecipientsPath();
  std::string log = m_pPair && m_pPair->LogOpened() ? m_pPair->LogPath() : std::string();
  CloseMessage();
  // Whatever was handed over is no longer at these paths.
  for (const std::string& path : {in, rcpt, log})
    if (!path.empty()) unlink(path.c_str());
  return false;
}

// --- DATA and the message text ----------------------------------------------------------------
bool ZRThreadSmtp::DataResponse(const char* line) {
  m_bHeaderPart = true;
  if (!m_bMailGiven) {
    WriteClientLineToLog(line);
    return Reply(46);
  }
  if (m_iRecipientCount == 0) {
    Reply(19);
    return false;
  }
  WriteClientLineToLog(line);
  if (!Reply(20)) return false;
  m_bDataMode = true;
  m_bDroppingHeader = false;
  m_iHeaderLineLength = 0;
  m_Scanner.Begin();
  return true;
}

ZRThreadSmtp::Flow ZRThreadSmtp::HandleDataPiece(const char* data, size_t length, bool complete) {
  ZRSmtpDataScanner::Piece piece = m_Scanner.Take(std::string_view(data, length), complete);
  if (piece.end) return EndOfData();
  if (MessageText(piece)) return Flow::Go;
  Reply(24);
  return Flow::End;
}

ZRThreadSmtp::Flow ZRThreadSmtp::EndOfData() {
  m_bHeaderPart = false;
  m_iMessageSize += 1;
  // The text stands in the transcript as its size.
  WriteTextSizeToLog(uint64_t(m_iMessageSize));
  m_bDataMode = false;
  m_bMailGiven = false;
  bool ok;
  if (m_bMessageTruncated) {
    m_bMessageRefused = true;
    ok = Reply(44);
  } else {
    // The message is on stable storage before the client hears so.
    m_bMessageComplete = true;
    if (HandOverMessage()) {
      ok = Reply(22);
      SendNotification();
    } else {
      Log("TSM: Message %s could not be handed over", m_MessageNumber.c_str());
      ok = Reply(24);
    }
  }
  m_bMessageComplete = true;
  return ok ? Flow::Go : Flow::End;
}

void ZRThreadSmtp::SendNotification() {
  if (!IsInternal() || m_ReturnReceipt.empty()) return;
  Log("TSM: Notification Required will/would be sent to %s", m_ReturnReceipt.c_str());
  ZREmail mail;
  mail.SetTemplate(Settings().m_ReturnReceiptTemplate.c_str());
  mail.SetEmail(m_ReturnReceipt.c_str());
  mail.SetRCPT(m_ReturnReceipt.c_str());
  mail.SetSubject("SMTP Notification");
  mail.SendEmail(false, false, nullptr);
}

bool ZRThreadSmtp::WriteAddedHeaders() {
  ZRGlobalSmtp& settings = Settings();
  m_bAddedHeadersWritten = true;
  if (settings.m_AddExtraHeaders != 1 || settings.m_HideSoftwareTitle != 0) return true;
  if (!WriteToMsgFileVar("X-Ova-%s: %s; Version %s", "Smtp-Program", kProgramName, kVersion)) return false;
  if (m_bAuthenticated && !WriteToMsgFileVar("X-Ova-Smtp-Auth: Authenticated As %s", m_User.c_str())) return false;
  return true;
}

bool ZRThreadSmtp::MessageText(const ZRSmtpDataScanner::Piece& piece) {
  ZRGlobalSmtp& settings = Settings();
  std::string_view text = piece.text;
  m_iMessageSize += int64_t(text.size());
  if (m_bMessageTruncated) return true;
  if (m_iMessageSize > int64_t(settings.m_MaximumMessageSize)) {
    Log("TSM: Message Size Greater than Maximum Allowed");
    m_bMessageTruncated = true;
    for (const char* line : kTruncationMark) WriteToMsgFile(line);
    W3C("TRUNCATE", "554");
    return true;
  }
  bool emptyLine = piece.lineStart && piece.complete && text.empty();
  if (emptyLine) {
    m_bHeaderPart = false;
    m_bDroppingHeader = false;
    if (!m_bAddedHeadersWritten && !WriteAddedHeaders()) return false;
  }
  if (m_bHeaderPart) {
    if (piece.lineStart) {
      m_iHeaderLineLength = 0;
      bool folded = !text.empty() && (text.front() == ' ' || text.front() == '\t');
      // Only this server says who authenticated.
      if (ZRStartsWithNoCase(text, kAuthHeader))
        m_bDroppingHeader = true;
      else if (!folded)
        m_bDroppingHeader = false;
    }
    if (m_bDroppingHeader) return true;
    if (settings.m_CutLinesTooLongInHeader == 1 && settings.m_CutLinesTooLongAtColumn > 0) {
      size_t column = size_t(settings.m_CutLinesTooLongAtColumn);
      size_t room = m_iHeaderLineLength < column ? column - m_iHeaderLineLength : 0;
      m_iHeaderLineLength += text.size();
      if (text.size() > room) text = text.substr(0, room);
    }
  }
  return WriteToMsgFileRaw(text.data(), text.size(), piece.complete);
}
