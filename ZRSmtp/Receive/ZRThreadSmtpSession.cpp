// The SMTP session: start checks, greeting, command loop and the service
// commands (see ZRThreadSmtp.h).
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRShare.h"
#include "ZRSmtpReplies.h"
#include "ZRSmtpUtility.h"
#include "ZRSocket.h"
#include "ZRSocketError.h"
#include "ZRSpoolPair.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRSmtpSessionLog.h"
#include "ZRThreadSmtp.h"

namespace {

constexpr int32_t kSmtpCounter = 5;
constexpr const char* kVersion = "4.9.07.020";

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

ZRThreadSmtp::Outcome ZRThreadSmtp::ErrorReply(int number) {
  return Reply(number) ? Outcome::Error : Outcome::End;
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
    zrsmtp::SessionLog("TSM: Output Files have not been opened - System could be short");
    Reply(4);
    W3C("REJECT", "554");
    return false;
  }
  bool banned = false, spam = false;
  ZRSocket::TestActions(address, &banned, &spam);
  if (banned) {
    zrsmtp::SessionLog("TSM: Address has been Banned <%s>", address);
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
  if (settings.m_CheckEmailDnsBL == 1 && TestDnsLists(1, report, sizeof report)) {
    // Listed now though the listener's look-up missed: the client still hears why.
    Reply(45, report, address);
    Refuse(true);
    return false;
  }
  if (settings.m_SmtpOptimized != 1) W3C("ACCEPT", "100");
  m_bAllowedHost = CheckHostsAllowed();
  return true;
}

std::string ZRThreadSmtp::ServerName() const {
  if (!m_ServerName.empty()) return m_ServerName;
  char name[512] = {};
  ZRSmtpUtility().Announce("", Settings().m_LocalHostName.c_str(), name, sizeof name);
  return name;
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
  m_ServerName = greeting;
  if (Settings().m_HideSoftwareTitle == 1) return Reply(28, greeting, kVersion);
  return Reply(27, greeting, kVersion);
}

uint32_t ZRThreadSmtp::OverridableExecution() {
  RunSession();
  // The session is over: what it did not finish leaves Incoming now, not
  // when its thread is reaped.
  CloseSocketAccept();
  CloseMessage();
  return 0;
}

void ZRThreadSmtp::RunSession() {
  ZRGlobalSmtp& settings = Settings();
  if (!IsMessageOpen()) OpenMessage();
  m_pLineBuffer.reset(new (std::nothrow) char[kLineSize]);
  m_pLine = m_pLineBuffer.get();
  if (!OpenSocketAccept(true, false)) {
    W3C("ERROR", "500");
    return;
  }
  if (settings.m_StrictCrlfOnSmtp == 1 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (!m_pLine) {
    Reply(4);
    return;
  }
  if (!StartChecks()) return;
  if (!Greet()) return;
  m_bMessageTruncated = false;
  CommandLoop();
}

ZRThreadProtocol::ReplyKind ZRThreadSmtp::ClassifyReply(std::string_view text) const {
  std::string_view last = LastLine(text);
  if (last.size() < 3 || !isdigit(static_cast<unsigned char>(last[0])) || (last.size() > 3 && last[3] != ' '))
    return ReplyKind::kOther;
  return last[0] == '4' || last[0] == '5' ? ReplyKind::kRefusal : ReplyKind::kPositive;
}

std::string ZRThreadSmtp::TemporaryFailure(std::string_view refusal) const {
  // RFC 4954 6: an authentication that could not be checked is 454.
  bool authentication = refusal.substr(0, 3) == "535" || refusal.substr(0, 3) == "534";
  return std::string(authentication ? "454 4.7.0 " : "451 4.3.0 ") + DataServerSilentText() + "\r\n";
}

void ZRThreadSmtp::NoteReturnReceipt(std::string_view field) {
  // The field's value: after the colon, without the blanks around it and
  // the line end.
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = field.substr(colon + 1);
  value = value.substr(0, value.find_first_of("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return;
  m_ReturnReceipt.assign(value.substr(0, 127));
  zrsmtp::SessionLog("TSM: Notification Required for %s", m_ReturnReceipt.c_str());
}

// --- the command loop -------------------------------------------------------------------

void ZRThreadSmtp::CommandLoop() {
  while (!IsStopRequested()) {
    int length = 0;
    bool complete = false;
    if (!ReadCommandLine(&length, &complete)) break;
    if (TakeCommandLine(length, complete) == Flow::End) break;
  }
  CloseSocketAccept();
}

bool ZRThreadSmtp::ReadCommandLine(int* length, bool* complete) {
  ZRStreamInSocket* in = GetInputStream();
  // A command must be whole within the receive time-out from its first
  // byte; the message text is read with the plain per-read time-out.
  if (m_bDataMode) {
    in->StopLineClock();
  } else if (!m_bDiscardingCommand && !m_bMidLine) {
    in->StartLineClock(int64_t(Settings().m_SmtpTimeOutAccRecv) * 1000);
  }
  int n = ReadLine(m_pLine, kLineSize);
  if (n > 0) {
    *length = n;
    *complete = in->LastLineComplete();
    return true;
  }
  if (n < 0 && zr::sys::LastSocketError() == zr::sys::kWsaETimedOut) {
    zrsmtp::SessionLog("TSM: Time Out Waiting For The Client %s", GetPeerText());
    Reply(52, ServerName().c_str());
  }
  return false;
}

ZRThreadSmtp::Flow ZRThreadSmtp::TakeCommandLine(int read, bool complete) {
  size_t length = size_t(read);
  if (m_bDataMode) return HandleDataPiece(m_pLine, length, complete);
  if (m_bDiscardingCommand) {
    // The rest of an over-long command line.
    if (complete) m_bDiscardingCommand = false;
    return Flow::Go;
  }
  Outcome outcome;
  if (!complete) {
    // A piece that is not the whole buffer is what was left when the
    // connection ended or the line's time ran out: no command, and the
    // next read tells which (the line clock keeps running).
    if (length < size_t(kLineSize - 1)) {
      m_bMidLine = true;
      return Flow::Go;
    }
    m_bDiscardingCommand = true;
    WriteLineToLog("(line too long)");
    outcome = ErrorReply(50);
  } else {
    m_bMidLine = false;
    size_t limit = ZRStartsWithNoCase(m_pLine, "AUTH ") ? kMaxAuthLine : kMaxCommandLine;
    if (length > limit) {
      WriteLineToLog("(line too long)");
      outcome = ErrorReply(50);
    } else {
      outcome = HandleCommand(m_pLine, StripLineEnd(m_pLine, length));
    }
  }
  if (outcome == Outcome::End) return Flow::End;
  if (outcome == Outcome::Done) {
    m_iBadCommands = 0;
    return Flow::Go;
  }
  if (++m_iBadCommands < kMaxBadCommands) return Flow::Go;
  zrsmtp::SessionLog("TSM: Too Many Errors From %s", GetPeerText());
  Reply(51, ServerName().c_str());
  return Flow::End;
}

ZRThreadSmtp::Outcome ZRThreadSmtp::HandleCommand(char* line, size_t length) {
  (void)length;
  ZRSmtpCommand command = ZRMatchSmtpCommand(line, Settings().m_DynDnsSmtpCommand);
  if (command.verb == ZRSmtpVerb::Auth) {
    // An initial response is a secret: the log shows the command and the
    // mechanism only.
    const char* p = line + command.argument;
    p += strcspn(p, " ");
    if (*p) SetSecretLine(true, size_t(p - line));
  }
  WriteClientLineToLog(line);
  return Dispatch(command.verb, line, line + command.argument);
}

ZRThreadSmtp::Outcome ZRThreadSmtp::Dispatch(ZRSmtpVerb verb, char* line, const char* argument) {
  auto done = [](bool ok) { return ok ? Outcome::Done : Outcome::End; };
  std::string_view rest;
  switch (verb) {
    case ZRSmtpVerb::Helo:
      return HeloResponse(argument, false);
    case ZRSmtpVerb::Ehlo:
      return HeloResponse(argument, true);
    case ZRSmtpVerb::Auth:
      if (m_bMailGiven) return ErrorReply(46);  // RFC 4954 4: not inside a transaction
      AuthResponse(line);
      if (m_iAuthFailures <= Settings().m_MaxFailureAllowed) return Outcome::Done;
      // The client hears why the connection ends.
      Reply(55, ServerName().c_str());
      return Outcome::End;
    case ZRSmtpVerb::Help:
      return done(HelpReponse(line));
    case ZRSmtpVerb::Private:
      return done(XipaResponse(line));
    case ZRSmtpVerb::Mail:
      if (!ZRTakeSmtpKeyword(argument, "FROM:", &rest)) return ErrorReply(47);
      return MailCommand(std::string(rest).c_str());
    // Not part of RFC 5321: not implemented (502), never a 250 that does
    // nothing.
    case ZRSmtpVerb::Send:
      return ErrorReply(11);
    case ZRSmtpVerb::Saml:
      return ErrorReply(12);
    case ZRSmtpVerb::Soml:
      return ErrorReply(13);
    case ZRSmtpVerb::Rcpt:
      if (!ZRTakeSmtpKeyword(argument, "TO:", &rest)) return ErrorReply(47);
      return RcptCommand(std::string(rest).c_str());
    case ZRSmtpVerb::Rset:
      return RsetResponse(argument);
    case ZRSmtpVerb::Noop:
      return done(Reply(15));
    case ZRSmtpVerb::Turn:
      return ErrorReply(16);
    case ZRSmtpVerb::Vrfy:
      return VerifyResponse(argument, false);
    case ZRSmtpVerb::Expn:
      return VerifyResponse(argument, true);
    case ZRSmtpVerb::StartTls:
      if (*argument) return ErrorReply(47);
      if (GetTLS() || GetStartTLS()) return ErrorReply(54);  // TLS is in use already
      return done(StartTlsResponse(line));
    case ZRSmtpVerb::Data:
      return DataResponse(line, argument);
    case ZRSmtpVerb::Quit:
      // The client may connect again as soon as it reads the 221.
      GiveBackAddressSlot();
      Reply(21, ServerName().c_str());
      return Outcome::End;
    default:
      return ErrorReply(23);
  }
}

// --- HELO, EHLO, RSET and the private address command ---------------------------------------

std::string ZRThreadSmtp::HeloName(const char* argument) {
  std::string name = argument ? argument : "";
  name = name.substr(0, name.find(' '));
  if (name.size() > 255) name.resize(255);
  for (char& c : name)
    if (c < 33 || c > 126 || c == '(' || c == ')' || c == '\\') c = '?';
  return name;
}

ZRThreadSmtp::Outcome ZRThreadSmtp::HeloResponse(const char* argument, bool extended) {
  std::string name = HeloName(argument);
  if (name.empty()) return ErrorReply(47);
  // A new greeting ends the transaction in progress, as RSET does.
  if (m_bMailGiven || m_bMessageComplete) {
    if (m_bMessageComplete)
      CloseMessage();
    else
      DiscardMessage();
    ResetTransaction();
    NextMessage();
  }
  m_HeloName = name;
  m_bExtended = extended;
  bool ok = extended ? EhloLines() : Reply(10, ServerName().c_str());
  return ok ? Outcome::Done : Outcome::End;
}

bool ZRThreadSmtp::EhloLines() {
  ZRGlobalSmtp& settings = Settings();
  // The same full name as the greeting's.
  std::string host = ServerName();
  if (!Reply(29, '-', host.c_str(), "Hello")) return false;
  ZRClearPasswords clear = ClearPasswords();
  if (clear.startTls && !Reply(30, '-', "STARTTLS")) return false;
  if (settings.m_SmtpAuthEnabled != 0) {
    std::string list;
    auto add = [&list](int32_t on, const char* name) {
      if (on != 1) return;
      if (!list.empty()) list += ' ';
      list += name;
    };
    bool held = clear.held;
    add(settings.m_EnableSmtpNtlm, "NTLM");
    add(settings.m_EnableSmtpCramMd5, "CRAM-MD5");
    add(held ? 0 : settings.m_EnableSmtpLogin, "LOGIN");
    add(held ? 0 : settings.m_EnableSmtpPlain, "PLAIN");
    // An AUTH line names at least one mechanism (RFC 4954 3).
    if (!list.empty()) {
      if (!Reply(31, '-', ' ', list.c_str())) return false;
      if (settings.m_EnableSmtpTwoLinesAuth == 1 && !Reply(31, '-', '=', list.c_str())) return false;
    }
  }
  std::string size = "SIZE " + std::to_string(settings.m_MaximumMessageSize);
  return Reply(30, '-', size.c_str()) && Reply(30, '-', "PIPELINING") && Reply(30, '-', "8BITMIME") &&
         Reply(30, ' ', "HELP");
}

bool ZRThreadSmtp::HelpReponse(const char*) { return Reply(8); }

ZRThreadSmtp::Outcome ZRThreadSmtp::RsetResponse(const char* argument) {
  if (*argument) return ErrorReply(47);
  if (m_bMessageComplete)
    CloseMessage();
  else
    DiscardMessage();  // the message so far is dropped
  ResetTransaction();
  if (!NextMessage()) {
    Reply(4);
    return Outcome::End;
  }
  return Reply(14) ? Outcome::Done : Outcome::End;
}

void ZRThreadSmtp::ResetTransaction() {
  m_bMailGiven = false;
  m_bHeaderPart = false;
  m_bDroppingHeader = false;
  m_iHeaderLineLength = 0;
}

bool ZRThreadSmtp::NextMessage() {
  if (IsMessageOpen()) return true;
  return OpenMessage();
}

bool ZRThreadSmtp::XipaResponse(const char* line) {
  const char* p = line + Settings().m_DynDnsSmtpCommand.size();
  p += strspn(p, " \t");
  if (strncasecmp(p, "QUIT", 4) != 0) return Reply(33, GetPeerText());
  Reply(33, "QUITTING");
  std::string log = m_pPair && m_pPair->LogOpened() ? m_pPair->LogPath() : std::string();
  CloseMessage();
  // Whatever was handed over is no longer at these paths.
  if (!log.empty()) unlink(log.c_str());
  return false;
}
