// The NNTP session: start checks, greeting, command loop, logins and the
// acknowledged-only commands (see ZRThreadNews.h).
#include "ZRThreadNews.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRNewsReplies.h"
#include "ZRPlainTables.h"
#include "ZRRtlCounter.h"
#include "ZRSaslServer.h"
#include "ZRShare.h"
#include "ZRSocket.h"
#include "ZRStreamInSocket.h"
#include "ZRTableRegistry.h"

namespace {

constexpr int32_t kNewsCounter = 2;
constexpr const char* kWhere = "ZRThreadNews";

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::atomic<int> ZRThreadNews::s_newsClients{0};

int ZRThreadNews::NewsClientCount() { return s_newsClients.load(); }
int ZRThreadNews::IncrementNewsClientCount() { return s_newsClients.fetch_add(1) + 1; }
int ZRThreadNews::DecrementNewsClientCount() {
  int current = s_newsClients.load();
  while (current > 0 && !s_newsClients.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

ZRThreadNews::ZRThreadNews(ZRThreadManager* manager, bool autoDelete) : ZRThreadProtocol(manager, autoDelete) {
  ZRShareIncrement(kNewsCounter);
  IncrementNewsClientCount();
  ZRThreadProtocol::IncrementClientCount();
  ZRGlobalPop3& settings = Settings();
  if (settings.m_MailDebugEnable != 0 && settings.m_MailDebugEnableNews != 0) {
    OpenTranscript(settings.m_LogDirectory, "NEWS", kWhere, "TNW");
  }
}

ZRThreadNews::~ZRThreadNews() {
  ZRShareDecrement(kNewsCounter);
  DecrementNewsClientCount();
  ZRThreadProtocol::DecrementClientCount();
  CloseSocketAccept();
  if (m_iPeerSlot >= 0) ZRShareResetIp(kNewsCounter, m_iPeerSlot);
  m_iPeerSlot = -1;
  if (IsTranscriptOpen()) {
    WriteToLog("<EOS>\r\n");
    m_Transcript.FileClose();
  }
  if (m_bOpened && Settings().m_Pop3Optimized == 0) W3C("CLOSE", "100");
}

// --- output ----------------------------------------------------------------------------------

ZRThreadProtocol::ReplyKind ZRThreadNews::ClassifyReply(std::string_view text) const {
  std::string_view last = LastLine(text);
  if (last.size() < 3 || !isdigit(static_cast<unsigned char>(last[0]))) return ReplyKind::kOther;
  return last[0] == '4' || last[0] == '5' ? ReplyKind::kRefusal : ReplyKind::kPositive;
}

std::string ZRThreadNews::TemporaryFailure(std::string_view) const {
  return "403 " + DataServerSilentText() + "\r\n";
}

bool ZRThreadNews::Reply(int number, ...) {
  const char* format = ZRNewsReplyFormat(number);
  va_list args;
  va_start(args, number);
  bool ok = WriteTableReply(format, args, false);
  va_end(args);
  return ok;
}

bool ZRThreadNews::Send(std::string_view text, bool log) {
  if (log) WriteBlockToLog(text.data(), text.size());
  size_t done = 0;
  while (done < text.size()) {
    int piece = int(std::min<size_t>(text.size() - done, size_t(1) << 30));
    if (WriteBlock(text.data() + done, piece) != piece) return false;
    done += size_t(piece);
  }
  return true;
}

void ZRThreadNews::W3C(const char* method, const char* status, const char* text1, const char* text2,
                       const char* tls) {
  ZRW3CRecord& record = GetW3CRecord();
  if (Settings().m_Pop3W3CLogEnabled != 0) {
    record.m_pMethod = method;
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", status);
    snprintf(record.m_szUser, sizeof record.m_szUser, "%s", m_User.c_str());
    if (tls) snprintf(record.m_szTls, sizeof record.m_szTls, "%s", tls);
    record.m_pText1 = text1;
    record.m_pText2 = text2;
    WriteW3CDll("NEWS", __FILE__, __LINE__, &record, false);
  }
  ResetW3CDll(&record);
  record.m_pText1 = nullptr;
  record.m_pText2 = nullptr;
}

// --- input -----------------------------------------------------------------------------------

int ZRThreadNews::ReadPiece(char* buffer, int size, bool* complete) {
  int n = ZRThreadProtocol::ReadLine(buffer, size);
  *complete = n > 0 && GetInputStream() && GetInputStream()->LastLineComplete();
  return n;
}

// --- the session -----------------------------------------------------------------------------

bool ZRThreadNews::StartChecks() {
  const char* address = GetPeerText();
  if (m_iPeerSlot < 0) m_iPeerSlot = ZRShareSetIp(kNewsCounter, address);
  char report[ZRSocket::kReportSize] = {};
  if (ZRSocket::TestDeniedHost(address) ||
      TestDnsLists(Settings().m_UseDnsblForNews, report, sizeof report)) {
    W3C("REJECT", "500");
    int sleep = ZRGlobalSmtp::GetInstance()->m_SleepOnDnsBlackList;
    if (sleep > 100) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    return false;
  }
  if (Settings().m_Pop3Optimized == 0) W3C("ACCEPT", "100");
  ZRGenericHandlerContext context;
  m_bAllowedClient = ZRTableRegistry::Get<ZRHostsAllowed>().FindW(&context, 0, address) >= 0;
  return true;
}

uint32_t ZRThreadNews::OverridableExecution() {
  m_pLine.reset(new (std::nothrow) char[kLineBufferSize]);
  if (!OpenSocketAccept(true, false)) {
    W3C("ERROR", "500");
    return 0;
  }
  m_bOpened = true;
  if (Settings().m_StrictCrlfOnNews != 0 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (!m_pLine || !StartChecks()) {
    CloseSocketAccept();
    return 0;
  }
  bool greeted = ZRGlobalSmtp::GetInstance()->m_HideSoftwareTitle == 0 ? Reply(132, kTitle, kVersion)
                                                                         : Reply(133, kVersion);
  if (greeted) CommandLoop();
  // Idle too long before a login: the client hears why (RFC 3977 5.1.2).
  if (LoginTimedOut() && !m_bAuthenticated) Reply(155);
  CloseSocketAccept();
  return 0;
}

void ZRThreadNews::CommandLoop() {
  char* piece = m_pLine.get();
  std::string line;
  bool tooLong = false;
  while (!IsStopRequested()) {
    // Before a login, the wait for a command is limited ("News TimeOut
    // Login"); the command itself is not (a POST may take its time).
    if (line.empty() && !tooLong && !m_bAuthenticated) RestartLoginTimeOut();
    if (line.empty() && !tooLong && !WaitForCommand()) return;
    bool complete = false;
    int n = ReadPiece(piece, kLineBufferSize, &complete);
    if (n <= 0) return;
    if (!tooLong) {
      line.append(piece, size_t(n));
      if (line.size() > kMaxCommandLine) {
        // Dropped whole: no part of an over-long line runs as a command.
        tooLong = true;
        line.clear();
      }
    }
    if (!complete) continue;
    if (tooLong) {
      tooLong = false;
      WriteLineToLog("<Line Too Long>");
      if (!Reply(66)) return;
      continue;
    }
    PauseLoginTimeOut();
    Flow flow = HandleLine(line);
    line.clear();
    if (flow == Flow::kEnd) return;
  }
}

bool ZRThreadNews::WaitForCommand() {
  if (!m_pStore || !m_pStore->HasCache()) return true;
  // A listing is kept for "Directory Cache Life" seconds of silence at
  // most: an idle session holds no copy of a group.
  int life = ZRGlobalSmtp::GetInstance()->m_DirectoryCacheLife;
  int ready = Select(life < 1 ? 1 : life, Settings().m_NewsTimeOutAccSend);
  if (ready < 0) return false;
  if (ready == 0) m_pStore->DropCache();
  return true;
}

void ZRThreadNews::LogClientLine(const ZRNewsCommand& command, std::string_view line) {
  std::string text(line);
  switch (command.verb) {
    case ZRNewsVerb::kAuthInfoPass:
    case ZRNewsVerb::kAuthInfoSimple:
      SetSecretLine(true, strlen(command.row->keyword));
      break;
    default:
      break;
  }
  WriteClientLineToLog(text.c_str());
}

ZRThreadNews::Flow ZRThreadNews::HandleLine(std::string_view raw) {
  std::string_view line = StripLineEnd(raw);
  if (raw.empty() || line.empty()) {
    WriteLineToLog("<EMPTY LINE>");
    return Flow::kGo;
  }
  ZRNewsCommand command = ZRParseNewsCommand(line);
  LogClientLine(command, line);
  if (command.verb == ZRNewsVerb::kQuit) {
    Reply(64);
    return Flow::kEnd;
  }
  if (!command.row) {
    // Readers send commands outside this table (DATE, XGTITLE, OVER...):
    // refused, and the session goes on unless they keep coming.
    if (!Reply(65)) return Flow::kEnd;
    return ++m_iUnknownInRow >= kMaxUnknownInRow ? Flow::kEnd : Flow::kGo;
  }
  m_iUnknownInRow = 0;
  Flow flow = Dispatch(command);
  if (flow == Flow::kGo && command.row->countsFailures &&
      m_iFailures > ZRGlobalSmtp::GetInstance()->m_MaxFailureAllowed)
    return Flow::kEnd;
  return flow;
}

ZRThreadNews::Flow ZRThreadNews::Dispatch(const ZRNewsCommand& command) {
  using Handler = bool (ZRThreadNews::*)(std::string_view);
  struct Row {
    ZRNewsVerb verb;
    Handler handler;
  };
  static constexpr Row kHandlers[] = {
      {ZRNewsVerb::kAuthInfoSimple, &ZRThreadNews::AuthInfoSimpleResponse},
      {ZRNewsVerb::kAuthInfoUser, &ZRThreadNews::AuthInfoUserResponse},
      {ZRNewsVerb::kAuthInfoPass, &ZRThreadNews::AuthInfoPassResponse},
      {ZRNewsVerb::kList, &ZRThreadNews::ListResponse},
      {ZRNewsVerb::kIHave, &ZRThreadNews::IHaveResponse},
      {ZRNewsVerb::kLast, &ZRThreadNews::LastResponse},
      {ZRNewsVerb::kNewGroups, &ZRThreadNews::NewGroupsResponse},
      {ZRNewsVerb::kNewNews, &ZRThreadNews::NewNewsResponse},
      {ZRNewsVerb::kNext, &ZRThreadNews::NextResponse},
      {ZRNewsVerb::kSlave, &ZRThreadNews::SlaveResponse},
      {ZRNewsVerb::kGroup, &ZRThreadNews::GroupResponse},
      {ZRNewsVerb::kXover, &ZRThreadNews::XoverResponse},
      {ZRNewsVerb::kXhdr, &ZRThreadNews::XhdrResponse},
      {ZRNewsVerb::kArticle, &ZRThreadNews::ArticleResponse},
      {ZRNewsVerb::kBody, &ZRThreadNews::BodyResponse},
      {ZRNewsVerb::kHead, &ZRThreadNews::HeadResponse},
      {ZRNewsVerb::kStat, &ZRThreadNews::StatResponse},
      {ZRNewsVerb::kHelp, &ZRThreadNews::HelpResponse},
      {ZRNewsVerb::kPost, &ZRThreadNews::PostResponse},
      {ZRNewsVerb::kModeReader, &ZRThreadNews::ModeReaderResponse},
      {ZRNewsVerb::kCapabilities, &ZRThreadNews::CapaResponse},
      {ZRNewsVerb::kStartTls, &ZRThreadNews::StartTlsResponse},
      {ZRNewsVerb::kListGroup, &ZRThreadNews::ListGroupResponse},
      {ZRNewsVerb::kDate, &ZRThreadNews::DateResponse},
      {ZRNewsVerb::kOver, &ZRThreadNews::OverResponse},
      {ZRNewsVerb::kHdr, &ZRThreadNews::HdrResponse},
  };
  for (const Row& row : kHandlers)
    if (row.verb == command.verb) return (this->*row.handler)(command.argument) ? Flow::kGo : Flow::kEnd;
  return Reply(65) ? Flow::kGo : Flow::kEnd;
}

// --- logins ----------------------------------------------------------------------------------

bool ZRThreadNews::CheckLogin(const std::string& user, const std::string& password, ZRLoginAttempt& attempt) {
  if (user.empty() || user.size() > ZRSaslServer::kMaxName || password.size() > ZRSaslServer::kMaxName) return false;
  return attempt.Wait(user, [this] { return PeerLeft(); }) && ZRGetSaslAccounts().CheckPassword(user, password);
}

void ZRThreadNews::LoginFailed(const char* status, ZRLoginAttempt& attempt) {
  ZRSocket::AddToBanned(GetPeerText());
  ++m_iFailures;
  W3C("LOGERR", status);
  std::string name = std::move(m_User);
  m_User.clear();
  m_bAuthenticated = false;
  // A failure that took no turn (an unusable name) waits for it too.
  attempt.Failed([this] { return PeerLeft(); });
}

bool ZRThreadNews::AuthInfoSimpleResponse(std::string_view) {
  if (m_bAuthenticated) return Reply(146);
  if (ClearPasswords().held) return Reply(156);
  m_User.clear();
  m_bAuthenticated = false;
  if (!Reply(116)) return false;
  char* piece = m_pLine.get();
  std::string line;
  bool complete = false;
  while (!complete) {
    int n = ReadPiece(piece, kLineBufferSize, &complete);
    if (n <= 0) return Reply(117);
    if (line.size() <= kMaxCommandLine) line.append(piece, size_t(n));
  }
  WriteLineToLog("****");
  if (line.size() > kMaxCommandLine) return Reply(117);
  std::string_view text = TrimBlanks(StripLineEnd(line));
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return Reply(117);
  std::string user = ZRLocalUsersPop3::LoginName(text.substr(0, blank));
  std::string password(TrimBlanks(text.substr(blank + 1)));
  ZRLoginAttempt attempt(GetPeerText());
  if (!CheckLogin(user, password, attempt)) {
    m_User = user;
    LoginFailed("452", attempt);
    return Reply(117);
  }
  attempt.Passed();
  m_User = user;
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str()) < 0)
    return Reply(118);
  m_bAuthenticated = true;
  LoginDone();
  ZRSocket::RemoveFromBanned(GetPeerText());
  W3C("LOGON", "281");
  return Reply(119);
}

bool ZRThreadNews::AuthInfoUserResponse(std::string_view argument) {
  // Always 381: whether the name exists shows only with the password.
  if (m_bAuthenticated) return Reply(146);
  if (ClearPasswords().held) return Reply(156);
  m_User = ZRLocalUsersPop3::LoginName(TrimBlanks(argument).substr(0, kMaxName));
  WriteTraceDll(__FILE__, __LINE__, kWhere, "User is <%s>", m_User.c_str());
  return Reply(120);
}

bool ZRThreadNews::AuthInfoPassResponse(std::string_view argument) {
  if (m_bAuthenticated) return Reply(146);
  if (ClearPasswords().held) return Reply(156);
  if (m_User.empty()) return Reply(145);
  std::string password(TrimBlanks(argument).substr(0, kMaxName));
  WriteTraceDll(__FILE__, __LINE__, kWhere, "Password is <****>");
  ZRLoginAttempt attempt(GetPeerText());
  if (!CheckLogin(m_User, password, attempt)) {
    LoginFailed("502", attempt);
    return Reply(124);
  }
  attempt.Passed();
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, ZRLocalUsersPop3::kColumnUser, m_User.c_str()) < 0)
    return Reply(122);
  m_bAuthenticated = true;
  LoginDone();
  ZRSocket::RemoveFromBanned(GetPeerText());
  W3C("LOGON", "281");
  return Reply(123);
}

// --- TLS and capabilities --------------------------------------------------------------------

ZRTlsPair ZRThreadNews::TlsPair() {
  ZRGlobalPop3& settings = Settings();
  return {"NNTP", settings.m_CertSnews, settings.m_KeySnews, "AUTHINFO USER/PASS",
          settings.m_EnableNewsStartTls, "Enable News StartTls"};
}

ZRClearPasswords ZRThreadNews::ClearPasswords() const { return ZRClearPasswordsNow(*this, TlsPair()); }

bool ZRThreadNews::StartTlsOffered() {
  // Switched off, without a pair it can use, already in TLS, or after a
  // login (RFC 4642 2.2.2).
  return ClearPasswords().startTls && !m_bAuthenticated;
}

bool ZRThreadNews::StartTlsResponse(std::string_view) {
  if (!StartTlsOffered()) return Reply(72);
  W3C("TLS/SSL", "382", nullptr, nullptr, "TLS");
  if (!Reply(70)) return false;
  // What was said in plaintext does not carry over into the TLS session.
  m_User.clear();
  m_bAuthenticated = false;
  return SetAcceptTLS();
}

bool ZRThreadNews::CapaResponse(std::string_view) {
  // RFC 3977 5.2: VERSION first; only what this session can use now.
  std::vector<const char*> lines = {"VERSION 2"};
  if (!m_bAuthenticated && !ClearPasswords().held) lines.push_back("AUTHINFO USER");
  // OVER takes a Message-ID too (RFC 3977 8.3.1: "MSGID").
  lines.insert(lines.end(), {"HDR",
                             "LIST ACTIVE ACTIVE.TIMES DISTRIB.PATS HEADERS MODERATORS NEWSGROUPS OVERVIEW.FMT "
                             "SUBSCRIPTIONS",
                             "NEWNEWS", "OVER MSGID", "POST", "READER"});
  if (StartTlsOffered()) lines.push_back("STARTTLS");
  if (!Reply(67)) return false;
  for (const char* line : lines)
    if (!Reply(68, line)) return false;
  return Reply(69);
}

// --- acknowledged only -----------------------------------------------------------------------

bool ZRThreadNews::ModeReaderResponse(std::string_view) { return Reply(73); }
bool ZRThreadNews::HelpResponse(std::string_view) {
  // The commands this server answers, with their arguments (RFC 3977 7.2);
  // STARTTLS only where CAPABILITIES offers it.
  static constexpr const char* kHelp =
      "  ARTICLE [message-ID|number]\r\n"
      "  AUTHINFO USER name|PASS password\r\n"
      "  BODY [message-ID|number]\r\n"
      "  CAPABILITIES [keyword]\r\n"
      "  DATE\r\n"
      "  GROUP newsgroup\r\n"
      "  HDR header [message-ID|range]\r\n"
      "  HEAD [message-ID|number]\r\n"
      "  HELP\r\n"
      "  LAST\r\n"
      "  LIST [ACTIVE [wildmat]|ACTIVE.TIMES [wildmat]|DISTRIB.PATS|HEADERS|MODERATORS|NEWSGROUPS|"
      "OVERVIEW.FMT|SUBSCRIPTIONS]\r\n"
      "  LISTGROUP [newsgroup [range]]\r\n"
      "  MODE READER\r\n"
      "  NEWGROUPS [yy]yymmdd hhmmss [GMT]\r\n"
      "  NEWNEWS wildmat [yy]yymmdd hhmmss [GMT]\r\n"
      "  NEXT\r\n"
      "  OVER [message-ID|range]\r\n"
      "  POST\r\n"
      "  QUIT\r\n";
  static constexpr const char* kHelpStartTls = "  STARTTLS\r\n";
  static constexpr const char* kHelpRest =
      "  STAT [message-ID|number]\r\n"
      "  XHDR header [message-ID|range]\r\n"
      "  XOVER [range]\r\n";
  std::string text = kHelp;
  if (StartTlsOffered()) text += kHelpStartTls;
  text += kHelpRest;
  return Reply(80) && Send(text) && Reply(81);
}
bool ZRThreadNews::IHaveResponse(std::string_view) { return Reply(82); }
bool ZRThreadNews::SlaveResponse(std::string_view) { return Reply(95); }

// --- groups and access -----------------------------------------------------------------------

ZRNewsGroupRow ZRThreadNews::GetGroupProperty(const std::string& group) const { return ZRNewsGroupRow::Lookup(group); }

bool ZRThreadNews::VerifyNewsGroupExist(const std::string& group) const { return GetGroupProperty(group).exists; }

bool ZRThreadNews::GetReadAccess(const std::string& group) const {
  return GetGroupProperty(group).CanRead(m_bAuthenticated, m_bAllowedClient);
}

bool ZRThreadNews::GetWriteAccess(const std::string& group) const {
  return GetGroupProperty(group).CanPost(m_bAuthenticated, m_bAllowedClient);
}
