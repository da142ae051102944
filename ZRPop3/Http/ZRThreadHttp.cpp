// The web server session: reading, sign-in and the page table (see
// ZRThreadHttp.h).
#include "ZRThreadHttp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "ZRClearPasswords.h"
#include "ZRDataClient.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpWebMail.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRMailStore.h"
#include "ZROpenBeneath.h"
#include "ZRRtlCounter.h"
#include "ZRRtlEncode.h"
#include "ZRShare.h"
#include "ZRSocket.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRWebFormToken.h"
#include "ZRWebSession.h"

namespace {

constexpr int32_t kHttpCounter = 3;
constexpr size_t kFieldLimit = 127;
// The session cookies of one request that are tried.
constexpr size_t kSessionCookies = 8;
constexpr const char* kWhere = "ZRThreadHttp";

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

// The value of a hexadecimal digit; -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

std::string Extension(std::string_view name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The host:port of an Origin or Referer URL ("" when it names none).
std::string HostOfUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  for (char& c : host) c = char(tolower(static_cast<unsigned char>(c)));
  return host;
}

// Open connections by peer address, for "Http Maximum Clients Per
// Address".
std::mutex g_PeerLock;
std::unordered_map<std::string, int> g_Peers;

bool EnterPeer(const std::string& address, int limit) {
  std::lock_guard<std::mutex> guard(g_PeerLock);
  int& count = g_Peers[address];
  if (limit > 0 && count >= limit) {
    if (count == 0) g_Peers.erase(address);
    return false;
  }
  ++count;
  return true;
}

void LeavePeer(const std::string& address) {
  std::lock_guard<std::mutex> guard(g_PeerLock);
  auto it = g_Peers.find(address);
  if (it != g_Peers.end() && --it->second <= 0) g_Peers.erase(it);
}

// The reason phrase of a refused request head.
const char* ReasonOf(int status) {
  switch (status) {
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Bad Request";
  }
}

// The standard text of a refusal's status (RFC 9110 15), for the short
// page of the answer; the reason phrase given where none is known.
const char* StatusText(int status, const char* reason) {
  static const struct {
    int status;
    const char* text;
  } kTexts[] = {{400, "Bad Request"},       {401, "Unauthorized"},
                {403, "Forbidden"},         {404, "Not Found"},
                {405, "Method Not Allowed"}, {408, "Request Timeout"},
                {413, "Content Too Large"}, {414, "URI Too Long"},
                {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
                {501, "Not Implemented"},   {503, "Service Unavailable"},
                {505, "HTTP Version Not Supported"}};
  for (const auto& row : kTexts)
    if (row.status == status) return row.text;
  return reason;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

struct ContentTypeRow {
  const char* extensions;  // blank-separated
  const char* type;
};
// Content types by extension; "in*" (message files) is handled before.
const ContentTypeRow kContentTypes[] = {
    {"html htm", "text/html; charset=utf-8"},
    {"xml xsl", "text/xml; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "application/javascript"},
    {"jpg jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"doc", "application/msword"},
    {"xls xlc xll xlm xlw", "application/vnd.ms-excel"},
    {"zip", "application/x-zip"},
    {"txt text", "text/plain; charset=utf-8"},
};

// Static files served without a session.
const char* const kStaticExtensions[] = {"gif", "png", "jpg", "jpeg", "css", "js", "xml", "xsl", "ico"};

}  // namespace

// --- the page table ---------------------------------------------------------------------------

struct ZRThreadHttp::PageRow {
  const char* name;
  Access access;
  Guard guard;
  bool (ZRThreadHttp::*own)();         // this class's page, or
  bool (*webmail)(ZRThreadHttp&);      // a web mail page
};

// Pages by name (compared ignoring case with the whole page name); the
// first row that names the page decides. Pages of no row fall to
// OtherPage (message files, actions, attachments, static files).
const ZRThreadHttp::PageRow ZRThreadHttp::kPages[] = {
    {"invalidpassword.html", Access::kAny, Guard::kNone, &ZRThreadHttp::ServeWithoutSession, nullptr},
    {"changeuserpassword.html", Access::kAny, Guard::kNone, &ZRThreadHttp::ServeWithoutSession, nullptr},
    {"dochangeuserpassword.html", Access::kAny, Guard::kPostOrigin, nullptr, &ZRHttpWebMail::DoChangeUserPassword},
    {"index.html", Access::kAny, Guard::kNone, &ZRThreadHttp::ShowIndex, nullptr},
    {"login.html", Access::kAny, Guard::kNone, &ZRThreadHttp::LoginPage, nullptr},
    {"webmaillogin.html", Access::kAny, Guard::kOrigin, &ZRThreadHttp::NewWebSession, nullptr},
    {"frame.html", Access::kUser, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"left.html", Access::kUser, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"top.html", Access::kUser, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"bottom.html", Access::kUser, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"admin.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"admin_left.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"admin_top.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"admin_main.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::AdminServicesPage, nullptr},
    {"admin_bottom.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::ServePlain, nullptr},
    {"admin_services.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::AdminServicesPage, nullptr},
    {"stopsmtp.html", Access::kAdmin, Guard::kTokenOnPost, &ZRThreadHttp::AdminCommand, nullptr},
    {"restartsmtp.html", Access::kAdmin, Guard::kTokenOnPost, &ZRThreadHttp::AdminCommand, nullptr},
    {"restartpop3.html", Access::kAdmin, Guard::kTokenOnPost, &ZRThreadHttp::AdminCommand, nullptr},
    {"listofmessages.html", Access::kUser, Guard::kNone, nullptr,
     [](ZRThreadHttp& http) { return ZRHttpWebMail::ListOfMessages(http, ""); }},
    {"xmlstats.html", Access::kAdmin, Guard::kNone, &ZRThreadHttp::XmlStatistics, nullptr},
    {"retrievemessage.html", Access::kUser, Guard::kPostToken, nullptr, &ZRHttpWebMail::RetrieveMessage},
    {"newmessage.html", Access::kUser, Guard::kNone, nullptr, &ZRHttpWebMail::NewMessage},
    {"sendmessage.html", Access::kUser, Guard::kPostToken, nullptr, &ZRHttpWebMail::SendMessage},
    // A look-up reaches out to servers: the form's POST with the token.
    {"whois.html", Access::kUser, Guard::kTokenOnPost, &ZRThreadHttp::WhoIsPage, nullptr},
    {"settings.html", Access::kUser, Guard::kNone, nullptr, &ZRHttpWebMail::Settings},
    {"changepassword.html", Access::kUser, Guard::kTokenOnPost, nullptr, &ZRHttpWebMail::ChangePassword},
    {"logout.html", Access::kUser, Guard::kTokenOnPost, &ZRThreadHttp::Logout, nullptr},
};

// --- life ---------------------------------------------------------------------------------------

std::atomic<int> ZRThreadHttp::s_httpClients{0};

int ZRThreadHttp::ClientCount() { return s_httpClients.load(); }

ZRThreadHttp::ZRThreadHttp(ZRThreadManager* manager) : ZRThreadProtocol(manager, true) {
  ZRShareIncrement(kHttpCounter);
  s_httpClients.fetch_add(1);
  IncrementClientCount();
  ZRGlobalPop3& settings = Settings();
  if (settings.m_MailDebugEnable != 0 && settings.m_MailDebugEnableHttp != 0) {
    OpenTranscript(settings.m_LogDirectory, "HTTP", kWhere, "THT");
    // Every line of the dialogue may carry a secret: passwords and tokens
    // of forms and queries, also inside Referer and Origin; cookies.
    SetTranscriptMask(&ZRHttpMaskCredentials);
  }
}

ZRThreadHttp::~ZRThreadHttp() {
  // The watchdog lets go of the socket before it is closed.
  m_Deadline.Disarm();
  if (m_bCountedPeer) LeavePeer(m_Peer);
  ZRShareDecrement(kHttpCounter);
  int current = s_httpClients.load();
  while (current > 0 && !s_httpClients.compare_exchange_weak(current, current - 1)) {
  }
  DecrementClientCount();
  CloseSocketAccept();
  if (m_iPeerSlot >= 0) ZRShareResetIp(kHttpCounter, m_iPeerSlot);
  m_iPeerSlot = -1;
  if (IsTranscriptOpen()) {
    if (m_iContentBytes) WriteTextSizeToLog(m_iContentBytes);
    WriteToLog("<EOS>\r\n");
    m_Transcript.FileClose();
  }
  if (m_bOpened) {
    m_Method = "CLOSE";
    W3C("CLOSE", "200");
  }
}

void ZRThreadHttp::W3C(const char* method, const char* status) {
  ZRW3CRecord& record = GetW3CRecord();
  if (Settings().m_Pop3W3CLogEnabled != 0) {
    record.m_pMethod = method;
    record.m_pUri = m_Uri.c_str();
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", status);
    snprintf(record.m_szUser, sizeof record.m_szUser, "%s", m_User.c_str());
    WriteW3CDll("HTTP", __FILE__, __LINE__, &record, false);
  }
  ResetW3CDll(&record);
}

bool ZRThreadHttp::StartChecks() {
  const char* address = GetPeerText();
  if (m_iPeerSlot < 0) m_iPeerSlot = ZRShareSetIp(kHttpCounter, address);
  char report[ZRSocket::kReportSize] = {};
  if (ZRSocket::TestDeniedHost(address) ||
      TestDnsLists(Settings().m_UseDnsblForHttp, report, sizeof report)) {
    W3C("REJECT", "500");
    int sleep = ZRGlobalSmtp::GetInstance()->m_SleepOnDnsBlackList;
    if (sleep > 100) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    return false;
  }
  // One address may not hold every thread of the service.
  m_Peer = address;
  if (!EnterPeer(m_Peer, Settings().m_HttpMaximumClientsPerAddress)) {
    WriteLogDll(__FILE__, __LINE__, kWhere, "THT: Too Many Connections From %s", address);
    m_bRefused = true;
    Refuse(503, "Service Unavailable");
    return false;
  }
  m_bCountedPeer = true;
  if (Settings().m_Pop3Optimized == 0) W3C("ACCEPT", "200");
  return true;
}

uint32_t ZRThreadHttp::OverridableExecution() {
  m_pLine.reset(new (std::nothrow) char[ZRHttpRequest::kLineBuffer]);
  // From the accept on: the TLS handshake, the request line and the headers.
  m_Deadline.Arm(GetSocket(), Settings().m_HttpTimeOutRequest);
  if (!OpenSocketAccept(true, false)) {
    m_Deadline.Disarm();
    W3C("ERROR", "500");
    return 0;
  }
  m_bOpened = true;
  if (Settings().m_StrictCrlfOnHttp != 0 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (m_pLine && !(StartChecks() && TreatHttpProtocol()) && m_bRefused) DrainInput();
  m_Deadline.Disarm();
  CloseSocketAccept();
  return 0;
}

bool ZRThreadHttp::TimedOut() {
  WriteLogDll(__FILE__, __LINE__, kWhere, "THT: Request Of %s Not Complete Within %d Seconds", GetPeerText(),
              Settings().m_HttpTimeOutRequest);
  W3C(m_Method.empty() ? "TIMEOUT" : m_Method.c_str(), "408");
  return false;
}

// After a refusal the client may still be sending (a body that was not
// read, the rest of a long header): a little of it is read and dropped so
// that closing does not reset the connection before the answer arrives.
void ZRThreadHttp::DrainInput() {
  SetSocketTimeOut(1, -1);
  size_t drained = 0;
  while (drained < (size_t(1) << 20)) {
    int n = ReadDirect(m_pLine.get(), 1024);
    if (n <= 0) break;
    drained += size_t(n);
  }
}

// --- reading ------------------------------------------------------------------------------------

bool ZRThreadHttp::ReadRequest() {
  while (true) {
    int n = ReadLine(m_pLine.get(), int(ZRHttpRequest::kLineBuffer));
    if (m_Deadline.Expired()) return TimedOut();
    if (n <= 0) {
      if (m_Request.GetState() == ZRHttpRequest::State::kRequestLine) {
        Refuse(400, "Bad Request");
        return false;
      }
      // Headers cut short: what arrived is answered, once it passes the
      // checks of a whole head.
      if (m_Request.AddLine("\r\n", true) == ZRHttpRequest::State::kFailed) {
        Refuse(m_Request.Status(), ReasonOf(m_Request.Status()));
        return false;
      }
      break;
    }
    bool complete = GetInputStream()->LastLineComplete();
    std::string_view line(m_pLine.get(), size_t(n));
    // The transcript's mask keeps passwords, tokens and cookies out.
    WriteBlockToLog(line.data(), line.size());
    ZRHttpRequest::State state = m_Request.AddLine(line, complete);
    if (state == ZRHttpRequest::State::kFailed) {
      m_bRefused = true;
      Refuse(m_Request.Status(), ReasonOf(m_Request.Status()));
      return false;
    }
    if (state == ZRHttpRequest::State::kBody || state == ZRHttpRequest::State::kDone) break;
  }
  // The head is in: the body's reads have the per-read time-out alone.
  m_Deadline.Disarm();
  if (m_Request.GetState() != ZRHttpRequest::State::kBody) return true;
  // The body's limit depends on the page: a message being sent may be as
  // large as the SMTP side accepts.
  size_t limit = ZRHttpRequest::kBodyLimit;
  ZRHttpTarget target;
  bool message = ZRHttpSplitTarget(m_Request.Target(), &target) && Same(target.page, "sendmessage.html");
  if (message) limit = std::max(limit, size_t(ZRGlobalSmtp::GetInstance()->m_MaximumMessageSize));
  std::string body;
  if (m_Request.Chunked()) {
    if (!ReadChunkedBody(limit, &body)) return false;
  } else {
    if (m_Request.BodyLength() > limit) {
      m_bRefused = true;
      Refuse(413, "Payload Too Large");
      return false;
    }
    body.assign(m_Request.BodyLength(), '\0');
    size_t done = 0;
    while (done < body.size()) {
      int want = int(std::min<size_t>(body.size() - done, 1 << 20));
      int got = ReadFixed(&body[done], want);
      if (got <= 0) break;
      done += size_t(got);
    }
    if (done < body.size()) {
      Refuse(400, "Body Incomplete");
      return false;
    }
  }
  m_Request.AddBody(body);
  // A message being sent, and any body that is no urlencoded form (a
  // multipart form keeps its fields on lines of their own, where no name
  // says what they are): its size only. A form goes through the mask.
  std::string type = m_Request.Header("Content-Type");
  bool form = type.empty() || strncasecmp(type.c_str(), "application/x-www-form-urlencoded", 33) == 0;
  if (message || !form) {
    WriteTextSizeToLog(body.size());
  } else if (IsTranscriptOpen()) {
    WriteBlockToLog(body.data(), body.size());
    WriteToLog("\r\n");
  }
  return true;
}

// A chunked body (RFC 9112 7.1): size lines, data and their line ends, a
// last chunk of 0 and trailer lines up to an empty one, all within limit.
bool ZRThreadHttp::ReadChunkedBody(size_t limit, std::string* body) {
  auto bad = [this](int status, const char* reason) {
    m_bRefused = true;
    Refuse(status, reason);
    return false;
  };
  for (;;) {
    int n = ReadLine(m_pLine.get(), int(ZRHttpRequest::kLineBuffer));
    uint64_t size = 0;
    if (n <= 0 || !GetInputStream()->LastLineComplete() ||
        !ZRHttpRequest::ChunkSize(std::string_view(m_pLine.get(), size_t(n)), &size))
      return bad(400, "Bad Chunk");
    if (size == 0) break;
    if (size > limit - body->size()) return bad(413, "Payload Too Large");
    size_t start = body->size();
    body->resize(start + size_t(size));
    size_t done = 0;
    while (done < size) {
      int got = ReadFixed(&(*body)[start + done], int(std::min<uint64_t>(size - done, 1 << 20)));
      if (got <= 0) return bad(400, "Body Incomplete");
      done += size_t(got);
    }
    n = ReadLine(m_pLine.get(), int(ZRHttpRequest::kLineBuffer));
    if (n <= 0 || std::string_view(m_pLine.get(), size_t(n)).find_first_not_of("\r\n") != std::string_view::npos)
      return bad(400, "Bad Chunk");
  }
  for (int trailers = 0;; ++trailers) {
    int n = ReadLine(m_pLine.get(), int(ZRHttpRequest::kLineBuffer));
    if (n <= 0 || !GetInputStream()->LastLineComplete()) return bad(400, "Bad Chunk");
    if (std::string_view(m_pLine.get(), size_t(n)).find_first_not_of("\r\n") == std::string_view::npos) return true;
    if (trailers >= ZRHttpRequest::kHeaderLimit) return bad(431, "Request Header Fields Too Large");
  }
}

bool ZRThreadHttp::TreatHttpProtocol() {
  if (!ReadRequest()) return false;
  std::string agent = m_Request.Header("User-Agent").substr(0, 127);
  if (!agent.empty()) m_bNonMsie = ZRHttpTemplate::Find(agent, "MSIE") == std::string_view::npos;
  m_Method = m_Request.MethodText();
  // The journal names the path alone: a query may hold a password or a
  // token, which are no one's business there.
  const std::string& target = m_Request.Target();
  m_Uri = target.substr(0, target.find('?'));
  using Method = ZRHttpRequest::Method;
  // RFC 9110 15.5.6, 15.6.2: a method we do not know is not implemented; one
  // we know and serve nowhere is not allowed here. Neither body is read.
  if (m_Request.GetMethod() == Method::kNone || m_Request.GetMethod() == Method::kNotAllowed) {
    m_bRefused = m_Request.BodyLength() > 0 || m_Request.Chunked();
    if (m_Request.GetMethod() == Method::kNone) Refuse(501, "Not Implemented");
    else Refuse(405, "Method Not Allowed", std::string("Allow: ") + kAllow + "\r\n");
    return false;
  }
  // OPTIONS of a page or of the server ("*") reads and changes nothing.
  if (m_Request.GetMethod() == Method::kOptions && target == "*") return AnswerOptions();
  m_bHead = m_Request.GetMethod() == Method::kHead;
  // PROPFIND carries an XML body that nothing here reads: it goes on like
  // a GET, unparsed.
  if (target.empty() || target[0] != '/') {
    Refuse(400, "Command Error No Slash");
    return false;
  }
  if (!ZRHttpSplitTarget(target, &m_Target)) {
    Refuse(400, "Bad Request");
    return false;
  }
  if (m_Target.page.empty()) m_Target.page = GetDefaultHtmlFile();
  if (m_Request.GetMethod() == Method::kOptions) return AnswerOptions();
  // A password typed into a form crosses the network in clear only where
  // the rule every protocol asks allows it: not from outside the loopback
  // while HTTPS can be had.
  if (CarriesPassword() && ZRClearPasswordsNow(*this, TlsPair()).held) return RefuseClearPassword();
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  SignIn();
  // A sign-in or a session the users table could not be asked about (the
  // data server did not answer) is neither a failure nor "no session": the
  // client hears the service is unavailable for now and tries again.
  bool asked = m_Request.HasForm("QVPASSWORD") || !m_Request.Cookies(kCookieName).empty();
  if (asked && ZRDataClient::ThreadBreaks() != breaks) {
    Refuse(503, "Service Unavailable", "Retry-After: 60\r\n");
    return false;
  }
  return Dispatch();
}

// --- sign-in and the web session ---------------------------------------------------------------

ZRTlsPair ZRThreadHttp::TlsPair() {
  ZRGlobalPop3& settings = Settings();
  return {"HTTP", settings.m_CertHttps, settings.m_KeyHttps, "sign-ins and password changes over HTTP",
          settings.m_EnableHttpStartTls, "Enable Http StartTls"};
}

bool ZRThreadHttp::CarriesPassword() {
  for (const char* field : {"QVPASSWORD", "OLDPASSWORD", "NEWPASSWORD", "CONFIRMPASSWORD"})
    if (m_Request.HasForm(field)) return true;
  return false;
}

bool ZRThreadHttp::RefuseClearPassword() {
  WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: Password in Clear From %s Refused, HTTPS Required",
              GetPeerText());
  W3C("CLEARTEXT", "403");
  std::string body =
      "<html><head><title>403 Sign in over HTTPS</title></head><body><h1>403 Sign in over HTTPS</h1>"
      "<p>This server takes passwords over an encrypted connection only. Open the page again with "
      "<b>https://</b> in place of <b>http://</b>.</p></body></html>\r\n";
  WriteHttpHeaderType(403, "Sign in over HTTPS", ContentType("html"), int64_t(body.size()), false, false) &&
      WriteBody(body);
  return false;
}

void ZRThreadHttp::SignIn() {
  // A name typed with blanks around it is the name without them.
  std::string user = ZRLocalUsersPop3::LoginName(m_Request.Form("QVUSERNAME").substr(0, kFieldLimit));
  std::string password = m_Request.Form("QVPASSWORD").substr(0, kFieldLimit);
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  std::string admin = Settings().m_AdministratorName;
  // A check the data server could not answer is held against nobody.
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  if (!user.empty()) {
    // A sign-in never uses the cookie. Its password is looked at only when
    // the address's turn has come (ZRLoginAttempt).
    ZRLoginAttempt attempt(GetPeerText());
    bool checked = !password.empty() && attempt.Wait(user, [this] { return PeerLeft(); }) &&
                   users.CheckUserAndPassword(&context, user.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (checked) {
      // The stored spelling of the name.
      ZRGenericItem row(&users, users.GetMaxCols());
      m_User = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false)
                   ? row.Get(ZRLocalUsersPop3::kColumnUser)
                   : user;
      m_bSignedIn = true;
      ZRSocket::RemoveFromBanned(GetPeerText());
      ZRLocalUsersPop3::TakeReloadMark();  // spent: see ZRAccessSession
      attempt.Passed();
      MailboxDirectory();  // moves the older layout's messages into INBOX
      m_bAdministrator = Same(m_User, admin);
    } else if (m_Request.HasForm("QVPASSWORD") && ZRDataClient::ThreadBreaks() == breaks) {
      m_User = user;
      W3C("LOGERR", "500");
      m_User.clear();
      // Not held against the client when the check met the users table
      // just saved by another program (read again first).
      if (!ZRLocalUsersPop3::TakeReloadMark()) ZRSocket::AddToBanned(GetPeerText());
      // A form without a password waits for its turn too.
      attempt.Failed([this] { return PeerLeft(); });
    } else {
      attempt.Unchecked();
    }
    return;
  }
  // A password changed by another program since this copy read the table
  // ends the session it opened (Reload keeps the others).
  users.ReloadIfChanged(&context);
  // Every cookie of the name is tried: the web host on the same host name
  // names its own so too.
  std::string owner = UserOfCookie();
  std::vector<std::string> cookies = m_Request.Cookies(kCookieName);
  for (size_t i = 0; i < cookies.size() && i < kSessionCookies; ++i) {
    if (!FindWebSession(users, owner, cookies[i].substr(0, kFieldLimit))) continue;
    m_bAdministrator = Same(m_User, admin);
    return;
  }
}

std::string ZRThreadHttp::UserOfCookie() {
  for (const std::string& value : m_Request.Cookies(kUserCookieName)) {
    if (value.empty() || value.size() % 2 != 0 || value.size() > 2 * kFieldLimit) continue;
    std::string name;
    for (size_t i = 0; i < value.size(); i += 2) {
      int high = HexDigit(value[i]), low = HexDigit(value[i + 1]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) {
        name.clear();
        break;
      }
      name += char(high * 16 + low);
    }
    if (!name.empty()) return name;
  }
  return {};
}

std::string ZRThreadHttp::UserCookieValue() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string value;
  for (unsigned char c : m_User) {
    value += kDigits[c >> 4];
    value += kDigits[c & 15];
  }
  return value;
}

bool ZRThreadHttp::FindWebSession(ZRLocalUsersPop3& users, const std::string& owner, const std::string& cookie) {
  // Only an id this server issued: the web host's cookie of the same name
  // reaches it too.
  if (!ZRWebSession::IsId(cookie)) return false;
  ZRGenericHandlerContext context;
  // The row is read in one operation: its name, time and key belong
  // together even while another thread adds, deletes or reloads rows.
  ZRGenericItem row(&users, users.GetMaxCols());
  using Issuer = ZRWebSession::Issuer;
  auto lastUse = [&cookie](const ZRGenericItem& item) {
    return ZRWebSession::LastUse(item.View(ZRLocalUsersPop3::kColumnSessionId),
                                 item.GetTime(ZRLocalUsersPop3::kColumnSessionTime), Issuer::kWebMail, cookie);
  };
  // The user's row, which the browser names beside the id; without that
  // name (a browser signed in before the name came with the id), the row
  // whose cell holds the id: in this program's copy every row is looked
  // at, in the data server's only a cell holding that one session.
  int64_t last = -1;
  if (!owner.empty() && users.FindI(&context, ZRLocalUsersPop3::kColumnUser, owner.c_str(), &row, false))
    last = lastUse(row);
  if (last < 0 && !users.RunsRemotely()) {
    uint32_t key = 0;
    users.ScanRows(0, [&](const ZRGenericItem& item) {
      if (lastUse(item) < 0) return true;
      key = item.GetKey();
      return false;
    });
    if (key != 0 && users.GetByKey(&context, key, &row, false)) last = lastUse(row);
  }
  if (last < 0 && users.RunsRemotely()) {
    std::string cell = ZRWebSession::Cell(Issuer::kWebMail, cookie);
    if (users.FindI(&context, ZRLocalUsersPop3::kColumnSessionId, cell.c_str(), &row, false)) last = lastUse(row);
  }
  if (last < 0) return false;
  if (row.GetInt(ZRLocalUsersPop3::kColumnDisabled) == 1) return false;
  int64_t now = zr::sys::Now();
  if (now > last + Settings().m_SessionLifeTime) return false;
  m_User = row.Get(ZRLocalUsersPop3::kColumnUser);
  m_SessionId = cookie;
  // Use keeps the session: the last use moves with every request.
  if (now != last) ZRWebSession::Touch(users, &context, row.GetKey(), Issuer::kWebMail, cookie);
  return true;
}

std::string ZRThreadHttp::MailboxDirectory() {
  if (m_User.empty()) return {};
  if (!m_Mailbox.empty()) return m_Mailbox;
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericItem row(&users, users.GetMaxCols());
  // A user name that stands for the mailbox opens no reserved folder, and
  // no folder is made under a name a rename or delete holds.
  bool found = false, busy = false;
  ZRMailboxLock::Session session;
  std::string folder = users.LoginFolder(&context, m_User, Settings().m_MailDirectory, &row, &found, &busy, &session);
  bool readOnly = found && row.GetInt(ZRLocalUsersPop3::kColumnReadOnly) == 1;
  if (folder.empty()) return {};
  // The request holds the mailbox's name to its end: a rename or delete
  // waits for it, and the next request finds the mailbox where the tables
  // say it is then. Nothing of this request is written under a name a
  // change took meanwhile.
  m_MailboxHold = session.Hold();
  if (!m_MailboxHold.Held()) return {};
  std::string inbox = ZRMailStore::MakeFolder(folder, "INBOX");
  // Messages of the older layout, lying in the mailbox folder itself,
  // enter the INBOX with fresh numbers.
  std::vector<ZRMailStore::Message> loose;
  if (m_bSignedIn && !readOnly && !inbox.empty() && ZRMailStore::ListMessages(folder, &loose) && !loose.empty()) {
    // A message that cannot move stays where it is, for the next sign-in.
    ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
    for (const ZRMailStore::Message& m : loose)
      if (!store.Enter(folder + "/" + m.name, inbox, ZRMailStore::How::kMove, nullptr, false))
        WriteLogDll(__FILE__, __LINE__, kWhere, "THT: Unable to move file %s/%s", folder.c_str(), m.name.c_str());
    if (!store.Flush()) WriteLogDll(__FILE__, __LINE__, kWhere, "THT: Unable to Sync Folder %s", inbox.c_str());
  }
  return m_Mailbox = folder;
}

void ZRThreadHttp::EndOtherSessions(const std::string& user) {
  // Every session of the user, in both front ends, but the one that asked
  // for the change (none when it was asked without a session).
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericItem row(&users, users.GetMaxCols());
  for (bool found = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false); found;
       found = users.NextI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false))
    ZRWebSession::EndAllBut(users, &context, row.GetKey(), ZRWebSession::Issuer::kWebMail, m_SessionId);
}

bool ZRThreadHttp::IsSameOrigin() {
  std::string host = m_Request.Header("Host");
  for (char& c : host) c = char(tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"Origin", "Referer"}) {
    std::string value = m_Request.Header(name);
    if (value.empty()) continue;
    if (host.empty() || HostOfUrl(value) != host) return false;
  }
  return true;
}

// --- dispatch -----------------------------------------------------------------------------------

bool ZRThreadHttp::IsAttachmentLink() {
  // "/<file name>?<message path>?<offset>": whatever the file name is, even
  // one of the page table's ("index.html" attached to a mail).
  std::string ext = Extension(m_Target.extra1);
  return ext.compare(0, 2, "in") == 0 && AllDigits(m_Target.extra2) && !m_Target.page.empty() &&
         m_Target.page.back() != '/';
}

std::string ZRThreadHttp::Token() const { return ZRWebFormToken::For(m_SessionId); }

bool ZRThreadHttp::HasToken() {
  // Only a form carries it: a token in a URL would go into histories and
  // logs.
  return ZRWebFormToken::Matches(m_Request.Form(ZRWebFormToken::kField), m_SessionId);
}

bool ZRThreadHttp::PostOnly() {
  if (IsPost()) return true;
  Refuse(405, "Method Not Allowed", "Allow: POST\r\n");
  return false;
}

// True when the guard lets the request through; otherwise the 403 is sent.
bool ZRThreadHttp::Guarded(Guard guard) {
  if (guard == Guard::kNone) return true;
  bool ok = IsSameOrigin();
  if (ok && (guard == Guard::kPostToken || (guard == Guard::kTokenOnPost && IsPost()))) ok = HasToken();
  if (ok) return true;
  WriteLogDll(__FILE__, __LINE__, kWhere, "THT: Forged Or Foreign Request For %.64s From %s", m_Target.page.c_str(),
              GetPeerText());
  Refuse(403, "Forbidden");
  return false;
}

bool ZRThreadHttp::Dispatch() {
  const std::string& page = m_Target.page;
  if (IsAttachmentLink()) {
    if (m_User.empty()) return ShowLoginFailure(false);
    return ZRHttpWebMail::Attach(*this, m_Target.extra1, m_Target.extra2);
  }
  if (page.back() == '/') {
    if (m_User.empty()) return ShowLoginFailure(false);
    return ZRHttpWebMail::ListOfMessages(*this, page);
  }
  for (const PageRow& row : kPages) {
    if (!Same(row.name, page)) continue;
    // Known pages are served under the table's spelling: "FRAME.HTML" is
    // "frame.html" on a file system that tells case apart.
    m_Target.page = row.name;
    // Sign-in answers another site's form as it answers any foreign POST.
    if (row.guard == Guard::kOrigin && !Guarded(row.guard)) return true;
    if ((row.access == Access::kUser && m_User.empty()) || (row.access == Access::kAdmin && !m_bAdministrator))
      return ShowLoginFailure(false);
    // Pages that act do so on a POST alone: a link, a preview or a link
    // checker (GET, HEAD, PROPFIND) changes nothing.
    if ((row.guard == Guard::kPostOrigin || row.guard == Guard::kPostToken) && !PostOnly()) return true;
    if (!Guarded(row.guard)) return true;
    return row.own ? (this->*row.own)() : row.webmail(*this);
  }
  return OtherPage();
}

bool ZRThreadHttp::OtherPage() {
  const std::string& page = m_Target.page;
  std::string ext = Extension(page);
  // Image buttons of the message list set the action word; a later one
  // replaces an earlier one.
  struct Button {
    const char* field;
    const char* word;
  };
  static const Button kButtons[] = {{"SHOWTEXT.x", "text"}, {"SHOWMAIL.x", ""}, {"SPAMMAIL.x", "spam"},
                                    {"DELETEMAIL.x", "delete"}, {"REPLYMAIL.x", "reply"}};
  std::string word = m_Target.extra1;
  bool button = false;
  for (const Button& b : kButtons) {
    if (m_Request.HasForm(b.field)) {
      word = b.word;
      button = true;
    }
  }
  if (Same(page, "action.html") || (page.size() > 12 && Same(page.substr(page.size() - 12), "/action.html"))) {
    if (m_User.empty()) return ShowLoginFailure(false);
    if (!PostOnly() || !Guarded(Guard::kPostToken)) return true;
    bool handled = false;
    bool ok = ZRHttpWebMail::MultipleAction(*this, &handled);
    if (handled) return ok;
  }
  bool textView = false;
  std::string messagePath;
  if (Same(word, "text")) {
    textView = true;
  } else if (Same(word, "spam") || Same(word, "delete") || Same(word, "reply")) {
    if (m_User.empty()) return ShowLoginFailure(false);
    // A reply only fills in a form; moving mail is a POST with the page's
    // token.
    if (Same(word, "reply")) {
      if (!Guarded(Guard::kOrigin)) return true;
    } else if (!PostOnly() || !Guarded(Guard::kPostToken)) {
      return true;
    }
    if (Same(word, "spam")) return ZRHttpWebMail::SpamAction(*this);
    if (Same(word, "delete")) return ZRHttpWebMail::DeleteAction(*this);
    return ZRHttpWebMail::ReplyAction(*this);
  } else if (!word.empty() && !button) {
    messagePath = word;
  }
  std::string classify = messagePath.empty() ? ext : Extension(messagePath);
  if (classify.compare(0, 2, "in") != 0) {
    if (messagePath.empty())
      for (const char* known : kStaticExtensions)
        if (ext == known) return ServeStatic(page);
    // Unknown files (favicon.ico of a bare installation, stray .html
    // names) are simply not found: only password checks count.
    if ((ext == "html" || ext == "htm") && m_User.empty()) return ShowLoginFailure(false);
    return ServeNotFound();
  }
  if (m_User.empty()) return ShowLoginFailure(false);
  if (!messagePath.empty()) return ZRHttpWebMail::Attach(*this, messagePath, m_Target.extra2);
  if (textView) return ZRHttpWebMail::TextAction(*this);
  return ZRHttpWebMail::MailAction(*this);
}

// --- own pages ----------------------------------------------------------------------------------

bool ZRThreadHttp::NewWebSession() {
  if (!m_bSignedIn) return ShowLoginFailure(false);
  std::string id = ZRWebSession::NewId();
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericItem row(&users, users.GetMaxCols());
  // Beside the user's other sessions, of this front end and the other.
  if (users.FindI(&context, ZRLocalUsersPop3::kColumnUser, m_User.c_str(), &row, false) &&
      ZRWebSession::Open(users, &context, row.GetKey(), ZRWebSession::Issuer::kWebMail, id))
    m_SessionId = id;
  return ServeTemplate(m_bAdministrator ? "admin.html" : "frame.html", ZRHttpPage());
}

bool ZRThreadHttp::ServePlain() { return ServeTemplate(m_Target.page, ZRHttpPage()); }

bool ZRThreadHttp::ServeWithoutSession() {
  m_User.clear();
  m_SessionId.clear();
  return ServeTemplate(m_Target.page, ZRHttpPage(), false);
}

bool ZRThreadHttp::ShowIndex() { return ServeTemplate("index.html", ZRHttpPage(), false); }

bool ZRThreadHttp::AnswerOptions() {
  return WriteHttpHeaderType(200, "OK", ContentType("html"), 0, false, false, std::string("Allow: ") + kAllow + "\r\n");
}

bool ZRThreadHttp::LoginPage() {
  // The bare 401 of the page (no body): the browser asks for the login.
  return WriteHttpHeaderType(401, "login.html", ContentType("html"), 0, false, false,
                             "WWW-Authenticate: Basic realm=\"Quillmere\"\r\n");
}

bool ZRThreadHttp::Logout() {
  // A read (a link in a mail, a preview) shows the form that signs out
  // and ends nothing; the form's POST, with the session's token, does.
  if (!IsPost()) {
    ZRHttpPage page;
    page.SetText("[[Heading]]", "Sign out");
    std::string token = Token();
    page.SetLine("<signout/>", [token](ZRHttpOutput& out) {
      return out.Html("<p>Sign out of your web mail session?</p>\r\n"
                      "<form method=\"post\" action=\"/logout.html\" target=\"_top\">\r\n"
                      "<input type=\"hidden\" name=\"QVTOKEN\" value=\"") &&
             out.Text(token) && out.Html("\">\r\n<p><button type=\"submit\">Sign out</button></p></form>\r\n");
    });
    return ServeTemplate(m_Target.page, std::move(page));
  }
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericItem row(&users, users.GetMaxCols());
  // This session alone ends: the user's others go on.
  if (!m_SessionId.empty() && users.FindI(&context, ZRLocalUsersPop3::kColumnUser, m_User.c_str(), &row, false))
    ZRWebSession::End(users, &context, row.GetKey(), ZRWebSession::Issuer::kWebMail, m_SessionId);
  m_SessionId.clear();
  m_bExpireCookie = true;
  std::string page = m_Target.page;
  m_User.clear();
  ZRHttpPage done;
  done.SetText("[[Heading]]", "Signed out");
  done.SetLine("<signout/>", [](ZRHttpOutput& out) {
    return out.Html("<p>Your web mail session has ended.</p>\r\n"
                    "<p><a href=\"/index.html\" target=\"_top\">Sign in again</a></p>\r\n");
  });
  return ServeTemplate(page, std::move(done), false);
}

// --- answers ------------------------------------------------------------------------------------

bool ZRThreadHttp::WriteHttpFinal(int status, const char* reason) {
  char code[8];
  snprintf(code, sizeof code, "%03d", status);
  W3C(m_Method.empty() ? "ERROR" : m_Method.c_str(), code);
  char line[600];
  int n = snprintf(line, sizeof line, "HTTP/1.1 %03d %s\r\n", status, reason);
  return WriteBody(std::string_view(line, size_t(n)));
}

std::string ZRThreadHttp::HttpDate(int64_t seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time_t(seconds);
  struct tm tm = {};
  gmtime_r(&t, &tm);
  char text[40];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
           kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string ZRThreadHttp::ContentType(std::string_view fileName) {
  std::string ext = Extension(fileName);
  if (ext.empty()) ext = std::string(fileName);  // a bare extension ("html")
  if (ext.compare(0, 2, "in") == 0) return "text/plain";
  for (const ContentTypeRow& row : kContentTypes) {
    std::string_view list = row.extensions;
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t end = list.find(' ', pos);
      if (end == std::string_view::npos) end = list.size();
      if (list.substr(pos, end - pos) == ext) return row.type;
      pos = end + 1;
    }
  }
  return "application/octet-stream";
}

bool ZRThreadHttp::WriteHttpHeaderFile(int status, const char* reason, std::string_view fileName, int64_t length,
                                       bool withSession, bool cacheable, std::string_view extra) {
  return WriteHttpHeaderType(status, reason, ContentType(fileName), length, withSession, cacheable, extra);
}

bool ZRThreadHttp::Refuse(int status, const char* reason, std::string_view extra) {
  // A short page that says what happened, as nginx and the web host send
  // one: a browser shows it rather than a blank page.
  std::string line = std::to_string(status) + " " + ZRHttpEscapeHtml(StatusText(status, reason));
  std::string body = "<html><head><title>" + line + "</title></head><body><h1>" + line + "</h1></body></html>\r\n";
  return WriteHttpHeaderType(status, reason, ContentType("html"), int64_t(body.size()), false, false, extra) &&
         WriteBody(body);
}

bool ZRThreadHttp::WriteHttpHeaderType(int status, const char* reason, std::string_view contentType, int64_t length,
                                       bool withSession, bool cacheable, std::string_view extra) {
  if (!WriteHttpFinal(status, reason)) return false;
  std::string date = HttpDate(zr::sys::Now());
  std::string head;
  head.reserve(512);
  head += "Server: TessaronWebServer\r\n";
  head += "Date: " + date + "\r\n";
  head += "Last-Modified: " + date + "\r\n";
  // Private pages stay out of every cache, the browser's disk included.
  if (!cacheable) head += "Cache-Control: no-store\r\n";
  const char* secure = GetTLS() ? "; Secure" : "";
  // The id, and beside it the user's name (in hexadecimal) that finds the
  // row holding the id.
  if (withSession && !m_SessionId.empty())
    head += std::string("Set-Cookie: ") + kCookieName + "=" + m_SessionId + "; Path=/; HttpOnly; SameSite=Strict" +
            secure + "\r\nSet-Cookie: " + kUserCookieName + "=" + UserCookieValue() +
            "; Path=/; HttpOnly; SameSite=Strict" + secure + "\r\n";
  else if (m_bExpireCookie)
    head += std::string("Set-Cookie: ") + kCookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + secure +
            "\r\nSet-Cookie: " + kUserCookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + secure +
            "\r\n";
  head += "Content-Type: ";
  head.append(contentType.data(), contentType.size());
  head += "\r\n";
  head += "Content-Length: " + std::to_string(length > 0 ? length : 0) + "\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "X-Frame-Options: SAMEORIGIN\r\n";
  head += "Referrer-Policy: same-origin\r\n";
  // Once a browser met this server over HTTPS it never signs in over
  // plain HTTP again.
  if (GetTLS()) head += "Strict-Transport-Security: max-age=31536000\r\n";
  head.append(extra.data(), extra.size());
  head += "Connection: close\r\n\r\n";
  bool ok = WriteBody(head);
  m_bHeadersSent = true;
  return ok;
}

bool ZRThreadHttp::WriteBody(std::string_view data) {
  if (m_bHead && m_bHeadersSent) return true;
  // The response head goes into the transcript (the session cookie
  // masked by the transcript's mask); what follows it (pages, messages,
  // attachments) only as its size, at the end of the session.
  if (m_bHeadersSent) {
    m_iContentBytes += data.size();
  } else {
    WriteBlockToLog(data.data(), data.size());
  }
  while (!data.empty()) {
    int piece = int(std::min<size_t>(data.size(), size_t(1) << 20));
    if (WriteBlock(data.data(), piece) != piece) return false;
    data.remove_prefix(size_t(piece));
  }
  return true;
}

const std::string& ZRThreadHttp::HtmlDirectory() {
  if (!m_Html.empty()) return m_Html;
  m_Html = Settings().m_HtmlDirectory;
  struct stat st;
  // A bare installation has an empty Html folder: the templates shipped
  // beside the program serve then.
  if (stat((m_Html + "/index.html").c_str(), &st) != 0) {
    std::string exe = zr::sys::ExecutablePath();
    std::string shipped = exe.substr(0, exe.find_last_of('/') + 1) + "Html";
    if (stat((shipped + "/index.html").c_str(), &st) == 0) m_Html = shipped;
  }
  return m_Html;
}

bool ZRThreadHttp::ServeNotFound() { return Refuse(404, "Page Not Found"); }

bool ZRThreadHttp::ServeFile(const std::string& page, bool binary, const ZRHttpPage* data, bool withSession,
                             std::string_view extra) {
  const std::string& folder = HtmlDirectory();
  if (binary) {
    int fd = zr::sys::OpenBeneath(folder, page, O_RDONLY);
    if (fd < 0) return ServeNotFound();
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return ServeNotFound();
    }
    bool ok = WriteHttpHeaderFile(200, "OK", page, st.st_size, withSession, true);
    std::string block(64 * 1024, '\0');
    while (ok && !m_bHead) {
      ssize_t n = read(fd, &block[0], block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ok = WriteBlock(block.data(), int(n)) == int(n);
    }
    close(fd);
    return ok;
  }
  std::string text;
  if (!zr::sys::ReadFileBeneath(folder, page, text, kTemplateLimit)) return ServeNotFound();
  // The page is put together first, so that its length goes out before it.
  std::string html;
  {
    ZRHttpOutput out([&html](std::string_view bytes) {
      html.append(bytes.data(), bytes.size());
      return true;
    });
    ZRHttpPage none;
    ZRHttpTemplate::Render(text, data ? *data : none, out);
  }
  if (!WriteHttpHeaderFile(200, "OK", page, int64_t(html.size()), withSession, false, extra)) return false;
  return WriteBody(html);
}

bool ZRThreadHttp::ServeTemplate(const std::string& page, ZRHttpPage data, bool withSession,
                                 std::string_view extra) {
  data.SetText("[[Token]]", withSession ? Token() : std::string());
  return ServeFile(page, false, &data, withSession, extra);
}

bool ZRThreadHttp::ServeStatic(const std::string& page) {
  // Static files are named by their file name alone.
  std::string name = page.substr(page.find_last_of('/') + 1);
  return ServeFile(name, true, nullptr, false);
}

bool ZRThreadHttp::ShowLoginFailure(bool count) {
  if (count) ZRSocket::AddToBanned(GetPeerText());
  m_User.clear();
  m_SessionId.clear();
  return ServeTemplate("loginfailure.html", ZRHttpPage(), false);
}
