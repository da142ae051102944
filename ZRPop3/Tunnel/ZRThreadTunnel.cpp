// The tunnel session (see ZRThreadTunnel.h).
#include "ZRThreadTunnel.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRNetSys.h"
#include "ZRMessagesTable.h"
#include "ZRNetTables.h"
#include "ZRRtlCounter.h"
#include "ZRShare.h"
#include "ZRSocket.h"
#include "ZRSocketConnect.h"
#include "ZRSocketError.h"
#include "ZRSocksHandshake.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTunnelRelay.h"

namespace {

constexpr int32_t kTunnelCounter = 4;  // TUNL in the shared counters and IP table
constexpr const char* kWhere = "ZRThreadTunnel";
// The most handshake bytes held at once: a SOCKS 4A request with both
// texts at their bound, or a SOCKS 5 login, fits.
constexpr size_t kHandshakeBound = 1024;

using zrtunnel::Kind;

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

// The text of a refusal (these carry no values).
std::string ReplyText(int number, const char* builtin) {
  const char* text = ZRMessagesTable::GetInstance()->GetMessage(number, builtin);
  return text ? text : builtin;
}

// The address and port of a connection's far end, in network order.
void RemoteOf(ZRSocketConnect* target, uint32_t* address, uint16_t* port) {
  *address = 0;
  *port = 0;
  if (!target) return;
  sockaddr_in* remote = target->GetRemoteSockAddrIn();
  *address = remote->sin_addr.s_addr;
  *port = remote->sin_port;
}

}  // namespace

std::atomic<int> ZRThreadTunnel::s_tunnelClients{0};

int ZRThreadTunnel::TunnelClientCount() { return s_tunnelClients.load(); }

ZRThreadTunnel::ZRThreadTunnel(ZRThreadManager* manager) : ZRThreadProtocol(manager, true) {
  ZRShareIncrement(kTunnelCounter);
  s_tunnelClients.fetch_add(1);
  IncrementClientCount();
  m_bCounted = true;
  m_pRelay.reset(new (std::nothrow) char[kRelaySize]);
  ZRGlobalPop3& settings = Settings();
  if (settings.m_MailDebugEnable != 0 && settings.m_MailDebugEnableTunnel != 0) {
    OpenTranscript(settings.m_LogDirectory, "TUNNEL", kWhere, "TUN");
  }
}

ZRThreadTunnel::~ZRThreadTunnel() {
  if (m_bCounted) {
    ZRShareDecrement(kTunnelCounter);
    int current = s_tunnelClients.load();
    while (current > 0 && !s_tunnelClients.compare_exchange_weak(current, current - 1)) {
    }
    DecrementClientCount();
  }
  m_Deadline.Disarm();
  CloseSocketAccept();
  if (m_iPeerSlot >= 0) ZRShareResetIp(kTunnelCounter, m_iPeerSlot);
  m_iPeerSlot = -1;
  if (IsTranscriptOpen()) {
    WriteToLog("<EOS>\r\n");
    m_Transcript.FileClose();
  }
  if (m_bOpened && Settings().m_Pop3Optimized != 1) W3C("CLOSE", "100");
}

void ZRThreadTunnel::SetTunnel(const std::string& targetHost, int targetPort, bool targetTls,
                               int connectReceiveTimeOut, int connectSendTimeOut, const std::string& protocol,
                               const std::string& clientHost, int clientPort, bool clientTls,
                               const std::string& userName, const std::string& password) {
  m_TargetHost = targetHost;
  m_iTargetPort = targetPort;
  m_bTargetTls = targetTls;
  m_iConnectReceiveTimeOut = connectReceiveTimeOut;
  m_iConnectSendTimeOut = connectSendTimeOut;
  m_Protocol = protocol;
  m_Kind = zrtunnel::KindOf(protocol);
  m_ClientHost = clientHost;
  m_iClientPort = clientPort;
  m_bClientTls = clientTls;
  m_UserName = userName;
  m_Password = password;
}

void ZRThreadTunnel::OverridableTimeOut() {}

void ZRThreadTunnel::RequestStop() {
  ZRThreadProtocol::RequestStop();
  std::lock_guard<std::mutex> guard(m_TargetLock);
  if (m_iTargetSocket != -1) zr::sys::ShutdownSocket(m_iTargetSocket);
}

void ZRThreadTunnel::W3C(const char* method, const char* status, const char* text1) {
  ZRW3CRecord& record = GetW3CRecord();
  if (Settings().m_Pop3W3CLogEnabled != 0) {
    record.m_pMethod = method;
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", status);
    snprintf(record.m_szUser, sizeof record.m_szUser, "%s", m_SessionUser.c_str());
    record.m_pText1 = text1;
    WriteW3CDll("TUNNEL", __FILE__, __LINE__, &record, false);
  }
  ResetW3CDll(&record);
  record.m_pText1 = nullptr;
}

bool ZRThreadTunnel::Reply(int number, const char* builtin, ...) {
  const char* format = ZRMessagesTable::GetInstance()->GetMessage(number, builtin);
  if (!format) format = builtin;
  va_list args;
  va_start(args, builtin);
  bool ok = WriteTableReply(format, args, true);
  va_end(args);
  return ok;
}

bool ZRThreadTunnel::WriteBytes(const std::string& bytes) {
  return WriteDirect(bytes.data(), int(bytes.size())) == int(bytes.size());
}

// --- the session ---------------------------------------------------------------------

uint32_t ZRThreadTunnel::OverridableExecution() {
  // A client that never finishes its handshake does not keep the thread.
  m_Deadline.Arm(GetSocket(), Settings().m_TunnelTimeOutHandshake);
  if (!OpenSocketAccept(true, false)) {
    m_Deadline.Disarm();
    W3C("ERROR", "500");
    CloseSocketAccept();
    return 0;
  }
  m_bOpened = true;
  const char* peer = GetPeerText();
  if (m_iPeerSlot < 0) m_iPeerSlot = ZRShareSetIp(kTunnelCounter, peer);
  char report[ZRSocket::kReportSize] = {};
  if (ZRSocket::TestDeniedHost(peer) || TestDnsLists(Settings().m_UseDnsblForTunnel, report, sizeof report)) {
    W3C("REJECT", "500");
    int sleep = ZRGlobalSmtp::GetInstance()->m_SleepOnDnsBlackList;
    if (sleep > 100) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    m_Deadline.Disarm();
    CloseSocketAccept();
    return 0;
  }
  if (Settings().m_Pop3Optimized != 1) W3C("ACCEPT", "100");
  if (!m_pRelay || !Server() || !Socks4() || !Socks5() || !HttpProxy()) {
    if (m_Deadline.Expired())
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Handshake Of %s Not Complete Within %d Seconds", peer,
                  Settings().m_TunnelTimeOutHandshake);
    m_Deadline.Disarm();
    CloseSocketAccept();
    return 0;
  }
  m_Deadline.Disarm();

  ZRSocketConnect target;
  // A service of this machine the row reaches sees the client, not the
  // tunnel's loopback end.
  target.SetCarriedClient(GetPeerAddress());
  // A destination the client chose never is this machine: its loopback
  // services trust their callers, and a mailbox user is not one of them.
  // The administrator's own rows go where they say.
  int restriction = m_bClientChoseTarget ? ZRSocket::kRestrictThisHost : ZRSocket::kRestrictNone;
  // A TLS target is verified: what passes may be anyone's credentials.
  if (!target.Connect(m_iTargetPort, m_TargetHost.c_str(), m_bTargetTls, m_iConnectReceiveTimeOut,
                      m_iConnectSendTimeOut, restriction, m_bTargetTls)) {
    if (!target.Refusal().empty())
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Connection of %s to %s:%d Refused (%s)", peer,
                  m_TargetHost.c_str(), m_iTargetPort, target.Refusal().c_str());
    else
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unable to Connect to %s:%d", m_TargetHost.c_str(), m_iTargetPort);
    ConnectFailed(target);
    CloseSocketAccept();
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(m_TargetLock);
    m_iTargetSocket = target.GetConnectSocket();
  }
  Relay(target);
  {
    std::lock_guard<std::mutex> guard(m_TargetLock);
    m_iTargetSocket = -1;
  }
  target.CloseSocketConnect();
  CloseSocketAccept();
  return 0;
}

void ZRThreadTunnel::Relay(ZRSocketConnect& target) {
  if (!Client(target) || !Socks4Response(&target) || !Socks5Response(&target) || !HttpProxyResponse(&target))
    return;
  // Bytes the client sent behind its handshake go first.
  if (!m_Handshake.empty() && target.WriteDirect(m_Handshake.data(), int(m_Handshake.size())) != int(m_Handshake.size()))
    return;
  m_Handshake.clear();

  ZRRelayEnd targetEnd{"Target", target.GetConnectSocket(), target.GetInputStream(), target.GetOutputStream()};
  ZRRelayEnd clientEnd{"Source", GetSocket(), GetInputStream(), GetOutputStream()};
  ZRTunnelRelay::Dump dump;
  if (IsTranscriptOpen() && Settings().m_MailDebugEnableTunnel >= 2) {
    dump = [this](const char* heading, const char* data, int size) {
      char title[64];
      snprintf(title, sizeof title, "\r\nRead From %s\r\n", heading);
      WriteToLog(title);
      WriteBlockToLog(data, size_t(size));
      WriteToLog("\r\n================\r\n");
    };
  }
  ZRTunnelRelay::Run(targetEnd, clientEnd, m_pRelay.get(), kRelaySize, m_iConnectReceiveTimeOut, dump,
                     [this] { return IsStopRequested(); });
}

void ZRThreadTunnel::ConnectFailed(const ZRSocketConnect& target) {
  if (m_Kind == Kind::kSocks4) {
    WriteBytes(zrsocks::Socks4Reply(zrsocks::kSocks4Refused, 0, 0));
  } else if (m_Kind == Kind::kSocks5) {
    int error = zr::sys::LastSocketError();
    uint8_t rep = !target.Refusal().empty()              ? zrsocks::kSocks5NotAllowed
                  : error == zr::sys::kWsaEConnRefused ? zrsocks::kSocks5ConnectionRefused
                                                       : zrsocks::kSocks5HostUnreachable;
    WriteBytes(zrsocks::Socks5Reply(rep, 0, 0));
  }
}

// --- the tunnel dialogue ---------------------------------------------------------------

bool ZRThreadTunnel::ReadClientLine(std::string& line) {
  char buffer[zrtunnel::kLineSize];
  int n = ReadLine(buffer, int(sizeof buffer));
  if (n <= 0) return false;
  line.assign(buffer, size_t(n));
  if (!GetInputStream()->LastLineComplete()) return false;
  std::string shown = line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  WriteClientLineToLog(shown.c_str());
  return true;
}

bool ZRThreadTunnel::ServerRefuse(int number, const char* builtin, const char* word, const char* method) {
  ZRSocket::AddToBanned(GetPeerText());
  std::string text = ReplyText(number, builtin);
  WriteResponseLogLine("%s", text.c_str());
  W3C(method, "500", word);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: %s", text.c_str());
  return false;
}

bool ZRThreadTunnel::Server() {
  if (m_Kind != Kind::kServer) return true;
  if (!Reply(520, "* Tunnel Protocol - Version %s\r\n", kVersion)) return false;
  std::string line, value;
  if (!ReadClientLine(line)) return false;
  if (!zrtunnel::Field(line, "* USER ", &value, zrtunnel::kMaxName))
    return ServerRefuse(521, "* BAD USER Command Error\r\n", "USER", "INVALID");
  // A name typed with blanks around it is the name without them.
  std::string user = ZRLocalUsersPop3::LoginName(value);
  std::string challenge = zrtunnel::FreshChallenge();
  if (!WriteResponseLogLine("* OK CHALLENGE %s\r\n", challenge.c_str())) return false;
  if (!ReadClientLine(line)) return false;
  m_SessionUser = user;
  if (!zrtunnel::Field(line, "* CHALLENGE ", &value))
    return ServerRefuse(522, "* BAD CHALLENGE Command Error\r\n", "CHALLENGE", "INVALID");
  ZRGenericHandlerContext context;
  ZRLoginAttempt attempt(GetPeerText());
  if (!attempt.Wait(user, [this] { return PeerLeft(); }) ||
      !ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserCRAMMD5(&context, user.c_str(), challenge.c_str(),
                                                                  value.c_str())) {
    attempt.Failed();
    return ServerRefuse(523, "* BAD CHALLENGE Check Error\r\n", "CHALLENGE", "ERROR");
  }
  attempt.Passed();
  if (!Reply(524, "* OK CHALLENGE CRAM-MD5\r\n")) return false;

  if (!ReadClientLine(line)) return false;
  if (!zrtunnel::Field(line, "* HOST ", &value))
    return ServerRefuse(525, "* BAD HOST Command Error\r\n", "HOST", "INVALID");
  if (!value.empty()) {
    m_TargetHost = value;
    m_bClientChoseTarget = true;
  }
  if (!Reply(526, "* OK HOST Accepted\r\n")) return false;

  if (!ReadClientLine(line)) return false;
  if (!zrtunnel::Field(line, "* PORT ", &value))
    return ServerRefuse(527, "* BAD PORT Command Error\r\n", "PORT", "INVALID");
  if (!value.empty()) {
    m_iTargetPort = zrtunnel::Number(value);
    m_bClientChoseTarget = true;
  }
  if (!Reply(528, "* OK PORT Accepted\r\n")) return false;

  if (!ReadClientLine(line)) return false;
  if (!zrtunnel::Field(line, "* SSL ", &value))
    return ServerRefuse(529, "* BAD SSL Comand Error\r\n", "SSL", "INVALID");
  if (!value.empty()) m_bTargetTls = zrtunnel::Number(value) != 0;
  if (!Reply(530, "* OK SSL Accepted\r\n")) return false;

  ZRSocket::RemoveFromBanned(GetPeerText());
  W3C("ACCEPTED", "100", m_TargetHost.c_str());
  return true;
}

bool ZRThreadTunnel::ClientRefuse(const char* word) {
  W3C("ERROR", "500", word);
  return false;
}

bool ZRThreadTunnel::Client(ZRSocketConnect& target) {
  if (m_Kind != Kind::kClient) return true;
  char buffer[zrtunnel::kLineSize];
  auto readLine = [&](std::string& line) {
    int n = target.ReadLine(buffer, int(sizeof buffer));
    if (n <= 0) return false;
    line.assign(buffer, size_t(n));
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    WriteLineToLog(shown.c_str());
    return true;
  };
  auto send = [&](const std::string& line) {
    WriteBlockToLog(line.data(), line.size());
    return target.WriteDirect(line.data(), int(line.size())) == int(line.size());
  };
  std::string line, challenge;
  if (!readLine(line)) return false;
  if (!send("* USER " + m_UserName + "\r\n") || !readLine(line)) return false;
  if (!zrtunnel::Field(line, "* OK CHALLENGE ", &challenge, zrtunnel::kMaxName)) {
    std::string text = ReplyText(531, "* BAD CHALLENGE Response Error\r\n");
    WriteResponseLogLine("%s", text.c_str());
    W3C("INVALID", "500", "CHALLENGE");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: %s", text.c_str());
    return false;
  }
  char digest[64] = {};
  ZRGenericHandlerContext context;
  if (!ZRTableRegistry::Get<ZRLocalUsersPop3>().CalcUserCRAMMD5(&context, m_UserName.c_str(), m_Password.c_str(),
                                                                 challenge.c_str(), digest, sizeof digest)) {
    std::string text = ReplyText(532, "* BAD CHALLENGE CRAM MD5 Calculation Error\r\n");
    send(text);
    W3C("INVALID", "500", "CRAM-MD5");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: %s", text.c_str());
    return false;
  }
  struct Step {
    std::string line;
    const char* word;
  };
  const Step steps[] = {
      {std::string("* CHALLENGE ") + digest + "\r\n", "CHALLENGE"},
      {"* HOST " + m_ClientHost + "\r\n", "HOST"},
      {"* PORT " + std::to_string(m_iClientPort) + "\r\n", "PORT"},
      {std::string("* SSL ") + (m_bClientTls ? "1" : "0") + "\r\n", "SSL"},
  };
  for (const Step& step : steps) {
    if (!send(step.line) || !readLine(line)) return false;
    if (!zrtunnel::Field(line, "* OK", nullptr)) return ClientRefuse(step.word);
  }
  m_SessionUser = m_UserName;
  return true;
}

// --- SOCKS -----------------------------------------------------------------------------

bool ZRThreadTunnel::ReadMore() {
  if (m_Handshake.size() >= kHandshakeBound) return false;
  char buffer[kHandshakeBound];
  int n = ReadDirect(buffer, int(kHandshakeBound - m_Handshake.size()));
  if (n <= 0) return false;
  m_Handshake.append(buffer, size_t(n));
  return true;
}

bool ZRThreadTunnel::IsEnabledUser(const std::string& user) {
  if (user.empty()) return false;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  ZRGenericItem row(&users, users.GetMaxCols());
  if (!users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false)) return false;
  return row.GetInt(ZRLocalUsersPop3::kColumnDisabled) != 1;
}

bool ZRThreadTunnel::Socks4() {
  if (m_Kind != Kind::kSocks4) return true;
  zrsocks::Socks4Request request;
  zrsocks::Status status;
  while ((status = zrsocks::ParseSocks4(m_Handshake, &request)) == zrsocks::Status::kNeedMore)
    if (!ReadMore()) return false;
  auto refuse = [this] {
    WriteBytes(zrsocks::Socks4Reply(zrsocks::kSocks4Refused, 0, 0));
    return false;
  };
  switch (status) {
    case zrsocks::Status::kOk:
      break;
    case zrsocks::Status::kBadVersion:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unsupported Version : %x", request.version);
      return false;
    case zrsocks::Status::kNotConnect:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Only Connect is Allowed : %x", request.command);
      return refuse();
    default:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks4 Request Refused From %s", GetPeerText());
      return refuse();
  }
  m_Handshake.erase(0, request.used);
  WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks4 Port is <%d>", int(request.port));
  if (request.is4a) WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Using Socks4a Extension %s", request.address.c_str());
  WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks4 Host is <%s>", request.host.c_str());
  // SOCKS 4 carries no password: only peers the administrator allowed.
  if (!ZRGetNetTables().IsAllowedHost(GetPeerText())) {
    WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks4 Refused For %s (Not an Allowed Host)", GetPeerText());
    return refuse();
  }
  if (Settings().m_Socks4aWithoutIdent == 0 && !IsEnabledUser(request.userId)) {
    WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks4 Refused For %s (Unknown User Id)", GetPeerText());
    return refuse();
  }
  m_SessionUser = request.userId;
  m_bClientChoseTarget = true;
  m_TargetHost = request.host;
  m_iTargetPort = request.port;
  m_bTargetTls = false;
  return true;
}

bool ZRThreadTunnel::Socks4Response(ZRSocketConnect* target) {
  if (m_Kind != Kind::kSocks4) return true;
  if (!target) return false;
  uint32_t address;
  uint16_t port;
  RemoteOf(target, &address, &port);
  return WriteBytes(zrsocks::Socks4Reply(zrsocks::kSocks4Granted, address, port));
}

bool ZRThreadTunnel::Socks5() {
  if (m_Kind != Kind::kSocks5) return true;
  using zrsocks::Status;
  const std::string noMethod("\x05\xFF", 2);
  zrsocks::Socks5Greeting greeting;
  Status status;
  while ((status = zrsocks::ParseSocks5Greeting(m_Handshake, &greeting)) == Status::kNeedMore)
    if (!ReadMore()) return false;
  switch (status) {
    case Status::kOk:
      break;
    case Status::kBadVersion:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unsupported Version : %x", greeting.version);
      WriteBytes(noMethod);
      return false;
    case Status::kNoMethods:
      // RFC 1928: no acceptable method, also when none is offered, is
      // answered X'FF' before the close.
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: No Methods : %x", greeting.methods);
      WriteBytes(noMethod);
      return false;
    default:
      WriteBytes(noMethod);
      return false;
  }
  m_Handshake.erase(0, greeting.used);
  if (!WriteBytes(std::string("\x05\x02", 2))) return false;

  zrsocks::Socks5Login login;
  while ((status = zrsocks::ParseSocks5Login(m_Handshake, &login)) == Status::kNeedMore)
    if (!ReadMore()) return false;
  // RFC 1929: a failed sub-negotiation is answered (any status but 0)
  // before the close, an empty name or password too.
  const std::string loginFailed("\x01\x01", 2);
  switch (status) {
    case Status::kOk:
      break;
    case Status::kBadVersion:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unsupported Sub Version : %x", login.version);
      WriteBytes(loginFailed);
      return false;
    case Status::kNoUser:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: No User Name : %x", 0);
      WriteBytes(loginFailed);
      return false;
    default:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: No Password : %x", 0);
      WriteBytes(loginFailed);
      return false;
  }
  m_Handshake.erase(0, login.used);
  login.user = ZRLocalUsersPop3::LoginName(login.user);
  ZRGenericHandlerContext context;
  ZRLoginAttempt attempt(GetPeerText());
  bool accepted =
      attempt.Wait(login.user, [this] { return PeerLeft(); }) &&
      ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserAndPassword(&context, login.user.c_str(), login.password.c_str());
  // The password is not kept a moment longer than the check needs it.
  std::fill(login.password.begin(), login.password.end(), '\0');
  if (!accepted) {
    ZRSocket::AddToBanned(GetPeerText());
    WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks5 Login Refused For %s", GetPeerText());
    attempt.Failed();
    WriteBytes(std::string("\x01\xFF", 2));
    return false;
  }
  attempt.Passed();
  if (!WriteBytes(std::string("\x01\x00", 2))) return false;
  m_SessionUser = login.user;

  zrsocks::Socks5Request request;
  while ((status = zrsocks::ParseSocks5Request(m_Handshake, &request)) == Status::kNeedMore)
    if (!ReadMore()) return false;
  switch (status) {
    case Status::kOk:
      break;
    case Status::kBadVersion:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unsupported Version : %x", request.version);
      return false;
    case Status::kNotConnect:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Only Connect is Allowed : %x", request.command);
      WriteBytes(zrsocks::Socks5Reply(zrsocks::kSocks5CommandNotSupported, 0, 0));
      return false;
    case Status::kBadAddressType:
      WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Unsupported Address Type : %x", request.addressType);
      WriteBytes(zrsocks::Socks5Reply(zrsocks::kSocks5AddressTypeNotSupported, 0, 0));
      return false;
    default:
      WriteBytes(zrsocks::Socks5Reply(zrsocks::kSocks5Failure, 0, 0));
      return false;
  }
  m_Handshake.erase(0, request.used);
  WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks5 Host is <%s>", request.host.c_str());
  WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Socks5 Port is <%d>", int(request.port));
  ZRSocket::RemoveFromBanned(GetPeerText());
  m_bClientChoseTarget = true;
  m_TargetHost = request.host;
  m_iTargetPort = request.port;
  m_bTargetTls = false;
  return true;
}

bool ZRThreadTunnel::Socks5Response(ZRSocketConnect* target) {
  if (m_Kind != Kind::kSocks5) return true;
  if (!target) return false;
  uint32_t address;
  uint16_t port;
  RemoteOf(target, &address, &port);
  return WriteBytes(zrsocks::Socks5Reply(zrsocks::kSocks5Succeeded, address, port));
}

bool ZRThreadTunnel::HttpProxy() { return m_Kind != Kind::kHttpProxy; }

bool ZRThreadTunnel::HttpProxyResponse(ZRSocketConnect*) { return m_Kind != Kind::kHttpProxy; }
