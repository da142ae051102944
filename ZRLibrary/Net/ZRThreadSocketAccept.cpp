// The socket part of a session thread (see ZRThreadSocketAccept.h).
#include "ZRThreadSocketAccept.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibTrace.h"
#include "ZRNetSys.h"
#include "ZRProxiedPeers.h"
#include "ZRSSLContext.h"
#include "ZRSSLSession.h"
#include "ZRSocket.h"
#include "ZRSocketError.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"
#include "ZRSys.h"

namespace {

// Carries one accepted connection from its socket to its close, in plain text or TLS. The socket
// and both addresses are set first; OpenSocketAccept then makes the TLS session if one is wanted
// and opens both streams, through which the read and write calls pass. SetAcceptTLS switches a
// running plain connection. Select and SelectOr flush held output before they wait, and look at
// buffered input before the socket. CloseSocketAccept is reached from several places and ends
// early once m_iSocket is -1; m_SocketLock keeps changes of that number apart from RequestStop.
constexpr int32_t kContextWaitMs = 5000;
constexpr int32_t kPollStepMs = 1000;

int SocketDebug() { return ZRGlobalPop3::GetInstance()->m_EnableSocketDebug; }

void CopyText(char* target, size_t size, const char* text) {
  // Zeroing the area and copying at most size - 1 characters leaves a closing null byte even when
  // the text is cut. A null text gives an empty one. The size must be at least 1, or size - 1
  // would wrap around.
  memset(target, 0, size);
  if (text) strncpy(target, text, size - 1);
}

// A named mutex held for a scope, or not held when the wait ran out (the
// step then runs without it).
class NamedMutexGuard {
 public:
  NamedMutexGuard(ZRMutex& mutex, int32_t waitMs, const char* owner)
      : mutex_(mutex), held_(mutex.LockOrReturn(owner, __LINE__, waitMs)) {}
  // After a wait that ran out the mutex belongs to another holder, so only a lock this guard took
  // is given back.
  ~NamedMutexGuard() {
    if (held_) mutex_.UnLock();
  }
  // A copy would unlock the same mutex a second time.
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

 private:
  ZRMutex& mutex_;
  bool held_;
};

}  // namespace

ZRThreadSocketAccept::ZRThreadSocketAccept(ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete) {
  ZRLibCountUp(ZR_SHARE_KIND_ACCEPT);
  m_pInput = std::make_unique<ZRStreamInSocket>(kStreamSize);
  m_pOutput = std::make_unique<ZRStreamOutSocket>(kStreamSize);
}

ZRThreadSocketAccept::~ZRThreadSocketAccept() {
  ZRLibCountDown(ZR_SHARE_KIND_ACCEPT);
  // Runs while the streams and the session still exist, since it flushes and shuts them down.
  // Virtual calls made from here reach this class's own versions, because the derived part is
  // already gone.
  CloseSocketAccept();
  // Users go before what they use: the streams hold plain pointers to the session, and the session
  // was made from the context.
  m_pInput.reset();
  m_pOutput.reset();
  m_pSession.reset();
  m_pOwnContext.reset();
}

uint32_t ZRThreadSocketAccept::OverridableExecution() {
  CloseSocketAccept();
  return 0;
}

bool ZRThreadSocketAccept::OverridableAdmission() {
  if (!m_Admission) return true;
  // Taken out and cleared before it is called, so the check runs at most once and a later call
  // returns true. The null is set explicitly because a move alone need not leave the source empty.
  Admission admission = std::move(m_Admission);
  m_Admission = nullptr;
  if (admission(*this)) return true;
  // Closing flushes the output, and in a protocol session a flush reaches the transcript too. The
  // hook that deletes the transcript therefore comes after it.
  CloseSocketAccept();
  OverridableRefused();
  return false;
}

void ZRThreadSocketAccept::OverridableRefused() {}

bool ZRThreadSocketAccept::TestDnsLists(int enabled, char* report, int reportSize) {
  // With this flag set no lookup is made and report is left as it was.
  if (m_bDnsListsClear) return false;
  return ZRSocket::TestDnsBL(m_szPeer, enabled, report, reportSize);
}

void ZRThreadSocketAccept::ArmLoginTimeOut(int seconds) {
  m_iLoginTimeOut = seconds;
  RestartLoginTimeOut();
}

void ZRThreadSocketAccept::RestartLoginTimeOut() {
  // LoginDone sets the seconds to 0, so a late restart cannot bring the limit back. Otherwise the
  // deadline is armed again with the full time.
  if (m_iLoginTimeOut <= 0 || m_iSocket < 0) return;
  m_LoginDeadline.Arm(m_iSocket, m_iLoginTimeOut, ZRSocketDeadline::Clock::kSuite,
                      ZRSocketDeadline::Shut::kReceiving);
}

void ZRThreadSocketAccept::LoginDone() {
  m_iLoginTimeOut = 0;
  m_LoginDeadline.Disarm();
}

void ZRThreadSocketAccept::OverridableTimeOut() {}

void ZRThreadSocketAccept::RequestStop() {
  // The lock keeps the number steady between the test and the shutdown. Were the socket closed in
  // between, the same number could already belong to another connection. Closing it stays with
  // CloseSocketAccept.
  std::lock_guard<std::mutex> guard(m_SocketLock);
  if (m_iSocket != -1) zr::sys::ShutdownSocket(m_iSocket);
}

int ZRThreadSocketAccept::ReadLine(ZRBlock& block) { return m_pInput->ZRStreamIn::ReadLine(block); }
int ZRThreadSocketAccept::ReadLine(ZRMem& line) { return m_pInput->ZRStreamIn::ReadLine(line); }
int ZRThreadSocketAccept::ReadLine(char* buffer, int size) { return m_pInput->ReadLine(buffer, size); }
int ZRThreadSocketAccept::ReadBlock(char* buffer, int size) { return m_pInput->ReadBlock(buffer, size); }
int ZRThreadSocketAccept::ReadDirect(char* buffer, int size) { return m_pInput->ReadAvailable(buffer, size); }
int ZRThreadSocketAccept::ReadFixed(char* buffer, int size) { return m_pInput->ReadFixed(buffer, size); }
int ZRThreadSocketAccept::WriteLine(ZRMem& text) { return m_pOutput->ZRStreamOut::WriteLine(text); }
int ZRThreadSocketAccept::WriteLine(const char* text) { return m_pOutput->WriteLine(text); }
int ZRThreadSocketAccept::WriteBlock(const char* data, int size) { return m_pOutput->WriteBlock(data, size); }
// Goes directly to the socket or session, so text the stream still holds would arrive after these
// bytes unless it is flushed first.
int ZRThreadSocketAccept::WriteDirect(const char* data, int size) { return m_pOutput->Write(data, size); }

void ZRThreadSocketAccept::SetAcceptSocket(int socket, bool tls, ZRSSLContext* listenerContext, int receiveTimeOut,
                                           int sendTimeOut, const char* certificateFile, const char* keyFile) {
  {
    std::lock_guard<std::mutex> guard(m_SocketLock);
    m_iSocket = socket;
  }
  m_bTLS = tls;
  m_pListenerContext = listenerContext;
  if (tls) CopyText(GetW3CRecord().m_szSsl, sizeof(GetW3CRecord().m_szSsl), "SSL");
  CopyText(m_szCertificateFile, sizeof(m_szCertificateFile), certificateFile);
  CopyText(m_szKeyFile, sizeof(m_szKeyFile), keyFile);
  if (SocketDebug() > 1)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadSocketAccept::SetAcceptSocket", "TSA: Socket Setting #%05d", socket);
  // Works on m_iSocket, so it has to follow the storing of the socket above.
  SetSocketTimeOut(receiveTimeOut, sendTimeOut);
}

void ZRThreadSocketAccept::SetAcceptSocketFrom(const sockaddr_storage& accepted) {
  // A connection a proxy of the installation made for its client is that
  // client's: it gets no trust the loopback would give.
  sockaddr_storage peer = accepted;
  ZRProxiedPeers::Find(accepted, &peer);
  m_Peer = peer;
  // Cleared first, so an address family other than the two below leaves an empty text and port 0.
  m_szPeer[0] = '\0';
  m_iPeerPort = 0;
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &in6.sin6_addr, m_szPeer, sizeof(m_szPeer));
    // Ports stand in network byte order. Port 25, read as it is on a little-endian machine, would
    // come out as 6400.
    m_iPeerPort = ntohs(in6.sin6_port);
  } else if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &in.sin_addr, m_szPeer, sizeof(m_szPeer));
    m_iPeerPort = ntohs(in.sin_port);
  }
  ZRW3CRecord& record = GetW3CRecord();
  CopyText(record.m_szClientAddress, sizeof(record.m_szClientAddress), m_szPeer);
  record.m_iClientPort = m_iPeerPort;
}

void ZRThreadSocketAccept::SetAcceptSocketTo(const sockaddr_in& local) {
  m_Local = local;
  char text[32] = {};
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  ZRW3CRecord& record = GetW3CRecord();
  CopyText(record.m_szServerAddress, sizeof(record.m_szServerAddress), text);
  record.m_iServerPort = ntohs(local.sin_port);
}

// A negative value leaves that limit as it is, so one of the two can be changed alone. The product
// is formed in 64 bits, because 3000000 seconds in milliseconds no longer fit in 32.
void ZRThreadSocketAccept::SetSocketTimeOut(int receiveSeconds, int sendSeconds) {
  const char* where = "ZRThreadSocketAccept::SetSocketTimeOut";
  if (receiveSeconds >= 0 && !zr::sys::SetReceiveTimeOut(m_iSocket, int64_t(receiveSeconds) * 1000))
    ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket setsockopt Error (SO_RCVTIMEO) %d", -1);
  if (sendSeconds >= 0 && !zr::sys::SetSendTimeOut(m_iSocket, int64_t(sendSeconds) * 1000))
    ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket setsockopt Error (SO_SNDTIMEO) %d", -1);
}

void ZRThreadSocketAccept::OpenStreams(bool tls) {
  m_pInput->Open(m_iSocket, tls, m_pSession.get());
  m_pOutput->Open(m_iSocket, tls, m_pSession.get());
}

// A plain connection only needs its streams opened. For TLS the session is built on a context of
// its own when both the setting and the caller ask for it, otherwise on the listener's. An own
// context that fails to load is not replaced by the listener's: no session is made from it.
bool ZRThreadSocketAccept::OpenSocketAccept(bool useOwnContext, bool autoRetry) {
  if (!m_bTLS) {
    OpenStreams(false);
    return true;
  }
  {
    NamedMutexGuard context(ZRGlobalData::TlsMutexContext(), kContextWaitMs, "ZRThreadSocketAccept::OpenSocketAccept");
    if (ZRGlobalSmtp::GetInstance()->m_UseMultipleSslContextV2 != 0 && useOwnContext) {
      m_pOwnContext = std::make_unique<ZRSSLContext>();
      if (m_pOwnContext->InitServer(m_szCertificateFile, m_szKeyFile, autoRetry)->IsValid()) {
        m_pSession = std::make_unique<ZRSSLSession>();
        m_pSession->New(m_pOwnContext.get());
      }
    } else if (m_pListenerContext && m_pListenerContext->IsValid()) {
      m_pSession = std::make_unique<ZRSSLSession>();
      m_pSession->New(m_pListenerContext);
    }
  }
  // The handshake waits on the client: it runs under no suite mutex, or
  // one client that stalls its handshake would hold every TLS accept of
  // every service.
  bool result = false;
  if (m_pSession && m_pSession->IsValid()) result = m_pSession->Accept(m_iSocket);
  OpenStreams(true);
  return result;
}

bool ZRThreadSocketAccept::SetAcceptTLS() {
  FlushOutput();  // the answer to STARTTLS goes out in plain text
  m_bTLS = true;
  m_bStartTLS = true;
  // Whatever the client sent after its STARTTLS and before the handshake
  // is plaintext an attacker may have injected: it is never read as part
  // of the TLS session.
  m_pInput->DiscardBuffered();
  m_pOwnContext = std::make_unique<ZRSSLContext>();
  if (!m_pOwnContext->InitServer(m_szCertificateFile, m_szKeyFile, true)->IsValid()) return false;
  m_pSession = std::make_unique<ZRSSLSession>();
  // The second call runs only if the first succeeded, so no handshake starts on a session that was
  // not set up. Accept works on the socket itself, which is why the streams are switched after it.
  bool success = m_pSession->New(m_pOwnContext.get()) && m_pSession->Accept(m_iSocket);
  m_pInput->SetSSL(true, m_pSession.get());
  m_pOutput->SetSSL(true, m_pSession.get());
  if (success) CopyText(GetW3CRecord().m_szTls, sizeof(GetW3CRecord().m_szTls), "TLS");
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadSocketAccept::SetAcceptTLS",
                success ? "TSA: STARTTLS Succeed for %s" : "TSA: STARTTLS Failed for %s", m_szPeer);
  return success;
}

bool ZRThreadSocketAccept::CloseSocketAccept() {
  // The connection ends: its place in the address's count is free now, not
  // when the session object goes.
  GiveBackAddressSlot();
  // The flush needs the stream, the TLS session and the socket still in place, so it comes before
  // the steps that end them. On a second call the socket is -1 and it is skipped.
  if (m_iSocket != -1) FlushOutput();  // the last answer ("* BYE") still goes
  // The watchdog lets go of the socket before its number can be reused.
  m_LoginDeadline.Disarm();
  // A TLS closing notice travels over the socket, so the session ends before the socket does.
  if (m_pSession) m_pSession->Shutdown();
  int socket;
  {
    // Taking the number over and storing -1 is one locked step: RequestStop either acts before it
    // or finds -1. The slower closing steps then use the local copy without the lock.
    std::lock_guard<std::mutex> guard(m_SocketLock);
    socket = m_iSocket;
    m_iSocket = -1;
  }
  if (m_pInput) m_pInput->Close();
  if (m_pOutput) m_pOutput->Close();
  if (socket == -1) return true;
  const char* where = "ZRThreadSocketAccept::CloseSocketAccept";
  bool debug = SocketDebug() > 1;
  if (debug) ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Close #%05d", socket);
  // The call stands first in the condition, so the socket is shut down with or without debug. With
  // the two swapped, it would be skipped whenever debug is off. The close below keeps the same
  // order.
  if (!zr::sys::ShutdownSocket(socket) && debug) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, where, "TSA: Shutdown");
    ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Shutdown #%05d", socket);
  }
  PurifyRemoveSocket(socket, __FILE__, __LINE__);
  if (!zr::sys::CloseSocket(socket) && debug) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, where, "TSA: Close");
    ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Close #%05d", socket);
  }
  return true;
}

// --- waiting for input ----------------------------------------------------------

void ZRThreadSocketAccept::AcknowledgeNow() {
  int one = 1;
  // On Linux this asks for pending acknowledgements at once instead of delayed ones. The option
  // does not stay set for good, so a caller needs to ask again when it matters.
  if (m_iSocket >= 0) setsockopt(m_iSocket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool ZRThreadSocketAccept::SkipRefusedUpload(uint64_t octets, int seconds) {
  if (!m_pInput) return false;
  ZRSocketDeadline deadline;
  // One limit covers the whole upload. A limit on each read would not stop a client that sends
  // slowly but steadily.
  deadline.Arm(m_iSocket, seconds, ZRSocketDeadline::Clock::kMonotonic, ZRSocketDeadline::Shut::kReceiving);
  // In pieces through the stream (held bytes first, TLS decrypted): memory
  // stays one piece whatever was announced.
  constexpr int kPiece = 16384;
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
  if (!piece) return false;
  while (octets > 0) {
    // The smaller value is chosen in 64 bits before the cast, so a huge announced size cannot
    // overflow int. An upload of 40000 octets is read as 16384, 16384 and 7232.
    int want = int(std::min<uint64_t>(octets, kPiece));
    if (m_pInput->ReadFixed(piece.get(), want) != want) return false;
    octets -= uint64_t(want);
  }
  deadline.Disarm();
  // Even with the last octet read the result is false if the time ran out meanwhile, since the
  // deadline may by then have acted on the socket.
  return !deadline.Expired();
}

void ZRThreadSocketAccept::HoldOutput(bool on) {
  if (!m_pOutput || !m_pInput) return;
  // Holding is paired with a flush before reading. Without it the client could wait for an answer
  // still held here while the session waits for the client's next line. The callback captures this
  // object, which owns the stream, so it cannot outlive it.
  m_pOutput->SetHeld(on);
  if (on)
    m_pInput->SetBeforeRead([this] { FlushOutput(); });
  else
    m_pInput->SetBeforeRead(nullptr);
}

bool ZRThreadSocketAccept::FlushOutput() { return !m_pOutput || m_pOutput->Flush() >= 0; }

// Gives 1 for input, 0 when the time ran out and -1 when waiting on has no point. A setting picks
// the way of waiting; sendSeconds matters only to SelectRead.
int ZRThreadSocketAccept::Select(int waitSeconds, int sendSeconds) {
  FlushOutput();
  // What the stream or TLS already holds is input now: the socket would
  // not show it.
  if (m_pInput->PendingInput() > 0) return 1;
  switch (ZRGlobalPop3::GetInstance()->m_IdleUseSelect) {
    case 1:
      return SelectPoll(waitSeconds);
    case 2:
      return SelectPolling(waitSeconds);
    default:
      return SelectRead(waitSeconds, sendSeconds);
  }
}

int ZRThreadSocketAccept::SelectOr(int other, int waitSeconds) {
  FlushOutput();
  if (m_pInput->PendingInput() > 0) return 1;
  bool otherReady = false;
  // A negative wait becomes 0, so it does not turn into an endless one. The product is 64 bits
  // wide and is cut to the int range below: 3000000 seconds become 2147483647 ms, not a negative
  // number.
  int64_t waitMs = int64_t(waitSeconds < 0 ? 0 : waitSeconds) * 1000;
  switch (zr::sys::WaitForInputOr(m_iSocket, other, static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)),
                                  &otherReady)) {
    case zr::sys::InputState::Ready:
      return 1;
    case zr::sys::InputState::TimedOut:
      // The client's input comes first: with both ready the result is 1. A return of 2 means the
      // client had nothing to read but the other descriptor did.
      return otherReady ? 2 : 0;
    case zr::sys::InputState::Closed:
    case zr::sys::InputState::Failed:
      break;
  }
  return -1;
}

int ZRThreadSocketAccept::SelectPoll(int waitSeconds) {
  const char* where = "ZRThreadSocketAccept::Select";
  if (SocketDebug() > 1) ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Select #%05d", m_iSocket);
  int64_t waitMs = int64_t(waitSeconds < 0 ? 0 : waitSeconds) * 1000;
  switch (zr::sys::WaitForInput(m_iSocket, static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)))) {
    case zr::sys::InputState::Ready:
      return 1;
    case zr::sys::InputState::TimedOut:
      return 0;
    case zr::sys::InputState::Closed:
      return -1;
    case zr::sys::InputState::Failed:
      break;
  }
  // Only a failed wait gets here. A peer that closed returned above without a log entry, as that
  // is an ordinary end.
  WriteLogWSAErrorDll(__FILE__, __LINE__, where, "TSA: Select");
  ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket #%05d", m_iSocket);
  return -1;
}

int ZRThreadSocketAccept::SelectPolling(int waitSeconds) {
  const char* where = "ZRThreadSocketAccept::Select";
  if (SocketDebug() > 1) ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Ioctl #%05d", m_iSocket);
  // One check for each second of the wait, and at least one: 30 gives up to 30 checks a second
  // apart, while 0 still checks once and sleeps one step.
  int polls = waitSeconds < 1 ? 1 : waitSeconds;
  for (int i = 0; i < polls; ++i) {
    int waiting = zr::sys::BytesWaiting(m_iSocket);
    if (waiting < 0) {
      WriteLogWSAErrorDll(__FILE__, __LINE__, where, "TSA: Ioctl");
      ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket #%05d", m_iSocket);
      return 0;
    }
    // Tested before the closed state, so that bytes a peer sent just before it left are still
    // read.
    if (waiting > 0) return 1;
    // A peer that left sends nothing more: no use polling on.
    if (zr::sys::WaitForInput(m_iSocket, 0) == zr::sys::InputState::Closed) return -1;
    if (StopSleep(kPollStepMs)) return -1;
  }
  return 0;
}

int ZRThreadSocketAccept::SelectRead(int waitSeconds, int sendSeconds) {
  const char* where = "ZRThreadSocketAccept::Select";
  if (SocketDebug() > 1) ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket Recv #%05d", m_iSocket);
  // The wait is the socket's own receive limit: Fill really reads and gives up when that limit
  // runs out. It therefore has to be set before the read.
  SetSocketTimeOut(waitSeconds, sendSeconds);
  // The bytes stay in the stream for the next read.
  int n = m_pInput->Fill();
  int result = 1;
  // A count of 0 is the peer's orderly end, while a negative one is an error or the time limit.
  if (n == 0) {
    result = -1;
  } else if (n < 0) {
    // Asked for directly after the read, as a further socket call could replace the error.
    if (zr::sys::LastSocketError() == zr::sys::kWsaETimedOut) {
      result = 0;
    } else {
      WriteLogWSAErrorDll(__FILE__, __LINE__, where, "TSA: Recv");
      ZRLibWriteLog(__FILE__, __LINE__, where, "TSA: Socket #%05d", m_iSocket);
      result = -1;
    }
  }
  // Reached on every result, so the short wait does not stay on the socket for later reads. What
  // is set is the fixed idle pair, not the limits given to SetAcceptSocket.
  SetSocketTimeOut(kIdleReceiveTimeOut, kIdleSendTimeOut);
  return result;
}
