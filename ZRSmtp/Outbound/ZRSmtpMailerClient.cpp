// The outbound worker, routing and SMTP client (see ZRSmtpMailerThread.h).
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <strings.h>
#include <vector>

#include "ZREmail.h"
#include "ZRReturnReceipt.h"
#include "ZRFile.h"
#include "ZRAppendFile.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRRtlCounter.h"
#include "ZRRtlNet.h"
#include "ZRSaslBase64.h"
#include "ZRShare.h"
#include "ZRSmtpMailerThread.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpPass.h"
#include "ZRSmtpServer.h"
#include "ZRSmtpUtility.h"
#include "ZRSocketConnect.h"
#include "ZRSocketError.h"
#include "ZRNetSys.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTableResolver.h"

#define SMT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMailerThread", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr int32_t kCounterAttempts = 10;   // attempts in flight
constexpr int32_t kCounterDelivered = 11;  // messages delivered
constexpr int32_t kIpTableMailer = 10;
constexpr int kReplyCapacity = 4096;
constexpr size_t kReplyLines = 100;  // lines of one reply a notice quotes

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DomainOfPath(const std::string& recipientsPath) {
  size_t slash = recipientsPath.find_last_of('/');
  return slash == std::string::npos ? "" : LastComponent(recipientsPath.substr(0, slash));
}

bool IsOn(const std::string& text) { return !text.empty() && atoi(text.c_str()) == 1; }

}  // namespace

void ZRSmtpMailerThread::Transcript(const char* prefix, const std::string& line) {
  if (!m_pTranscript) return;
  (void)m_pTranscript->FilePrint("%s%s\n", prefix, line.c_str());  // a debugging record, no mail
}

void ZRSmtpMailerThread::CloseTheSocket() {
  if (m_pSocket) {
    m_pSocket->CloseSocketConnect();
    m_pSocket.reset();
  }
  if (m_pTranscript) {
    m_pTranscript->FileCloseSafe();
    m_pTranscript.reset();
  }
}

bool ZRSmtpMailerThread::Send(const std::string& line, const char* shown) {
  // No CR or LF of an address from the queue reaches the wire.
  std::string wire = zroutbound::CommandLine(line);
  Transcript("> ", shown ? std::string(shown) : wire);
  if (!m_pSocket) return false;
  wire += "\r\n";
  return m_pSocket->WriteBlock(wire.data(), int(wire.size())) >= 0;
}

int ZRSmtpMailerThread::GetResponse(zroutbound::Wait wait) {
  char buffer[kReplyCapacity];
  std::vector<std::string> lines;
  m_Answer.clear();
  // A slow server is waited for as RFC 5321 4.5.3.2 asks, a whole reply at
  // a time (a server that sends a line now and then gets no longer).
  int seconds = zroutbound::ReplyWait(wait, m_iReceiveSetting);
  if (m_pSocket) m_pSocket->LimitReads(seconds);
  for (;;) {
    m_Reply.clear();
    m_Error.clear();
    if (!m_pSocket) return -1;
    int read = m_pSocket->ReadLine(buffer, sizeof buffer);
    // 0 is the end of the connection: the server gave no reply, which is
    // no refusal. The message waits for another attempt; it never goes
    // back to its sender with an empty error.
    if (read <= 0) {
      if (m_pSocket->ReadLimitPassed() || zr::sys::LastSocketError() == zr::sys::kWsaETimedOut)
        SMT_LOG("SMT: No Reply From %s Within %d s", m_Host.c_str(), seconds);
      m_Answer = zroutbound::WholeReply(lines);
      CloseTheSocket();
      return read < 0 ? read : -1;
    }
    std::string line(buffer, size_t(read));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Every line of the reply reaches a notice that quotes it.
    if (lines.size() < kReplyLines) lines.push_back(line);
    m_Reply = line;
    if (line.empty() || (line[0] != '1' && line[0] != '2' && line[0] != '3')) m_Error = line;
    Transcript("< ", line);
    std::string upper = line;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    if (upper.find("STARTTLS") != std::string::npos) m_bStartTls = true;
    if (upper.find("AUTH") != std::string::npos) {
      bool login = upper.find("LOGIN") != std::string::npos;
      bool plain = upper.find("PLAIN") != std::string::npos;
      bool cram = upper.find("CRAM-MD5") != std::string::npos;
      if (login || plain || cram) m_bAuth = true;
      m_bAuthLogin = m_bAuthLogin || login;
      m_bAuthPlain = m_bAuthPlain || plain;
      m_bAuthCram = m_bAuthCram || cram;
    }
    if (line.size() < 4 || line[3] == ' ') {
      m_pSocket->EndReadLimit();
      m_Answer = zroutbound::WholeReply(lines);
      return read;
    }
  }
}

int ZRSmtpMailerThread::SendAuthorization(const Route& route, const std::string& host) {
  ZRGlobalSmtp& s = Smtp();
  if (host.empty() || route.user.empty() || route.password.empty()) return 0;
  SMT_LOG("SMT: Server is Sending Authorization");
  if (!m_bAuth) {
    SMT_LOG("SMT: No AUTH capabilites seen");
    return 0;
  }
  if (m_bAuthPlain && s.m_EnableMailPlain != 0) {
    std::string token;
    token += '\0';
    token += route.user;
    token += '\0';
    token += route.password;
    if (!Send("AUTH PLAIN " + ZRSaslBase64Encode(token), "AUTH PLAIN ********")) return -1;
    return GetResponse(zroutbound::Wait::kCommand);
  }
  if (m_bAuthLogin && s.m_EnableMailLogin != 0) {
    if (!Send("AUTH LOGIN")) return -1;
    int read = GetResponse(zroutbound::Wait::kCommand);
    if (read < 0) return read;
    if (m_Reply.empty() || m_Reply[0] != '3') {
      SMT_LOG("SMT: AUTH LOGIN Status : %s", m_Reply.c_str());
      return read;
    }
    if (!Send(ZRSaslBase64Encode(route.user), "********")) return -1;
    read = GetResponse(zroutbound::Wait::kCommand);
    if (read < 0) return read;
    if (m_Reply.empty() || m_Reply[0] != '3') {
      SMT_LOG("SMT: AUTH Username Status : %s", m_Reply.c_str());
      return read;
    }
    if (!Send(ZRSaslBase64Encode(route.password), "********")) return -1;
    return GetResponse(zroutbound::Wait::kCommand);
  }
  return 0;
}

bool ZRSmtpMailerThread::TreatSmtpError(int phase, ZREmail& mail, const std::string& messagePath,
                                        const std::string& sender, const std::string& domain,
                                        const std::string& templateName, const char* subject) {
  ZRGlobalSmtp& s = Smtp();
  zroutbound::RefusalAction action =
      zroutbound::ClassifyRefusal(!s.m_SmtpRelayHost.empty(), s.m_RetryOn4Errors != 0, m_Error, phase);
  if (!s.m_SmtpRelayHost.empty()) return false;
  if (action.finished)
    SMT_LOG("SMT: Domain %s Error: %s", domain.c_str(), m_Reply.c_str());
  else
    SMT_LOG("SMT: Domain %s Warning: %s", domain.c_str(), m_Reply.c_str());
  mail.SetError(m_Answer.c_str());
  // A null sender is never answered; an automatic message gets no answer.
  if (!action.notify || sender.empty() || ZREmail::CheckEmail(messagePath.c_str())) {
    if (action.finished) m_Outcome = Outcome::kReturned;
    return action.finished;
  }
  std::string fullSubject = std::string(subject) + action.suffix;
  ZREmail notice;
  notice.SetNotice();
  notice.SetEmail(sender.c_str());
  notice.SetRCPT(m_Recipient.c_str());
  notice.SetDomain(domain.c_str());
  notice.SetSMTP(m_Host.c_str());
  notice.SetError(m_Answer.c_str());
  notice.SetTemplate(templateName.c_str());
  notice.SetSubject(fullSubject.c_str());
  notice.SetAttach(messagePath.c_str());
  bool sent = notice.SendEmail(false, false, nullptr);
  if (action.finished && !sent) {
    // The sender must hear of it: the message waits for a later attempt.
    SMT_LOG("SMT: The notice for %s could not be queued: the message is kept", messagePath.c_str());
    return false;
  }
  if (action.finished) m_Outcome = Outcome::kReturned;
  return action.finished;
}

namespace {

// The relay host's route, with the "Smtp Auth" credentials.
void RelayRoute(ZRSmtpMailerThread::Route* route) {
  ZRGlobalSmtp& s = Smtp();
  route->servers = s.m_SmtpRelayHost;
  route->port = s.m_SmtpRelayPort;
  route->ssl = s.m_SmtpRelaySsl != 0;
  route->tls = s.m_SmtpRelayTls != 0;
  route->user = s.m_SmtpAuthUsername;
  route->password = s.m_SmtpAuthPassword;
  route->provider = true;
}

// A forwarder row of the domain; false when it names no route of its own
// ("default", or empty without a relay host).
bool ForwarderRoute(const std::string& domain, ZRSmtpMailerThread::Route* route) {
  ZRGlobalSmtp& s = Smtp();
  ZRGenericHandlerContext context;
  ZRGenericItem row;
  if (!ZRTableRegistry::Get<ZRSmtpForward>().FindI(&context, 1, domain.c_str(), &row, true)) return false;
  SMT_LOG("SMT: Trying to use Forwarder for Domain %s", domain.c_str());
  std::string host = row.Get(2);
  if (!host.empty() && strcasecmp(host.c_str(), "default") != 0) {
    route->servers = host;
    route->port = atoi(row.Get(3).c_str());
    if (route->port <= 0) route->port = 25;
    route->user = row.Get(4);
    route->password = row.Get(5);
    route->ssl = IsOn(row.Get(6));
    route->tls = IsOn(row.Get(7));
    route->noRelay = IsOn(row.Get(8));
    route->provider = true;
  } else if (host.empty() && !s.m_SmtpRelayHost.empty()) {
    RelayRoute(route);
  } else {
    return false;
  }
  SMT_LOG("SMT: Using Forwarder %s for Domain %s", route->servers.c_str(), domain.c_str());
  return true;
}

}  // namespace

bool ZRSmtpMailerThread::ChooseRoute(const std::string& domain, ZREmail& mail, Route* route) {
  ZRGlobalSmtp& s = Smtp();
  if (!s.m_ForwardingHost.empty()) {
    route->servers = s.m_ForwardingHost;
    route->port = s.m_ForwardingPort;
    route->ssl = s.m_ForwardingSsl != 0;
    route->tls = s.m_ForwardingTls != 0;
    route->user = s.m_SmtpAuthUsername;
    route->password = s.m_SmtpAuthPassword;
    route->provider = true;
    return true;
  }
  if (ForwarderRoute(domain, route)) return true;
  ZRGenericHandlerContext context;
  ZRGenericItem row;
  if (!ZRTableRegistry::Get<ZRSmtpServer>().SearchOrAdd(&context, domain.c_str(), s.m_LocalDomain.c_str(), &row) ||
      row.Get(ZRSmtpServer::kColumnServers).empty()) {
    mail.SetError("No SMTP Server found for Domain");
    SMT_LOG("SMT: No Smtp Server Found for domain <%s>", domain.c_str());
    // Whether that is the domain's answer (it does not exist, has no
    // server, or takes no mail) or a lookup that failed for now.
    m_NoMailServer = zroutbound::NoMailServerReply(
        ZRGetTableResolver().MailServerStatus(domain.c_str(), s.m_DnsServer1.c_str(), s.m_DnsServer2.c_str()),
        domain);
    return false;
  }
  route->servers = row.Get(ZRSmtpServer::kColumnServers);
  SMT_LOG("SMT: Domain '%s' SMTP Server '%s'", domain.c_str(), route->servers.c_str());
  return true;
}

bool ZRSmtpMailerThread::SendMessageToServers(int phase, const std::string& recipientsPath, ZREmail& mail) {
  m_Deferred.clear();
  m_iDelivered = m_iReturned = 0;
  m_GreetingRefusals.clear();
  m_bAllGreetingsPermanent = true;
  m_iAddressesTried = 0;
  bool finished = TryServers(phase, recipientsPath, mail);
  if (!finished) finished = EveryGreetingRefused(recipientsPath, mail);
  if (!finished) DeferredNotice(phase, recipientsPath, DomainOfPath(recipientsPath));
  if (finished && m_iDelivered > 0)
    m_Outcome = Outcome::kDelivered;
  else if (finished && m_iReturned > 0)
    m_Outcome = Outcome::kReturned;
  return finished;
}

bool ZRSmtpMailerThread::TryServers(int phase, const std::string& recipientsPath, ZREmail& mail) {
  ZRGlobalSmtp& s = Smtp();
  std::string domain = DomainOfPath(recipientsPath);
  mail.SetDomain(domain.c_str());
  Route route;
  m_NoMailServer.clear();
  if (!ChooseRoute(domain, mail, &route)) return NoMailServer(recipientsPath, mail);
  for (const std::string& host : zroutbound::SplitServers(route.servers)) {
    if (Stopping()) return false;
    SMT_LOG("SMT: Trying SMTP Server <%s> for domain <%s>", host.c_str(), domain.c_str());
    int32_t slot = ZRShareSetIp(kIpTableMailer, host.c_str());
    bool sent = SendMessageToOneServer(phase, recipientsPath, mail, route, host, domain);
    if (slot >= 0) ZRShareResetIp(kIpTableMailer, slot);
    if (sent) return true;
  }
  // The relay host, once the phase has come that "Smtp Relay Phase" names.
  if (s.m_SmtpRelayPhase > zroutbound::kPhaseRetry) s.m_SmtpRelayPhase = zroutbound::kPhaseRetry;
  if (s.m_SmtpRelayHost.empty() || route.noRelay || phase < s.m_SmtpRelayPhase || Stopping() ||
      !zr::sys::FileExists(recipientsPath))
    return false;
  SMT_LOG("SMT: Using the SMTP relay host %s", s.m_SmtpRelayHost.c_str());
  Route relay;
  RelayRoute(&relay);
  return SendMessageToOneServer(phase, recipientsPath, mail, relay, s.m_SmtpRelayHost, s.m_SmtpRelayHost);
}

bool ZRSmtpMailerThread::ConnectTo(const Route& route, const std::string& host, const std::string& address) {
  ZRGlobalSmtp& s = Smtp();
  int receive = route.provider ? s.m_SmtpTimeOutSmtpProvRecv : s.m_SmtpTimeOutSmtpMailRecv;
  int send = route.provider ? s.m_SmtpTimeOutSmtpProvSend : s.m_SmtpTimeOutSmtpMailSend;
  m_pSocket = std::make_unique<ZRSocketConnect>();
  if (s.m_StrictCrlfOnSmtp != 0) m_pSocket->SetInpDelimiters("\r\n");
  m_pSocket->SetAddress(address);
  bool credentials = !route.user.empty();
  std::string shown = address.empty() ? host : host + "[" + address + "]";
  // The settings bound the connect itself (the send time-out); the replies
  // are waited for as RFC 5321 4.5.3.2 asks (GetResponse), and so is each
  // block of the text. The handshake of implicit TLS stands where the
  // greeting would: it gets the greeting's wait, on the suite's clock.
  bool connected = m_pSocket->Connect(route.port, host.c_str(), false, receive, send, ZRSocket::kRestrictLoopback,
                                      credentials);
  if (connected && route.ssl) {
    m_pSocket->LimitReads(zroutbound::ReplyWait(zroutbound::Wait::kGreeting, receive));
    connected = m_pSocket->SwitchToTLS(credentials);
    if (connected) m_pSocket->EndReadLimit();
    if (!connected) SMT_LOG("SMT: TLS Handshake with %s:%d Failed", shown.c_str(), route.port);
  }
  if (!connected) {
    SMT_LOG("SMT: Unable to connect on %s:%d", host.c_str(), route.port);
    if (!address.empty()) SMT_LOG("SMT: (address %s)", address.c_str());
    m_pSocket.reset();
    return false;
  }
  m_iReceiveSetting = receive;
  m_pSocket->SetWriteTimeOut(zroutbound::ReplyWait(zroutbound::Wait::kDataBlock, send));
  if (s.m_MailDebugEnable != 0 && s.m_MailDebugEnableSmtp != 0) {
    char unique[64] = {};
    ZRGetUniqueNumberNS(unique, sizeof unique);
    std::string path = s.m_LogDirectory + "/SMTP" + unique + ".log";
    m_pTranscript = std::make_unique<ZRFile>();
    if (!m_pTranscript->FileOpen(path.c_str(), "w", false)) {
      SMT_LOG("SMT: Error Opening Output File %s", path.c_str());
      m_pTranscript.reset();
    }
  }
  return true;
}

void ZRSmtpMailerThread::RecordDelivery(const std::string& recipientsPath, const Route& route,
                                        const std::string& host, const std::string& domain) {
  ZRShareIncrement(kCounterDelivered);
  if (Smtp().m_SmtpW3CLogEnabled == 0) return;
  std::string file = LastComponent(recipientsPath.substr(0, recipientsPath.size() - 5) + ".in");
  ZRW3CRecord record{};
  record.m_pMethod = "MAILTO";
  snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", "100");
  record.m_pText1 = domain.c_str();
  record.m_pText2 = route.provider ? host.c_str() : "";
  record.m_pText3 = file.c_str();
  snprintf(record.m_szServerAddress, sizeof record.m_szServerAddress, "%s", host.c_str());
  record.m_iServerPort = route.port;
  WriteW3CDll("SMTP", __FILE__, __LINE__, &record, false);
}

bool ZRSmtpMailerThread::SendMessageToOneServer(int phase, const std::string& recipientsPath, ZREmail& mail,
                                                const Route& route, const std::string& host,
                                                const std::string& domain) {
  if (host.empty() || domain.empty()) return false;
  // A connection kept from the last message to this server goes on;
  // otherwise each address of the server in turn, for as long as one
  // cannot be reached, refuses at its greeting or fails its handshake
  // (RFC 5321 5.1).
  bool kept = m_pSocket && m_bKept && m_KeptKey == ConnectionKey(route, host);
  std::vector<std::string> addresses = kept ? std::vector<std::string>{""} : AddressesOf(host);
  for (const std::string& address : addresses) {
    bool next = false;
    if (SendToAddress(phase, recipientsPath, mail, route, host, address, domain, &next)) return true;
    if (!next || Stopping() || !zr::sys::FileExists(recipientsPath)) return false;
  }
  return false;
}

std::vector<std::string> ZRSmtpMailerThread::AddressesOf(const std::string& host) {
  std::vector<std::string> out;
  for (const zr::sys::HostAddress& a : zr::sys::ResolveAll(host.c_str())) {
    if (a.v6) continue;  // names are reached over IPv4 (ZRSocketConnect)
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, a.bytes, text, sizeof text);
    out.push_back(text);
  }
  // A name that does not resolve: Connect says so (and fails).
  if (out.empty()) out.push_back("");
  return out;
}

bool ZRSmtpMailerThread::SendToAddress(int phase, const std::string& recipientsPath, ZREmail& mail,
                                       const Route& route, const std::string& host, const std::string& address,
                                       const std::string& domain, bool* next) {
  mail.SetSMTP(host.c_str());
  m_Host = host;
  ZRShareIncrement(kCounterAttempts);
  Dialogue dialogue{phase, recipientsPath, mail, route, host, domain};
  dialogue.address = address;
  std::string key = ConnectionKey(route, host);
  bool finished = false;
  bool connected = false;
  // A connection kept from the last message to this server goes on with
  // the next MAIL FROM:. One the server has closed meanwhile is replaced
  // by a new one, and an opportunistic handshake that failed is followed
  // by one more attempt in plain text: a server's broken TLS must not stop
  // its mail.
  for (int attempt = 0; attempt < 3; ++attempt) {
    dialogue.reused = m_pSocket && m_bKept && m_KeptKey == key;
    m_bKept = false;
    dialogue.full = false;
    if (!dialogue.reused) {
      CloseTheSocket();
      ++m_iAddressesTried;
      if (!ConnectTo(route, host, address)) {
        mail.SetError("Unable to connect to Server");
        // A server that cannot be reached: its next address is tried.
        *next = true;
        break;
      }
      m_iKeptMessages = 0;
    }
    connected = true;
    dialogue.tlsFailed = dialogue.stale = dialogue.delivered = false;
    dialogue.refusedGreeting = dialogue.tlsRequiredFailed = false;
    finished = SendSmtpServer(dialogue);
    if (dialogue.delivered) RecordDelivery(recipientsPath, route, host, domain);
    Settle(dialogue);
    // The message is finished when nothing of it is due any more.
    finished = finished || !zr::sys::FileExists(recipientsPath);
    if (finished) break;
    // The server took as many recipients as one transaction may hold: the
    // rest go in the next transaction at once. Each round delivered some,
    // so the rounds end.
    if (dialogue.full && dialogue.delivered) {
      if (m_bKept) m_KeptKey = key;
      --attempt;
      continue;
    }
    if (dialogue.stale) continue;
    // A refusal at the greeting, or TLS the route needs that failed:
    // the next address is tried.
    if (dialogue.refusedGreeting || dialogue.tlsRequiredFailed) {
      *next = true;
      break;
    }
    if (!dialogue.tlsFailed) break;
    SMT_LOG("SMT: TLS with %s failed: trying again without it", host.c_str());
    dialogue.plainOnly = true;
  }
  if (finished) {
    // A removal a crash undoes sends the message once more, never loses it:
    // no sync for it. A claimed pair is this worker's: its removal needs no
    // mutex (the folder itself goes only under it).
    DeletePair(recipientsPath, false, &dialogue.entry.Recipients());
  } else if (connected) {
    mail.SetError("Unable to Send message to Server");
  }
  if (m_bKept)
    m_KeptKey = key;
  else
    CloseTheSocket();
  ZRShareSetCounter(kCounterAttempts, 0);
  return finished;
}

std::string ZRSmtpMailerThread::ConnectionKey(const Route& route, const std::string& host) {
  return host + ":" + std::to_string(route.port) + (route.ssl ? ":ssl" : "") + (route.tls ? ":tls" : "") + ":" +
         route.user;
}

void ZRSmtpMailerThread::CloseKeptConnection() {
  if (m_bKept && m_pSocket) {
    // The session ends as every session does.
    if (Send("QUIT")) GetResponse(zroutbound::Wait::kQuit);
  }
  m_bKept = false;
  m_KeptKey.clear();
  CloseTheSocket();
}

// --- the dialogue, step by step ----------------------------------------------------------
//
// Each step answers nullopt to go on, or the dialogue's result: true when
// the message is finished (delivered, or returned to its sender), false to
// try again later.

std::optional<bool> ZRSmtpMailerThread::Fail(const char* text) {
  SMT_LOG("%s", text);
  CloseTheSocket();
  return false;
}

void ZRSmtpMailerThread::Quit() {
  // The refusal's reply lines stay the ones the notice reports.
  std::string reply = m_Reply, answer = m_Answer, error = m_Error;
  if (m_pSocket && Send("QUIT")) GetResponse(zroutbound::Wait::kQuit);
  m_Reply = reply;
  m_Answer = answer;
  m_Error = error;
}

std::optional<bool> ZRSmtpMailerThread::Refused(Dialogue& d, const char* what, const std::string& templateName,
                                                const char* subject) {
  SMT_LOG("SMT: %s Status : %s", what, m_Reply.c_str());
  Quit();
  CloseTheSocket();
  return TreatSmtpError(d.phase, d.mail, d.messagePath, d.sender, d.domain, templateName, subject);
}

bool ZRSmtpMailerThread::Positive(char first) const { return !m_Reply.empty() && m_Reply[0] == first; }

std::optional<bool> ZRSmtpMailerThread::Greeting(Dialogue& d) {
  if (GetResponse(zroutbound::Wait::kGreeting) < 0) return Fail("SMT: No HELO Announce From Server");
  if (Positive('2')) return std::nullopt;
  // A server that refuses at its greeting (4xx or 5xx) is not the
  // domain's answer: the next address of the list is tried (RFC 5321
  // 5.1), and only when every address refused for good does the message
  // go back to its sender (TryServers).
  SMT_LOG("SMT: ANNOUNCE Status : %s", m_Reply.c_str());
  std::string said = "host " + d.host + (d.address.empty() ? "" : "[" + d.address + "]") + " said: " + m_Answer;
  if (!Positive('5')) m_bAllGreetingsPermanent = false;
  m_GreetingRefusals.push_back(said);
  d.refusedGreeting = true;
  Quit();
  CloseTheSocket();
  return false;
}

std::optional<bool> ZRSmtpMailerThread::Hello(Dialogue& d) {
  ZRSmtpUtility utility;
  // RFC 5321 4.1.4: EHLO first; HELO only after the server refused EHLO.
  for (const char* verb : {"EHLO", "HELO"}) {
    char hello[512] = {};
    utility.Announce(verb, d.domain.c_str(), hello, sizeof hello);
    m_bStartTls = m_bAuth = m_bAuthLogin = m_bAuthPlain = m_bAuthCram = false;
    if (!Send(hello) || GetResponse(zroutbound::Wait::kCommand) < 0) return Fail("SMT: No HELO/EHLO Response");
    d.hello = hello;
    d.extended = verb[0] == 'E';
    if (Positive('2')) return std::nullopt;
    if (!Positive('5') || !d.extended) break;
  }
  return Refused(d, "EHLO/HELO", Smtp().m_DomainErrorTemplate, "Error: The Smtp Server has refused the EHLO/HELO");
}

std::optional<bool> ZRSmtpMailerThread::StartTls(Dialogue& d) {
  bool credentials = !d.route.user.empty();
  // Credentials named "TLS" for their route never travel in clear.
  auto withoutTls = [&]() -> std::optional<bool> {
    if (d.route.tls && credentials) {
      d.tlsRequiredFailed = true;
      return Fail("SMT: STARTTLS not available - No Authorization Sent");
    }
    return std::nullopt;
  };
  if (d.route.ssl || m_pSocket->GetTLS()) return std::nullopt;
  if (!m_bStartTls || !d.extended || d.plainOnly) return withoutTls();
  if (!Send("STARTTLS") || GetResponse(zroutbound::Wait::kCommand) < 0) return Fail("SMT: No STARTTLS Response");
  if (!Positive('2')) return withoutTls();
  SMT_LOG("SMT: Trying TLS Mode");
  // With credentials the server's certificate is verified; server to
  // server, TLS is taken as it comes (RFC 3207 4.1).
  if (!m_pSocket->SwitchToTLS(credentials)) {
    d.tlsFailed = !credentials;
    d.tlsRequiredFailed = credentials;
    return Fail("SMT: Invalid TLS Mode or Response");
  }
  SMT_LOG("SMT: Entering TLS Mode");
  m_bStartTls = m_bAuth = m_bAuthLogin = m_bAuthPlain = m_bAuthCram = false;
  if (!Send(d.hello) || GetResponse(zroutbound::Wait::kCommand) < 0) return Fail("SMT: No EHLO/HELO Response");
  if (!Positive('2'))
    return Refused(d, "EHLO/HELO", Smtp().m_DomainErrorTemplate, "Error: The Smtp Server has refused the EHLO/HELO");
  return std::nullopt;
}

std::optional<bool> ZRSmtpMailerThread::Authenticate(Dialogue& d) {
  if (d.route.user.empty()) return std::nullopt;
  if (SendAuthorization(d.route, d.host) < 0) return Fail("SMT: Send Authorization Fails");
  if (!Positive('2'))
    return Refused(d, "AUTH", Smtp().m_DomainErrorTemplate, "Error: The Smtp Server has refused the AUTH");
  return std::nullopt;
}

std::optional<bool> ZRSmtpMailerThread::Envelope(Dialogue& d) {
  ZRGlobalSmtp& s = Smtp();
  std::string address = d.sender;
  if (s.m_CorrectMailFromOnSend != 0) address = address.substr(0, address.find('>'));
  char equivalent[512] = {};
  if (ZRSmtpUtility().GetMailFromEquivalence(address.c_str(), equivalent, sizeof equivalent) && *equivalent)
    address = equivalent;
  d.sentSender = address;
  if (!Send("MAIL FROM:<" + address + ">") || GetResponse(zroutbound::Wait::kMail) < 0) {
    // A kept connection the server closed meanwhile: a new one is made.
    d.stale = d.reused;
    return Fail("SMT: No MAIL FROM Response");
  }
  if (!Positive('2')) return Refused(d, "MAIL FROM", s.m_FromErrorTemplate, "Warning: Smtp Server refuses FROM");
  // Each recipient gets its own answer; a refused one fails only itself.
  // A server that takes no more recipients in this transaction (RFC 5321
  // 4.5.3.1.10) gets the rest in the next one, on the same connection.
  bool accepted = false;
  for (Recipient& r : d.recipients) {
    if (!Send("RCPT TO:<" + r.address + ">") || GetResponse(zroutbound::Wait::kRcpt) < 0)
      return Fail("SMT: No RCPT TO Response");
    if (Positive('2')) {
      r.state = Recipient::State::kAccepted;
      accepted = true;
      continue;
    }
    SMT_LOG("SMT: RCPT TO Status : %s", m_Reply.c_str());
    if (zroutbound::TransactionFull(m_Reply, accepted)) {
      if (accepted)
        SMT_LOG("SMT: The Server Takes No More Recipients: the Rest Go in the Next Transaction");
      else
        SMT_LOG("SMT: The Server Takes No Recipient Now: They Wait for a Later Attempt");
      d.full = true;
      break;
    }
    d.answered.insert(r.address);
    RefuseRecipient(r, s.m_RcptErrorTemplate, "Error: Smtp Server refuses RCPT");
  }
  if (accepted) return std::nullopt;
  SMT_LOG("SMT: No Receipient To Send To");
  Quit();
  CloseTheSocket();
  return false;
}

void ZRSmtpMailerThread::RefuseRecipient(Recipient& r, const std::string& templateName, const char* subject) {
  r.state = Recipient::State::kRefused;
  r.reply = m_Reply;
  r.answer = m_Answer;
  r.error = m_Error;
  r.templateName = templateName;
  r.subject = subject;
}

std::optional<bool> ZRSmtpMailerThread::Data(Dialogue& d) {
  ZRGlobalSmtp& s = Smtp();
  std::set<std::string> accepted;
  for (const Recipient& r : d.recipients)
    if (r.state == Recipient::State::kAccepted) accepted.insert(r.address);
  // A refused DATA or final "." is the answer of every recipient taken.
  auto refuseTaken = [&](const char* what, const char* subject) -> std::optional<bool> {
    d.entry.Discard();
    SMT_LOG("SMT: %s Status : %s", what, m_Reply.c_str());
    for (Recipient& r : d.recipients)
      if (r.state == Recipient::State::kAccepted) RefuseRecipient(r, s.m_MailErrorTemplate, subject);
    Quit();
    CloseTheSocket();
    return false;
  };
  // The entry as it will be once the server has the text: written and
  // synced now, put in place by one rename as soon as the 2xx to "." is
  // read (nothing else comes between).
  if (!d.entry.Prepare(accepted)) {
    SMT_LOG("SMT: Unable to write %s: the message waits", ZRSmtpQueueEntry::PreparedPath(d.recipientsPath).c_str());
    Quit();
    CloseTheSocket();
    return false;
  }
  if (!Send("DATA") || GetResponse(zroutbound::Wait::kData) < 0) {
    d.entry.Discard();
    return Fail("SMT: No DATA Response");
  }
  if (!Positive('3')) return refuseTaken("DATA", "Error: Smtp Server refuses DATA");
  if (!SendMessageText(d.messagePath, d.sender, d.sentSender)) {
    d.entry.Discard();
    WriteTraceDll(__FILE__, __LINE__, "ZRSmtpMailerThread", "WriteToSocket Error");
    CloseTheSocket();
    return false;
  }
  if (!Send(".") || GetResponse(zroutbound::Wait::kDot) < 0) {
    d.entry.Discard();
    return Fail("SMT: No DOT(.) Response");
  }
  if (!Positive('2')) return refuseTaken("END OF DATA", "Error: Smtp Server refuses final DOT (End of DATA)");
  if (!d.entry.Commit()) {
    SMT_LOG("SMT: Unable to update %s: its delivered recipients may get the message again", d.recipientsPath.c_str());
    d.entry.Discard();
  }
  SMT_LOG("SMT: Successfull DATA Status : %s", m_Reply.c_str());
  d.delivered = true;
  // The request of the envelope (only the SMTP session writes it).
  const std::string& receipt = d.entry.Receipt();
  for (Recipient& r : d.recipients) {
    if (r.state != Recipient::State::kAccepted) continue;
    r.state = Recipient::State::kDelivered;
    d.answered.insert(r.address);
    ++m_iDelivered;
    // A receipt means delivery: one per recipient the server took.
    if (receipt.empty()) continue;
    SMT_LOG("SMT: Notification Required would be sent to %s", receipt.c_str());
    zrreceipt::Send(d.messagePath, receipt, r.address, m_Answer);
  }
  // The connection waits for the next message to this server (RFC 5321
  // 3.3: a new transaction may follow at once).
  if (++m_iKeptMessages < kMessagesPerConnection && !Stopping()) {
    m_bKept = true;
    return false;
  }
  // From here the message is delivered: a QUIT problem is only logged.
  if (!Send("QUIT") || GetResponse(zroutbound::Wait::kQuit) < 0) {
    SMT_LOG("SMT: No Response on QUIT (Ignored)");
  } else if (!Positive('2')) {
    SMT_LOG("SMT: QUIT Status : '%s'", m_Reply.c_str());
    SMT_LOG("SMT: Invalid Status Response on QUIT (Ignored)");
  }
  CloseTheSocket();
  return false;
}

namespace {

// The recipients a notice names, and what each got: one answer alone, or
// an answer per recipient, a line each under the template's indent.
std::string Names(const std::vector<const ZRSmtpMailerThread::Recipient*>& list) {
  std::string names;
  for (const auto* r : list) names += (names.empty() ? "" : ", ") + r->address;
  return names;
}

std::string Answers(const std::vector<const ZRSmtpMailerThread::Recipient*>& list) {
  bool same = true;
  for (const auto* r : list) same = same && r->answer == list.front()->answer;
  if (same) return list.front()->answer;
  std::string text, indent(zroutbound::kNoticeIndent);
  for (const auto* r : list) text += (text.empty() ? "" : "\n" + indent) + r->address + ": " + r->answer;
  return text;
}

}  // namespace

bool ZRSmtpMailerThread::RecipientNotice(const std::string& messagePath, const std::string& sender,
                                         const std::string& domain, const std::vector<const Recipient*>& list,
                                         const char* suffix) {
  // A null sender is never answered; an automatic message gets no answer.
  if (list.empty() || sender.empty() || ZREmail::CheckEmail(messagePath.c_str())) return true;
  ZREmail notice;
  notice.SetNotice();
  notice.SetEmail(sender.c_str());
  notice.SetRCPT(Names(list).c_str());
  notice.SetDomain(domain.c_str());
  notice.SetSMTP(m_Host.c_str());
  notice.SetError(Answers(list).c_str());
  notice.SetTemplate(list.front()->templateName.c_str());
  notice.SetSubject((std::string(list.front()->subject) + suffix).c_str());
  notice.SetAttach(messagePath.c_str());
  return notice.SendEmail(false, false, nullptr);
}

void ZRSmtpMailerThread::Settle(Dialogue& d) {
  ZRGlobalSmtp& s = Smtp();
  std::vector<const Recipient*> returned;
  for (const Recipient& r : d.recipients) {
    if (r.state != Recipient::State::kRefused) continue;
    zroutbound::RefusalAction action =
        zroutbound::ClassifyRefusal(!s.m_SmtpRelayHost.empty(), s.m_RetryOn4Errors != 0, r.error, d.phase);
    d.mail.SetError(r.answer.c_str());
    if (action.finished) {
      SMT_LOG("SMT: Domain %s Error: %s", d.domain.c_str(), r.reply.c_str());
      SMT_LOG("SMT: Recipient <%s> refused for good", r.address.c_str());
      returned.push_back(&r);
    } else {
      SMT_LOG("SMT: Domain %s Warning: %s", d.domain.c_str(), r.reply.c_str());
      SMT_LOG("SMT: Recipient <%s> stays queued", r.address.c_str());
      if (action.notify) m_Deferred[r.address] = r;
    }
  }
  if (returned.empty()) return;
  // The sender hears of them first, in one notice; only then do they leave
  // the entry (a crash between the two tells the sender twice, never not).
  if (!RecipientNotice(d.messagePath, d.sender, d.domain, returned, "")) {
    SMT_LOG("SMT: The notice for %s could not be queued: the message is kept", d.messagePath.c_str());
    return;
  }
  std::set<std::string> done;
  for (const Recipient* r : returned) {
    done.insert(r->address);
    m_Deferred.erase(r->address);
  }
  ZRSmtpQueueEntry entry;
  if (!entry.Read(d.recipientsPath) || !entry.Rewrite(done)) {
    SMT_LOG("SMT: Unable to update %s: the refused recipients stay", d.recipientsPath.c_str());
    return;
  }
  m_iReturned += int(returned.size());
}

bool ZRSmtpMailerThread::NoMailServer(const std::string& recipientsPath, ZREmail& mail) {
  // Only the name servers' own answer returns the message; a relay host
  // takes what the domain's servers do not.
  if (m_NoMailServer.empty() || !Smtp().m_SmtpRelayHost.empty()) return false;
  std::string domain = DomainOfPath(recipientsPath);
  SMT_LOG("SMT: Domain %s Error: %s", domain.c_str(), m_NoMailServer.c_str());
  mail.SetError(m_NoMailServer.c_str());
  if (!ReturnToSender(recipientsPath, m_NoMailServer, "Error: No Mail Server for the Domain")) return false;
  return true;
}

bool ZRSmtpMailerThread::ReturnToSender(const std::string& recipientsPath, const std::string& answers,
                                        const char* subject) {
  std::string messagePath = recipientsPath.substr(0, recipientsPath.size() - 5) + ".in";
  ZRSmtpQueueEntry entry;
  if (!entry.Read(recipientsPath)) return false;
  std::string domain = DomainOfPath(recipientsPath);
  // A null sender is never answered; an automatic message gets no answer.
  if (!entry.Sender().empty() && !ZREmail::CheckEmail(messagePath.c_str())) {
    std::string names;
    for (const std::string& address : entry.Recipients()) names += (names.empty() ? "" : ", ") + address;
    ZREmail notice;
    notice.SetNotice();
    notice.SetEmail(entry.Sender().c_str());
    notice.SetRCPT(names.c_str());
    notice.SetDomain(domain.c_str());
    notice.SetSMTP(m_Host.c_str());
    notice.SetError(answers.c_str());
    notice.SetTemplate(Smtp().m_DomainErrorTemplate.c_str());
    notice.SetSubject(subject);
    notice.SetAttach(messagePath.c_str());
    if (!notice.SendEmail(false, false, nullptr) || !notice.IsQueued()) {
      SMT_LOG("SMT: The notice for %s could not be queued: the message is kept", messagePath.c_str());
      return false;
    }
  }
  DeletePair(recipientsPath, false, &entry.Recipients());
  m_iReturned += int(entry.Recipients().size());
  return true;
}

bool ZRSmtpMailerThread::EveryGreetingRefused(const std::string& recipientsPath, ZREmail& mail) {
  // Only when every address tried refused for good at its greeting, and no
  // relay host waits for the message, is the refusal the domain's answer.
  if (m_GreetingRefusals.empty() || !m_bAllGreetingsPermanent ||
      int(m_GreetingRefusals.size()) != m_iAddressesTried || !Smtp().m_SmtpRelayHost.empty() ||
      !zr::sys::FileExists(recipientsPath))
    return false;
  std::string answers;
  for (const std::string& said : m_GreetingRefusals)
    answers += (answers.empty() ? "" : "\n" + std::string(zroutbound::kNoticeIndent)) + said;
  std::string domain = DomainOfPath(recipientsPath);
  SMT_LOG("SMT: Domain %s Error: every server refused at its greeting", domain.c_str());
  mail.SetError(answers.c_str());
  return ReturnToSender(recipientsPath, answers, "Error: The Smtp Server is Busy");
}

void ZRSmtpMailerThread::DeferredNotice(int phase, const std::string& recipientsPath, const std::string& domain) {
  if (m_Deferred.empty() || phase != 0) return;
  ZRSmtpQueueEntry entry;
  if (!entry.Read(recipientsPath)) return;
  // Those still queued (a later server may have taken some), as the entry
  // orders them.
  std::vector<const Recipient*> waiting;
  for (const std::string& address : entry.Recipients()) {
    auto found = m_Deferred.find(address);
    if (found != m_Deferred.end()) waiting.push_back(&found->second);
  }
  std::string messagePath = recipientsPath.substr(0, recipientsPath.size() - 5) + ".in";
  RecipientNotice(messagePath, entry.Sender(), domain, waiting, " - Will Retry");
}

bool ZRSmtpMailerThread::SendSmtpServer(Dialogue& d) {
  m_Outcome = Outcome::kNone;
  if (d.host.empty() || d.domain.empty()) return *Fail("SMT: Server or Domain are Empty");
  d.messagePath = d.recipientsPath.substr(0, d.recipientsPath.size() - 5) + ".in";
  d.recipients.clear();
  if (!d.entry.Read(d.recipientsPath)) {
    // Left for the next pass rather than dropped.
    SMT_LOG("SMT: Error Opening Input File %s", d.recipientsPath.c_str());
    return *Fail("SMT: Message kept for a later pass");
  }
  if (d.entry.Recipients().empty()) {
    SMT_LOG("SMT: Message %s will be ignored (Spam)", d.recipientsPath.c_str());
    CloseTheSocket();
    m_Outcome = Outcome::kDropped;
    return true;
  }
  d.sender = d.entry.Sender();
  m_Recipient.clear();
  for (const std::string& address : d.entry.Recipients()) {
    if (d.answered.count(address)) continue;  // answered on this connection already
    d.recipients.push_back({address});
    m_Recipient += (m_Recipient.empty() ? "" : ", ") + address;
  }
  if (d.recipients.empty()) {
    CloseTheSocket();
    return false;
  }
  using Step = std::optional<bool> (ZRSmtpMailerThread::*)(Dialogue&);
  // A kept connection is greeted, secured and logged in already.
  size_t first = d.reused ? 4 : 0;
  const Step steps[] = {&ZRSmtpMailerThread::Greeting,     &ZRSmtpMailerThread::Hello,
                        &ZRSmtpMailerThread::StartTls,     &ZRSmtpMailerThread::Authenticate,
                        &ZRSmtpMailerThread::Envelope,     &ZRSmtpMailerThread::Data};
  // Walked as a span: GCC 12's bounds check on an indexed pointer to member
  // function reads a wrong index and stops the sanitizer build.
  for (Step step : std::span(steps).subspan(first)) {
    std::optional<bool> result = (this->*step)(d);
    if (result) return *result;
  }
  return false;
}
