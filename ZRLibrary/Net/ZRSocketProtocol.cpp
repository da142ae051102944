// The accept loop of every protocol (see ZRSocketProtocol.h).
#include "ZRSocketProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibTrace.h"
#include "ZRListenerTally.h"
#include "ZRMessagesTable.h"
#include "ZRNetSys.h"
#include "ZRSSLContext.h"
#include "ZRStreamOutSocket.h"
#include "ZRThreadManager.h"
#include "ZRThreadSocketAccept.h"

namespace {

constexpr const char* kWhere = "ZRSocketProtocol::Accept";
constexpr int kFirstPauseMs = 100;
constexpr int kLongestPauseMs = 1000;

int SocketDebug() { return ZRGlobalPop3::GetInstance()->m_EnableSocketDebug; }

}  // namespace

ZRSocketProtocol::ZRSocketProtocol() = default;

ZRSocketProtocol::~ZRSocketProtocol() {
  Stop();
  CloseListener();
  // The sessions first: they may still use the listener's context.
  m_pManager.reset();
  m_pListenerContext.reset();
}

bool ZRSocketProtocol::CheckClientLimit(int count, int limit) { return limit <= 0 || count < limit; }

void ZRSocketProtocol::Stop() {
  m_bStop = true;
  {
    std::lock_guard<std::mutex> guard(m_ListenLock);
    // Wakes the accept: Linux fails it with EINVAL once the socket is shut.
    if (m_iListenSocket != -1) zr::sys::ShutdownSocket(m_iListenSocket);
  }
  std::lock_guard<std::mutex> guard(m_PauseLock);
  m_PauseWake.notify_all();
}

void ZRSocketProtocol::Pause(int ms) {
  std::unique_lock<std::mutex> guard(m_PauseLock);
  m_PauseWake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
}

void ZRSocketProtocol::CloseListener() {
  std::lock_guard<std::mutex> guard(m_ListenLock);
  if (m_iListenSocket == -1) return;
  CloseOneSocket(m_iListenSocket);
  m_iListenSocket = -1;
}

namespace {

// A listening endpoint that could not be opened: the log line, and the
// same words on standard error for whoever started the program.
void ListenFailed(const ZRListenerTraits& traits, const char* step, const std::string& endpoint) {
  int error = errno;
  std::string context = std::string(traits.tag) + ": " + step + " " + endpoint;
  WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, context.c_str());
  fprintf(stderr, "%s - %s\n", context.c_str(), strerror(error));
  fflush(stderr);
}

}  // namespace

bool ZRSocketProtocol::Listen(const ZRListenerTraits& traits, const std::string& endpoint) {
  int listener = zr::sys::TcpSocket();
  if (listener < 0) {
    ListenFailed(traits, "Socket", endpoint);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_ListenLock);
    m_iListenSocket = listener;
  }
  PurifyAddSocket(listener, __FILE__, __LINE__);
  if (!zr::sys::BindSocket(listener, m_Local)) {
    ListenFailed(traits, "Bind", endpoint);
    return false;
  }
  if (!zr::sys::ListenSocket(listener, m_iBacklog)) {
    ListenFailed(traits, "Listen", endpoint);
    return false;
  }
  sockaddr_in bound{};
  if (zr::sys::LocalAddress(listener, &bound)) m_iBoundPort = ntohs(bound.sin_port);
  return true;
}

bool ZRSocketProtocol::RunAcceptLoop(const ZRListenerTraits& traits, int port, const char* address,
                                     bool implicitTLS) {
  if (implicitTLS) {
    m_pListenerContext = std::make_unique<ZRSSLContext>();
    if (!m_pListenerContext->InitServer(traits.certificateFile.c_str(), traits.keyFile.c_str(), false)->IsValid()) {
      m_pListenerContext.reset();
      ZRListenerTally::Instance().Failed();
      return false;
    }
  }
  InitLocal(port, address, implicitTLS);
  std::string endpoint = std::string(address && *address ? address : "*") + ":" + std::to_string(port);
  bool listening = !m_bStop && Listen(traits, endpoint);
  // The service start waits to hear whether its endpoints opened.
  if (listening)
    ZRListenerTally::Instance().Opened();
  else
    ZRListenerTally::Instance().Failed();
  if (listening) {
    m_pManager = std::make_unique<ZRThreadManager>(-1, traits.managerName, nullptr, false, kManagerSlots);
    m_pManager->CreateRunning();
    if (traits.listening) traits.listening(m_iBoundPort.load());
    int pauseMs = kFirstPauseMs;
    while (!m_bStop) {
      sockaddr_in peer{};
      int client = zr::sys::AcceptSocket(m_iListenSocket, &peer);
      if (client >= 0) {
        pauseMs = kFirstPauseMs;
        Serve(traits, client, peer, implicitTLS);
        continue;
      }
      int error = errno;
      if (m_bStop) break;
      zr::sys::AcceptFailure kind = zr::sys::ClassifyAcceptError(error);
      if (kind == zr::sys::AcceptFailure::Fatal) {
        WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, (std::string(traits.tag) + ": Accept").c_str());
        break;
      }
      if (kind == zr::sys::AcceptFailure::Resource) {
        ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accept Failed (error %d), Waiting %d ms", traits.tag, error,
                      pauseMs);
        Pause(pauseMs);
        pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
      } else if (SocketDebug() > 0) {
        ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accept Failed (error %d), Going On", traits.tag, error);
      }
    }
  }
  CloseListener();
  CloseSocketConnect();
  m_pManager.reset();
  m_pListenerContext.reset();
  return false;
}

void ZRSocketProtocol::Serve(const ZRListenerTraits& traits, int client, const sockaddr_in& peer, bool implicitTLS) {
  PurifyAddSocket(client, __FILE__, __LINE__);
  if (SocketDebug() > 1) ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accept Socket #%05d", traits.tag, client);
  if (traits.reload) traits.reload();
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
  memset(m_W3C.m_szClientAddress, 0, sizeof(m_W3C.m_szClientAddress));
  strncpy(m_W3C.m_szClientAddress, address, sizeof(m_W3C.m_szClientAddress) - 1);
  m_W3C.m_iClientPort = ntohs(peer.sin_port);
  char report[kReportSize] = {};
  Verdict verdict = Check(traits, address, report);
  if (verdict == Verdict::Admit)
    Admit(traits, client, peer, address, implicitTLS);
  else
    Refuse(traits, client, verdict, address, report);
}

ZRSocketProtocol::Verdict ZRSocketProtocol::Check(const ZRListenerTraits& traits, const char* address,
                                                  char* report) {
  bool rangeBanned = false, rangeSpam = false;
  TestActions(address, &rangeBanned, &rangeSpam);
  if (rangeBanned) return Verdict::RangeBanned;
  if (rangeSpam) return Verdict::RangeSpam;
  if (TestDeniedHost(address)) return Verdict::Denied;
  if (TestBanned(address)) return Verdict::AbuseBanned;
  if (TestDnsBL(address, ZRGlobalSmtp::GetInstance()->m_CheckEmailDnsBL, report, kReportSize))
    return Verdict::DnsListed;
  int count = traits.clientCount ? traits.clientCount() : 0;
  if (!CheckClientLimit(count, traits.maximumClients)) return Verdict::OverLimit;
  return Verdict::Admit;
}

void ZRSocketProtocol::Admit(const ZRListenerTraits& traits, int client, const sockaddr_in& peer,
                             const char* address, bool implicitTLS) {
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accepting a new %s Connection From %s:%d (%s)", traits.tag,
                traits.acceptName, address, int(ntohs(peer.sin_port)), implicitTLS ? "SSL" : "");
  ZRThreadSocketAccept* session = traits.createSession ? traits.createSession(m_pManager.get()) : nullptr;
  if (!session) {
    CloseOneSocket(client);
    return;
  }
  session->SetAcceptSocket(client, implicitTLS, m_pListenerContext.get(), traits.receiveTimeOut, traits.sendTimeOut,
                           traits.certificateFile.c_str(), traits.keyFile.c_str());
  session->SetAcceptSocketFrom(peer);
  sockaddr_in local = m_Local;
  zr::sys::LocalAddress(client, &local);
  session->SetAcceptSocketTo(local);
  // A session that cannot start closes its socket when it is deleted.
  if (!m_pManager->CreateUsingManager(session)) delete session;
}

void ZRSocketProtocol::Refuse(const ZRListenerTraits& traits, int client, Verdict verdict, const char* address,
                              const char* report) {
  m_W3C.m_pMethod = "REJECT";
  memset(m_W3C.m_szStatus, 0, sizeof(m_W3C.m_szStatus));
  strncpy(m_W3C.m_szStatus, "500", sizeof(m_W3C.m_szStatus) - 1);
  if (traits.w3cEnabled) WriteW3CDll(traits.w3cName, __FILE__, __LINE__, &m_W3C, false);
  ResetW3CDll(&m_W3C);

  ZRMessagesTable* texts = ZRMessagesTable::GetInstance();
  std::string line;
  switch (verdict) {
    case Verdict::DnsListed:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // The protocol's built-in text takes the report and the address.
      line = texts->FormatReply(traits.dnsListed.number, traits.dnsListed.text, report, address);
#pragma GCC diagnostic pop
      break;
    case Verdict::RangeBanned:
      line = texts->GetMessage(traits.rangeBanned.number, traits.rangeBanned.text);
      break;
    case Verdict::Denied:
      line = texts->GetMessage(traits.denied.number, traits.denied.text);
      break;
    case Verdict::RangeSpam:
      line = texts->GetMessage(traits.rangeSpam.number, traits.rangeSpam.text);
      break;
    case Verdict::AbuseBanned:
      line = texts->GetMessage(traits.abuseBanned.number, traits.abuseBanned.text);
      break;
    default:
      line = texts->GetMessage(traits.overLimit.number, traits.overLimit.text);
      break;
  }
  // Always plain text: a refused client never reaches a TLS handshake.
  ZRStreamOutSocket out(kStreamSize);
  out.Open(client, false, nullptr);
  out.WriteLine(line.c_str());
  out.Close();
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Rejecting %s %s Connection From %s", traits.tag, traits.rejectArticle,
                traits.rejectName,
                address);
  CloseOneSocket(client);
}
