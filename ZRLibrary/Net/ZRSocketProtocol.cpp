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
#include "ZRW3CRecord.h"

namespace {

constexpr const char* kWhere = "ZRSocketProtocol::Accept";
// Bounds of the wait after a resource shortage in accept. Successive failures wait 100, 200, 400,
// 800 and then 1000 ms, since 1600 is cut to the upper bound.
constexpr int kFirstPauseMs = 100;
constexpr int kLongestPauseMs = 1000;

// Read anew at each call, so a changed level takes effect while the loop runs. Above 0 the accept
// errors that are passed over are logged; above 1 each accepted socket is too.
int SocketDebug() { return ZRGlobalPop3::GetInstance()->m_EnableSocketDebug; }

}  // namespace

ZRSocketProtocol::ZRSocketProtocol() = default;

// After a finished accept loop these steps find nothing left: CloseListener returns at -1 and both
// pointers are already empty. They matter for an object whose loop never ran to its end.
ZRSocketProtocol::~ZRSocketProtocol() {
  Stop();
  CloseListener();
  // The sessions first: they may still use the listener's context.
  m_pManager.reset();
  m_pListenerContext.reset();
}

// The count leaves out the client being judged. With a limit of 2, counts 0 and 1 pass and 2 is
// refused; a limit of 0 passes any count.
bool ZRSocketProtocol::CheckClientLimit(int count, int limit) { return limit <= 0 || count < limit; }

void ZRSocketProtocol::Stop() {
  // Set before the socket is shut and the pause is woken: the loop tests this flag right after
  // either event, and would otherwise take the failed accept for an error of its own.
  m_bStop = true;
  {
    std::lock_guard<std::mutex> guard(m_ListenLock);
    // Wakes the accept: Linux fails it with EINVAL once the socket is shut.
    if (m_iListenSocket != -1) zr::sys::ShutdownSocket(m_iListenSocket);
  }
  // Taking the lock, though the flag is already set, closes a gap: Pause may have tested the flag
  // but not yet be asleep, and a notification sent at that moment would be lost, leaving the full
  // pause to run.
  std::lock_guard<std::mutex> guard(m_PauseLock);
  m_PauseWake.notify_all();
}

void ZRSocketProtocol::Pause(int ms) {
  std::unique_lock<std::mutex> guard(m_PauseLock);
  // The predicate is tested before sleeping as well, so a Stop that came first makes this return
  // at once, and a spurious wake-up does not cut the pause short.
  m_PauseWake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
}

void ZRSocketProtocol::CloseListener() {
  // Closing and setting -1 happen under the lock Stop takes, so Stop cannot shut down a descriptor
  // number that was closed here and given to another connection.
  std::lock_guard<std::mutex> guard(m_ListenLock);
  if (m_iListenSocket == -1) return;
  CloseOneSocket(m_iListenSocket);
  m_iListenSocket = -1;
}

namespace {

// A listening endpoint that could not be opened: the log line, and the
// same words on standard error for whoever started the program.
// Logs why an endpoint could not be opened; the line ("Bind
// 127.0.0.1:25 - Address already in use").
std::string ListenFailed(const ZRListenerTraits& traits, const char* step, const std::string& endpoint) {
  // Saved first, because the string building and logging below may change errno before strerror
  // needs it.
  int error = errno;
  std::string context = std::string(traits.tag) + ": " + step + " " + endpoint;
  WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, context.c_str());
  fprintf(stderr, "%s - %s\n", context.c_str(), strerror(error));
  fflush(stderr);
  return std::string(step) + " " + endpoint + " - " + strerror(error);
}

}  // namespace

// Creates, binds and listens, stopping at the first step that fails with the reason in
// m_ListenFailure. A failed bind or listen leaves the socket in m_iListenSocket; RunAcceptLoop
// closes it through CloseListener.
bool ZRSocketProtocol::Listen(const ZRListenerTraits& traits, const std::string& endpoint) {
  int listener = zr::sys::TcpSocket();
  if (listener < 0) {
    m_ListenFailure = ListenFailed(traits, "Socket", endpoint);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_ListenLock);
    // Published before bind and listen, so from here on a Stop on another thread finds the socket.
    m_iListenSocket = listener;
  }
  PurifyAddSocket(listener, __FILE__, __LINE__);
  if (!zr::sys::BindSocket(listener, m_Local)) {
    m_ListenFailure = ListenFailed(traits, "Bind", endpoint);
    return false;
  }
  if (!zr::sys::ListenSocket(listener, m_iBacklog)) {
    m_ListenFailure = ListenFailed(traits, "Listen", endpoint);
    return false;
  }
  sockaddr_in bound{};
  // Asks the socket instead of copying the requested port, because port 0 lets the kernel choose.
  // The port arrives in network byte order.
  if (zr::sys::LocalAddress(listener, &bound)) m_iBoundPort = ntohs(bound.sin_port);
  return true;
}

// Blocks the calling thread until Stop or a fatal accept error. The result is false on each path,
// so it tells the caller that the listener has ended, not why.
bool ZRSocketProtocol::RunAcceptLoop(const ZRListenerTraits& traits, int port, const char* address,
                                     bool implicitTLS) {
  if (implicitTLS) {
    m_pListenerContext = std::make_unique<ZRSSLContext>();
    // Checked before a socket is opened: an unusable certificate or key is reported to the tally
    // and the port is never bound.
    if (!m_pListenerContext->InitServer(traits.certificateFile.c_str(), traits.keyFile.c_str(), false)->IsValid()) {
      m_pListenerContext.reset();
      ZRListenerTally::Instance().Failed(std::string("Certificate ") + traits.certificateFile + " or key " +
                                         traits.keyFile + " - not usable for TLS");
      return false;
    }
  }
  InitLocal(port, address, implicitTLS);
  // Text for the failure lines only; a null or empty address shows as "*", as in "*:25".
  std::string endpoint = std::string(address && *address ? address : "*") + ":" + std::to_string(port);
  bool listening = !m_bStop && Listen(traits, endpoint);
  // The service start waits to hear whether its endpoints opened.
  if (listening)
    ZRListenerTally::Instance().Opened();
  else
    ZRListenerTally::Instance().Failed(m_ListenFailure);
  if (listening) {
    // Must exist before the first accept, since Serve creates each session on it.
    m_pManager = std::make_unique<ZRThreadManager>(-1, traits.managerName, nullptr, false, kManagerSlots);
    m_pManager->CreateRunning();
    if (traits.listening) traits.listening(m_iBoundPort.load());
    // One copy on the heap serves all sessions of this run. The caller's traits may be gone while
    // a session's admission still reads them.
    auto shared = std::make_shared<const ZRListenerTraits>(traits);
    int pauseMs = kFirstPauseMs;
    while (!m_bStop) {
      sockaddr_storage peer{};
      int client = zr::sys::AcceptSocket(m_iListenSocket, &peer);
      if (client >= 0) {
        // A successful accept ends the shortage, so the next one starts again from the shortest
        // pause.
        pauseMs = kFirstPauseMs;
        Serve(shared, client, peer, implicitTLS);
        continue;
      }
      int error = errno;
      // Stop shuts the listening socket, which makes accept fail; leaving here keeps a wanted end
      // from being logged as a fatal error.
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
  // Before the context is released, because each session was given a bare pointer to it in Serve.
  m_pManager.reset();
  m_pListenerContext.reset();
  return false;
}

namespace {

enum class Verdict { Admit, DnsListed, RangeBanned, Denied, RangeSpam, AbuseBanned, OverLimit, OverAddressLimit };

// The checks in their order; the first that fires decides. An admitted
// client's place in its address's count goes to the session.
Verdict Check(const ZRListenerTraits& traits, ZRThreadSocketAccept& session, char* report) {
  const char* address = session.GetPeerText();
  bool rangeBanned = false, rangeSpam = false;
  ZRSocket::TestActions(address, &rangeBanned, &rangeSpam);
  // An address matched by both kinds of range action gets the banned reply, as this test comes
  // first.
  if (rangeBanned) return Verdict::RangeBanned;
  if (rangeSpam) return Verdict::RangeSpam;
  if (ZRSocket::TestDeniedHost(address)) return Verdict::Denied;
  if (ZRSocket::TestBanned(address)) return Verdict::AbuseBanned;
  // Before the look-ups: an address holding its share asks DNS nothing.
  std::unique_ptr<ZRConnectionsByAddress::Slot> slot;
  bool bound = traits.addressGroup && !(traits.addressLimitExempt && traits.addressLimitExempt(address));
  // The place taken here belongs to the local slot until admission. If a later check refuses the
  // client, the return destroys the slot and the place is given back. An unbound address goes on
  // with an empty slot.
  if (bound && !ZRConnectionsByAddress::Of(traits.addressGroup).Enter(address, traits.maximumPerAddress, &slot))
    return Verdict::OverAddressLimit;
  int lists = ZRGlobalSmtp::GetInstance()->m_CheckEmailDnsBL;
  if (ZRSocket::TestDnsBL(address, lists, report, ZRSocket::kReportSize)) return Verdict::DnsListed;
  // The session is already in clientCount, so it is taken off again. With a limit of 2 the third
  // client reads 3, gives 2 and is refused. Without a clientCount the result is 0, which passes
  // any limit.
  int before = traits.clientCount ? traits.clientCount() - 1 : 0;
  if (!ZRSocketProtocol::CheckClientLimit(before < 0 ? 0 : before, traits.maximumClients)) return Verdict::OverLimit;
  session.KeepAddressSlot(std::move(slot));
  // Passing with no lists configured proves nothing about the address, so the session is told it
  // is clear only when lists were set.
  session.SetDnsListsClear(lists != 0);
  return Verdict::Admit;
}

// Picks the reply by verdict. OverLimit has no case of its own and reaches the last line, as does
// OverAddressLimit when the protocol gives no text for it.
std::string RefusalLine(const ZRListenerTraits& traits, Verdict verdict, const char* address, const char* report) {
  ZRMessagesTable* texts = ZRMessagesTable::GetInstance();
  switch (verdict) {
    case Verdict::DnsListed:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // The protocol's built-in text takes the report and the address.
      return texts->FormatReply(traits.dnsListed.number, traits.dnsListed.text, report, address);
#pragma GCC diagnostic pop
    case Verdict::RangeBanned:
      return texts->GetMessage(traits.rangeBanned.number, traits.rangeBanned.text);
    case Verdict::Denied:
      return texts->GetMessage(traits.denied.number, traits.denied.text);
    case Verdict::RangeSpam:
      return texts->GetMessage(traits.rangeSpam.number, traits.rangeSpam.text);
    case Verdict::AbuseBanned:
      return texts->GetMessage(traits.abuseBanned.number, traits.abuseBanned.text);
    case Verdict::OverAddressLimit:
      if (traits.overAddressLimit.text && *traits.overAddressLimit.text)
        return texts->GetMessage(traits.overAddressLimit.number, traits.overAddressLimit.text);
      break;
    default:
      break;
  }
  return texts->GetMessage(traits.overLimit.number, traits.overLimit.text);
}

void Refuse(const ZRListenerTraits& traits, ZRThreadSocketAccept& session, Verdict verdict, const char* report) {
  const char* address = session.GetPeerText();
  ZRW3CRecord& record = session.GetW3CRecord();
  record.m_pMethod = "REJECT";
  snprintf(record.m_szStatus, sizeof record.m_szStatus, "500");
  // The REJECT record is built in the session's own record, so it is reset afterwards whether or
  // not the protocol journals.
  if (traits.w3cEnabled) WriteW3CDll(traits.w3cName, __FILE__, __LINE__, &record, false);
  ResetW3CDll(&record);
  // Always plain text: a refused client never reaches a TLS handshake.
  ZRStreamOutSocket out(ZRSocket::kStreamSize);
  out.Open(session.GetSocket(), false, nullptr);
  if (!traits.refusalBytes.empty()) {
    // Written by length, not as a string, so a binary reply may contain zero bytes; no line ending
    // is added.
    out.Write(traits.refusalBytes.data(), int(traits.refusalBytes.size()));
  } else {
    std::string line = RefusalLine(traits, verdict, address, report);
    out.WriteLine(line.c_str());
  }
  out.Close();
  if (verdict == Verdict::OverAddressLimit)
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Too Many Connections From %s", traits.tag, address);
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Rejecting %s %s Connection From %s", traits.tag, traits.rejectArticle,
                traits.rejectName, address);
}

// The admission of one client, on its session's thread.
bool Admission(const ZRListenerTraits& traits, ZRThreadSocketAccept& session, bool implicitTLS) {
  // Zeroed so that Refuse gets an empty string when the verdict fell before the block lists were
  // asked.
  char report[ZRSocket::kReportSize] = {};
  Verdict verdict = Check(traits, session, report);
  if (verdict != Verdict::Admit) {
    Refuse(traits, session, verdict, report);
    return false;
  }
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accepting a new %s Connection From %s:%d (%s)", traits.tag,
                traits.acceptName, session.GetPeerText(), session.GetPeerPort(),
                implicitTLS ? "SSL" : "");
  // Started only after the checks, so time spent on slow DNS look-ups is not taken from the
  // client's time to log in.
  session.ArmLoginTimeOut(traits.loginTimeOut);
  return true;
}

}  // namespace

// Runs on the accepting thread, so it only prepares and starts the session; the checks wait in the
// admission callback.
void ZRSocketProtocol::Serve(const std::shared_ptr<const ZRListenerTraits>& traits, int client,
                             const sockaddr_storage& peer, bool implicitTLS) {
  PurifyAddSocket(client, __FILE__, __LINE__);
  if (SocketDebug() > 1) ZRLibWriteLog(__FILE__, __LINE__, kWhere, "%s: Accept Socket #%05d", traits->tag, client);
  // Ahead of createSession, so the new session is built after the tables are refreshed.
  if (traits->reload) traits->reload();
  ZRThreadSocketAccept* session = traits->createSession ? traits->createSession(m_pManager.get()) : nullptr;
  if (!session) {
    // No session has taken the socket over yet, so it must be closed here or the descriptor would
    // leak.
    CloseOneSocket(client);
    return;
  }
  session->SetAcceptSocket(client, implicitTLS, m_pListenerContext.get(), traits->receiveTimeOut, traits->sendTimeOut,
                           traits->certificateFile.c_str(), traits->keyFile.c_str());
  session->SetAcceptSocketFrom(peer);
  sockaddr_in local = m_Local;
  // Asked of the client's socket because a listener bound to the wildcard address does not know
  // which of the machine's addresses the client reached.
  zr::sys::LocalAddress(client, &local);
  session->SetAcceptSocketTo(local);
  // The traits are shared: a session may still be checking its client when
  // the listener has gone.
  session->SetAdmission([traits, implicitTLS](ZRThreadSocketAccept& s) { return Admission(*traits, s, implicitTLS); });
  // A session that cannot start closes its socket when it is deleted.
  if (!m_pManager->CreateUsingManager(session)) delete session;
}
