// The outbound worker, routing and SMTP client (see ZRSmtpMailerThread.h).
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ZREmail.h"
#include "ZRFile.h"
#include "ZRAppendFile.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRRtlCounter.h"
#include "ZRSaslBase64.h"
#include "ZRShare.h"
#include "ZRSmtpMailerThread.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpServer.h"
#include "ZRSmtpUtility.h"
#include "ZRSocketConnect.h"
#include "ZRTableRegistry.h"

#define SMT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMailerThread", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr int32_t kCounterAttempts = 10;   // attempts in flight
constexpr int32_t kCounterDelivered = 11;  // messages delivered
constexpr int32_t kIpTableMailer = 10;
constexpr int kReplyCapacity = 4096;

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DomainOfPath(const std::string& recipientsPath) {
  size_t slash = recipientsPath.find_last_of('/');
  return slash == std::string::npos ? "" : LastComponent(recipientsPath.substr(0, slash));
}

bool IsOn(const std::string& text) { return !text.empty() && atoi(text.c_str()) == 1; }

struct RecipientsFile {
  bool opened = false;
  std::string sender;
  bool hasRecipient = false;
  std::vector<std::string> lines;
};

RecipientsFile ReadRecipients(const std::string& path) {
  RecipientsFile file;
  std::string text;
  if (!zr::sys::ReadSmallFile(path, text, 16 * 1024 * 1024)) return file;
  file.opened = true;
  size_t at = 0;
  bool senderSeen = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '<' && !senderSeen) {
      file.sender = line.substr(1);
      senderSeen = true;
    }
    if (line[0] == '>' || line[0] == '+') file.hasRecipient = true;
    file.lines.push_back(line);
  }
  return file;
}

}  // namespace

struct ZRSmtpMailerThread::Route {
  std::string servers;
  int port = 25;
  bool ssl = false;
  bool tls = false;
  std::string user;
  std::string password;
  bool noRelay = false;
  bool provider = false;
};

void ZRSmtpMailerThread::Transcript(const char* prefix, const std::string& line) {
  if (!m_pTranscript) return;
  m_pTranscript->FilePrint("%s%s\n", prefix, line.c_str());
}

void ZRSmtpMailerThread::CloseTheSocket() {
  if (m_pSocket) {
    m_pSocket->CloseSocketConnect();
    m_pSocket.reset();
  }
  if (m_pTranscript) {
    m_pTranscript->FileClose();
    m_pTranscript.reset();
  }
}

bool ZRSmtpMailerThread::Send(const std::string& line, const char* shown) {
  Transcript("> ", shown ? std::string(shown) : line);
  if (!m_pSocket) return false;
  std::string wire = line + "\r\n";
  return m_pSocket->WriteBlock(wire.data(), int(wire.size())) >= 0;
}

int ZRSmtpMailerThread::GetResponse() {
  char buffer[kReplyCapacity];
  for (;;) {
    m_Reply.clear();
    m_Error.clear();
    if (!m_pSocket) return -1;
    int read = m_pSocket->ReadLine(buffer, sizeof buffer);
    if (read < 0) {
      CloseTheSocket();
      return read;
    }
    std::string line(buffer, size_t(read > 0 ? read : 0));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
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
    if (read == 0 || line.size() < 4 || line[3] == ' ') return read;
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
    return GetResponse();
  }
  if (m_bAuthLogin && s.m_EnableMailLogin != 0) {
    if (!Send("AUTH LOGIN")) return -1;
    int read = GetResponse();
    if (read < 0) return read;
    if (m_Reply.empty() || m_Reply[0] != '3') {
      SMT_LOG("SMT: AUTH LOGIN Status : %s", m_Reply.c_str());
      return read;
    }
    if (!Send(ZRSaslBase64Encode(route.user), "********")) return -1;
    read = GetResponse();
    if (read < 0) return read;
    if (m_Reply.empty() || m_Reply[0] != '3') {
      SMT_LOG("SMT: AUTH Username Status : %s", m_Reply.c_str());
      return read;
    }
    if (!Send(ZRSaslBase64Encode(route.password), "********")) return -1;
    return GetResponse();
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
  if (action.notify && !sender.empty() && !ZREmail::CheckEmail(messagePath.c_str())) {
    std::string fullSubject = std::string(subject) + action.suffix;
    ZREmail notice;
    notice.SetEmail(sender.c_str());
    notice.SetError(m_Reply.c_str());
    notice.SetTemplate(templateName.c_str());
    notice.SetSubject(fullSubject.c_str());
    notice.SetAttach(messagePath.c_str());
    notice.SendEmail(false, true, nullptr);
  }
  mail.SetError(m_Reply.c_str());
  return action.finished;
}

bool ZRSmtpMailerThread::SendMessageToServers(int phase, const std::string& recipientsPath, ZREmail& mail) {
  ZRGlobalSmtp& s = Smtp();
  std::string domain = DomainOfPath(recipientsPath);
  mail.SetDomain(domain.c_str());
  Route route;
  bool routed = false;
  if (!s.m_ForwardingHost.empty()) {
    route.servers = s.m_ForwardingHost;
    route.port = s.m_ForwardingPort;
    route.ssl = s.m_ForwardingSsl != 0;
    route.tls = s.m_ForwardingTls != 0;
    route.user = s.m_SmtpAuthUsername;
    route.password = s.m_SmtpAuthPassword;
    route.provider = true;
    routed = true;
  } else {
    ZRGenericHandlerContext context;
    auto& forward = ZRTableRegistry::Get<ZRSmtpForward>();
    ZRGenericItem row;
    if (forward.FindI(&context, 1, domain.c_str(), &row, true)) {
      SMT_LOG("SMT: Trying to use Forwarder for Domain %s", domain.c_str());
      std::string host = row.Get(2);
      if (!host.empty() && strcasecmp(host.c_str(), "default") != 0) {
        route.servers = host;
        route.port = atoi(row.Get(3).c_str());
        if (route.port <= 0) route.port = 25;
        route.user = row.Get(4);
        route.password = row.Get(5);
        route.ssl = IsOn(row.Get(6));
        route.tls = IsOn(row.Get(7));
        route.noRelay = IsOn(row.Get(8));
        route.provider = true;
        routed = true;
      } else if (host.empty() && !s.m_SmtpRelayHost.empty()) {
        route.servers = s.m_SmtpRelayHost;
        route.port = s.m_SmtpRelayPort;
        route.ssl = s.m_SmtpRelaySsl != 0;
        route.tls = s.m_SmtpRelayTls != 0;
        route.user = s.m_SmtpAuthUsername;
        route.password = s.m_SmtpAuthPassword;
        route.provider = true;
        routed = true;
      }
      if (routed) SMT_LOG("SMT: Using Forwarder %s for Domain %s", route.servers.c_str(), domain.c_str());
    }
  }
  if (!routed) {
    ZRGenericHandlerContext context;
    ZRGenericItem row;
    if (!ZRTableRegistry::Get<ZRSmtpServer>().SearchOrAdd(&context, domain.c_str(), s.m_LocalDomain.c_str(), &row) ||
        row.Get(ZRSmtpServer::kColumnServers).empty()) {
      mail.SetError("No SMTP Server found for Domain");
      SMT_LOG("SMT: No Smtp Server Found for domain <%s>", domain.c_str());
      return false;
    }
    route.servers = row.Get(ZRSmtpServer::kColumnServers);
    SMT_LOG("SMT: Domain '%s' SMTP Server '%s'", domain.c_str(), route.servers.c_str());
  }
  for (const std::string& host : zroutbound::SplitServers(route.servers)) {
    if (Stopping()) return false;
    SMT_LOG("SMT: Trying SMTP Server <%s> for domain <%s>", host.c_str(), domain.c_str());
    int32_t slot = ZRShareSetIp(kIpTableMailer, host.c_str());
    bool sent = SendMessageToOneServer(phase, recipientsPath, mail, route, host, domain);
    if (slot >= 0) ZRShareResetIp(kIpTableMailer, slot);
    if (sent) return true;
  }
  if (s.m_SmtpRelayPhase > zroutbound::kPhaseRetry) s.m_SmtpRelayPhase = zroutbound::kPhaseRetry;
  if (!s.m_SmtpRelayHost.empty() && !route.noRelay && phase >= s.m_SmtpRelayPhase && !Stopping() &&
      zr::sys::FileExists(recipientsPath)) {
    SMT_LOG("SMT: Using the SMTP relay host %s", s.m_SmtpRelayHost.c_str());
    Route relay;
    relay.servers = s.m_SmtpRelayHost;
    relay.port = s.m_SmtpRelayPort;
    relay.ssl = s.m_SmtpRelaySsl != 0;
    relay.tls = s.m_SmtpRelayTls != 0;
    relay.user = s.m_SmtpAuthUsername;
    relay.password = s.m_SmtpAuthPassword;
    relay.provider = true;
    return SendMessageToOneServer(phase, recipientsPath, mail, relay, s.m_SmtpRelayHost, s.m_SmtpRelayHost);
  }
  return false;
}

bool ZRSmtpMailerThread::SendMessageToOneServer(int phase, const std::string& recipientsPath, ZREmail& mail,
                                                const Route& route, const std::string& host,
                                                const std::string& domain) {
  ZRGlobalSmtp& s = Smtp();
  if (host.empty() || domain.empty()) return false;
  mail.SetSMTP(host.c_str());
  int receive = route.provider ? s.m_SmtpTimeOutSmtpProvRecv : s.m_SmtpTimeOutSmtpMailRecv;
  int send = route.provider ? s.m_SmtpTimeOutSmtpProvSend : s.m_SmtpTimeOutSmtpMailSend;
  ZRShareIncrement(kCounterAttempts);
  m_pSocket = std::make_unique<ZRSocketConnect>();
  if (s.m_StrictCrlfOnSmtp != 0) m_pSocket->SetInpDelimiters("\r\n");
  bool credentials = !route.user.empty();
  if (!m_pSocket->Connect(route.port, host.c_str(), route.ssl, receive, send, ZRSocket::kRestrictLoopback,
                          credentials)) {
    mail.SetError("Unable to connect to Server");
    SMT_LOG("SMT: Unable to connect on %s:%d", host.c_str(), route.port);
    m_pSocket.reset();
    ZRShareSetCounter(kCounterAttempts, 0);
    return false;
  }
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
  bool sent = SendSmtpServer(phase, recipientsPath, mail, route, host, domain);
  ZRW3CRecord record{};
  if (sent) {
    ZRShareIncrement(kCounterDelivered);
    if (zr::sys::FileExists(recipientsPath)) {
      std::string message = recipientsPath.substr(0, recipientsPath.size() - 5) + ".in";
      for (const std::string& path : {recipientsPath, message})
        if (std::remove(path.c_str()) != 0) SMT_LOG("SMT: Unable to delete %s", path.c_str());
    }
    if (s.m_SmtpW3CLogEnabled != 0) {
      std::string file = LastComponent(recipientsPath.substr(0, recipientsPath.size() - 5) + ".in");
      record.m_pMethod = "MAILTO";
      snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", "100");
      record.m_pText1 = domain.c_str();
      record.m_pText2 = route.provider ? host.c_str() : "";
      record.m_pText3 = file.c_str();
      snprintf(record.m_szServerAddress, sizeof record.m_szServerAddress, "%s", host.c_str());
      record.m_iServerPort = route.port;
      WriteW3CDll("SMTP", __FILE__, __LINE__, &record, false);
    }
  } else {
    mail.SetError("Unable to Send message to Server");
  }
  CloseTheSocket();
  ZRShareSetCounter(kCounterAttempts, 0);
  return sent;
}

bool ZRSmtpMailerThread::SendSmtpServer(int phase, const std::string& recipientsPath, ZREmail& mail,
                                        const Route& route, const std::string& host, const std::string& domain) {
  ZRGlobalSmtp& s = Smtp();
  std::string messagePath = recipientsPath.substr(0, recipientsPath.size() - 5) + ".in";
  auto fail = [&](const char* text) {
    SMT_LOG("%s", text);
    CloseTheSocket();
    return false;
  };
  if (host.empty() || domain.empty()) return fail("SMT: Server or Domain are Empty");
  RecipientsFile rcpt = ReadRecipients(recipientsPath);
  if (!rcpt.opened) {
    // Left for the next pass rather than dropped.
    SMT_LOG("SMT: Error Opening Input File %s", recipientsPath.c_str());
    CloseTheSocket();
    return false;
  }
  if (!rcpt.hasRecipient) {
    SMT_LOG("SMT: Message %s will be ignored (Spam)", recipientsPath.c_str());
    CloseTheSocket();
    return true;
  }
  std::string sender = rcpt.sender;
  auto refused = [&](const char* what, const std::string& templ, const char* subject) {
    SMT_LOG("SMT: %s Status : %s", what, m_Reply.c_str());
    CloseTheSocket();
    return TreatSmtpError(phase, mail, messagePath, sender, domain, templ, subject);
  };
  if (GetResponse() < 0) return fail("SMT: No HELO Announce From Server");
  if (m_Reply.empty() || m_Reply[0] != '2')
    return refused("ANNOUNCE", s.m_DomainErrorTemplate, "Error: The Smtp Server is Busy");

  bool credentials = !route.user.empty();
  const char* verb = credentials || route.tls ? "EHLO" : "HELO";
  char hello[512] = {};
  ZRSmtpUtility utility;
  utility.Announce(verb, domain.c_str(), hello, sizeof hello);
  m_bStartTls = m_bAuth = m_bAuthLogin = m_bAuthPlain = m_bAuthCram = false;
  if (!Send(hello) || GetResponse() < 0) return fail("SMT: No HELO/EHLO Response");
  if (m_Reply.empty() || m_Reply[0] != '2')
    return refused("EHLO/HELO", s.m_DomainErrorTemplate, "Error: The Smtp Server has refused the EHLO/HELO");

  if (route.tls && credentials && !route.ssl && !m_pSocket->GetTLS()) {
    bool secured = false;
    if (m_bStartTls) {
      if (!Send("STARTTLS") || GetResponse() < 0) return fail("SMT: No STARTTLS Response");
      if (!m_Reply.empty() && m_Reply[0] == '2') {
        SMT_LOG("SMT: Trying TLS Mode");
        if (!m_pSocket->SwitchToTLS(true)) return fail("SMT: Invalid TLS Mode or Response");
        SMT_LOG("SMT: Entering TLS Mode");
        m_bStartTls = m_bAuth = m_bAuthLogin = m_bAuthPlain = m_bAuthCram = false;
        if (!Send(hello) || GetResponse() < 0) return fail("SMT: No EHLO/HELO Response");
        if (m_Reply.empty() || m_Reply[0] != '2')
          return refused("EHLO/HELO", s.m_DomainErrorTemplate, "Error: The Smtp Server has refused the EHLO/HELO");
        secured = true;
      }
    }
    // The credentials never go out in the clear: the attempt fails as a
    // temporary one and the message waits for the next phase.
    if (!secured) return fail("SMT: STARTTLS not available - No Authorization Sent");
  }

  if (credentials) {
    int result = SendAuthorization(route, host);
    if (result < 0) return fail("SMT: Send Authorization Fails");
    if (m_Reply.empty() || m_Reply[0] != '2')
      return refused("AUTH", s.m_DomainErrorTemplate, "Error: The Smtp Server has refused the AUTH");
  }

  std::string sentSender;
  bool anyRecipient = false;
  for (const std::string& line : rcpt.lines) {
    if (line[0] == '<') {
      std::string address = line.substr(1);
      if (s.m_CorrectMailFromOnSend != 0) address = address.substr(0, address.find('>'));
      char equivalent[512] = {};
      if (utility.GetMailFromEquivalence(address.c_str(), equivalent, sizeof equivalent) && *equivalent)
        address = equivalent;
      sentSender = address;
      if (!Send("MAIL FROM: <" + address + ">") || GetResponse() < 0) return fail("SMT: No MAIL FROM Response");
      if (m_Reply.empty() || m_Reply[0] != '2')
        return refused("MAIL FROM", s.m_FromErrorTemplate, "Warning: Smtp Server refuses FROM");
    } else if (line[0] == '>' || line[0] == '+') {
      if (!Send("RCPT TO: <" + line.substr(1) + ">") || GetResponse() < 0) return fail("SMT: No RCPT TO Response");
      if (m_Reply.empty() || m_Reply[0] != '2')
        return refused("RCPT TO", s.m_RcptErrorTemplate, "Error: Smtp Server refuses RCPT");
      anyRecipient = true;
    }
  }
  if (!anyRecipient) {
    SMT_LOG("SMT: No Receipient To Send To");
    CloseTheSocket();
    return true;
  }
  if (!Send("DATA") || GetResponse() < 0) return fail("SMT: No DATA Response");
  if (m_Reply.empty() || m_Reply[0] != '3')
    return refused("DATA", s.m_MailErrorTemplate, "Error: Smtp Server refuses DATA");
  std::string receipt, subject;
  if (!SendMessageText(messagePath, sender, sentSender, &receipt, &subject)) {
    WriteTraceDll(__FILE__, __LINE__, "ZRSmtpMailerThread", "WriteToSocket Error");
    CloseTheSocket();
    return false;
  }
  if (!Send(".") || GetResponse() < 0) return fail("SMT: No DOT(.) Response");
  if (!receipt.empty()) {
    SMT_LOG("SMT: Notification Required would be sent to %s", receipt.c_str());
    ZREmail notice;
    notice.SetTemplate(s.m_ReturnReceiptTemplate.c_str());
    notice.SetUsingMailMsg(messagePath.c_str(), false);
    notice.SetEmail(receipt.c_str());
    notice.SetRCPT(receipt.c_str());
    notice.SetSubject(subject.c_str());
    notice.SetError(m_Reply.c_str());
    notice.SendEmail(false, true, nullptr);
  }
  if (m_Reply.empty() || m_Reply[0] != '2')
    return refused("END OF DATA", s.m_MailErrorTemplate, "Error: Smtp Server refuses final DOT (End of DATA)");
  SMT_LOG("SMT: Successfull DATA Status : %s", m_Reply.c_str());
  // From here the message is delivered: a QUIT problem is only logged.
  if (!Send("QUIT") || GetResponse() < 0) {
    SMT_LOG("SMT: No Response on QUIT (Ignored)");
  } else if (m_Reply.empty() || m_Reply[0] != '2') {
    SMT_LOG("SMT: QUIT Status : '%s'", m_Reply.c_str());
    SMT_LOG("SMT: Invalid Status Response on QUIT (Ignored)");
  }
  CloseTheSocket();
  return true;
}
