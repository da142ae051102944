// ZRThreadSocketAccept: the part of a session thread that owns an accepted
// client socket.
//
// The listener builds the session, hands it the socket (SetAcceptSocket,
// SetAcceptSocketFrom, SetAcceptSocketTo) and starts it; on its thread the
// protocol calls OpenSocketAccept, which wraps the socket in an input and
// an output stream of 32768 bytes and, on an implicit-TLS listener, runs
// the TLS handshake first. SetAcceptTLS upgrades a plain session after a
// positive answer to STARTTLS (STLS ...): whatever the client sent before
// the handshake is dropped, never read as TLS data.
//
// Waiting for input (Select), by the mail-access setting "Idle Use Select":
//   1  poll(2) on the socket;
//   2  the socket's waiting bytes looked at once a second;
//   other  a read with the socket's receive time-out set to the wait, the
//      bytes kept for the next read; then the time-outs are 1740 s / 60 s.
// Result: 1 input ready, 0 nothing within the wait, -1 the peer closed the
// connection (or an error). Bytes the input stream already holds, or that
// TLS already decrypted, count as input at once.
//
// Held output (HoldOutput): an answer of many lines goes out in one write,
// before the session next waits for its client.
//
// Admission: the listener hands the session its connection checks
// (SetAdmission) and starts it at once; the checks run first thing on the
// session's own thread (OverridableAdmission). A refused client gets its
// refusal line from the checks and the session ends without its body
// (OverridableRefused lets a protocol drop what it made for the client).
// An admitted session keeps a place in its address's count
// (KeepAddressSlot) while its connection is open: CloseSocketAccept gives
// it back, whatever the session's thread still does after that, and a
// protocol may give it back a moment earlier (GiveBackAddressSlot), when
// the client has said goodbye and only the last answer is still to go (a
// client that opens its next connection as soon as it reads that answer
// must find its place free). It remembers that the listener's look-up
// found its address on no DNS block list (DnsListsClear), so the session's
// own check of the lists asks no second time (TestDnsLists).
//
// Login time-out: ArmLoginTimeOut starts a limit, on the suite's clock, on
// the time the client may stay without logging in; when it passes, the
// socket's receiving side is shut (every read sees the end of the stream)
// and LoginTimedOut() says why, so the protocol may still send its
// farewell line. LoginDone ends the limit; RestartLoginTimeOut starts it
// again from now and PauseLoginTimeOut stops it until then (a protocol that
// limits the idle time between commands before a login).
//
// Stopping: RequestStop shuts the socket down (any blocked read, write or
// wait returns at once), so the owner's bounded stop never waits for a
// client. The socket is closed once, by CloseSocketAccept.
//
// Ownership: the session owns the socket from SetAcceptSocket on, its
// streams, its TLS session and its own TLS context; the listener's context
// is shared and outlives the session. Thread-safety: the session thread
// alone uses the socket; RequestStop may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <memory>
#include <string>

#include "ZRConnectionsByAddress.h"
#include "ZRNetSys.h"
#include "ZRSocketDeadline.h"
#include "ZRThread.h"

class ZRBlock;
class ZRMem;
class ZRSSLContext;
class ZRSSLSession;
class ZRStreamInSocket;
class ZRStreamOutSocket;

class ZRThreadSocketAccept : public ZRThread {
 public:
  static constexpr int kStreamSize = 32768;
  static constexpr int kPathSize = 288;
  // The time-outs Select's third way leaves on the socket (seconds).
  static constexpr int kIdleReceiveTimeOut = 1740;
  static constexpr int kIdleSendTimeOut = 60;

  ZRThreadSocketAccept(ZRThreadManager* manager = nullptr, bool autoDelete = false);
  ~ZRThreadSocketAccept() override;

  // The checks the listener gives (true admits); run once, on the thread.
  using Admission = std::function<bool(ZRThreadSocketAccept& session)>;

  // The base closes the socket and returns 0.
  uint32_t OverridableExecution() override;
  bool OverridableAdmission() override;
  // The client was refused by the listener's checks (its line sent, the
  // socket closed); the base does nothing.
  virtual void OverridableRefused();
  void OverridableTimeOut() override;
  void RequestStop() override;

  virtual int ReadLine(ZRBlock& block);
  virtual int ReadLine(ZRMem& line);
  virtual int ReadLine(char* buffer, int size);
  virtual int ReadBlock(char* buffer, int size);
  // What the input stream holds, else one read of the socket.
  virtual int ReadDirect(char* buffer, int size);
  virtual int ReadFixed(char* buffer, int size);
  virtual int WriteLine(ZRMem& text);
  virtual int WriteLine(const char* text);
  virtual int WriteBlock(const char* data, int size);
  virtual int WriteDirect(const char* data, int size);
  // Wraps the socket in the streams; a TLS listener's connection first
  // gets its session (on a context of its own with useOwnContext, when the
  // settings ask for one a connection) and its handshake. False when the
  // handshake failed. The handshake waits on the client, under no suite mutex.
  virtual bool OpenSocketAccept(bool useOwnContext, bool autoRetry);
  virtual bool SetAcceptTLS();
  virtual bool CloseSocketAccept();

  void SetAcceptSocket(int socket, bool tls, ZRSSLContext* listenerContext, int receiveTimeOut, int sendTimeOut,
                       const char* certificateFile, const char* keyFile);
  // The client's address (IPv4 or IPv6). A connection a proxy of the
  // installation made for its client (ZRProxiedPeers) is that client's: its
  // address is the session's peer from then on, so no check, count or
  // rule sees the loopback the proxy connected from.
  void SetAcceptSocketFrom(const sockaddr_storage& peer);
  void SetAcceptSocketTo(const sockaddr_in& local);
  void SetAdmission(Admission admission) { m_Admission = std::move(admission); }
  void KeepAddressSlot(std::unique_ptr<ZRConnectionsByAddress::Slot> slot) { m_pAddressSlot = std::move(slot); }
  void GiveBackAddressSlot() { m_pAddressSlot.reset(); }
  void SetDnsListsClear(bool clear) { m_bDnsListsClear = clear; }
  bool DnsListsClear() const { return m_bDnsListsClear; }
  // ZRSocket::TestDnsBL for the peer, unless the listener's look-up just
  // found it on no list.
  bool TestDnsLists(int enabled, char* report, int reportSize);

  void ArmLoginTimeOut(int seconds);
  void RestartLoginTimeOut();
  // Stops the limit until the next RestartLoginTimeOut (a command under
  // way, such as an upload, is not cut).
  void PauseLoginTimeOut() { m_LoginDeadline.Disarm(); }
  void LoginDone();
  bool LoginTimedOut() const { return m_LoginDeadline.Expired(); }
  // Seconds; a negative value leaves that time-out as it is.
  void SetSocketTimeOut(int receiveSeconds, int sendSeconds);
  int Select(int waitSeconds, int sendSeconds);
  // Waits up to waitSeconds for input from the client or for the
  // descriptor other to become readable, whichever comes first (poll on
  // both, whatever "Idle Use Select" says): 1 input, 2 other, 0 time-out,
  // -1 the connection ended or failed.
  int SelectOr(int other, int waitSeconds);
  // Acknowledges what was received at once instead of after the delayed-
  // acknowledgement timer: a client that writes an upload in two pieces
  // (a literal, then its line end) with Nagle's algorithm on waits for
  // that acknowledgement before its second piece leaves.
  void AcknowledgeNow();
  // The one way a session skips an upload it refused that the client sends
  // whatever the answer (an IMAP literal announced "{n+}"): exactly
  // octets bytes read and dropped, within seconds in all (when they pass,
  // the receiving side is shut, so the session may still answer). False
  // when the connection ended or the time passed first: the client's
  // stream is then out of step and the session must close.
  bool SkipRefusedUpload(uint64_t octets, int seconds);
  // Held output (ZRStreamOut::SetHeld): what the session writes collects
  // until it waits for its client (a read of the socket, Select,
  // SelectOr), upgrades to TLS or closes, and then leaves in one write.
  // Call after OpenSocketAccept.
  void HoldOutput(bool on);
  // Sends what is held now (and what goes with it: the transcript); false
  // when the write failed.
  virtual bool FlushOutput();

  bool GetTLS() const { return m_bTLS; }
  bool GetStartTLS() const { return m_bStartTLS; }
  int GetSocket() const { return m_iSocket; }
  // True when the client hung up (see zr::sys::PeerHungUp): a login that
  // waits for its turn asks this while it waits.
  bool PeerLeft() const { return m_iSocket < 0 || zr::sys::PeerHungUp(m_iSocket); }
  int GetClientCount() override { return 0; }
  void SetAccessRestriction(const char* text) { m_AccessRestriction = text ? text : ""; }
  const char* GetAccessRestriction() const { return m_AccessRestriction.c_str(); }
  const sockaddr_storage& GetPeerAddress() const { return m_Peer; }
  int GetPeerPort() const { return m_iPeerPort; }
  const sockaddr_in& GetLocalAddress() const { return m_Local; }
  // The peer's dotted address.
  const char* GetPeerText() const { return m_szPeer; }
  ZRStreamInSocket* GetInputStream() const { return m_pInput.get(); }
  ZRStreamOutSocket* GetOutputStream() const { return m_pOutput.get(); }

 private:
  // The three ways of waiting.
  int SelectPoll(int waitSeconds);
  int SelectPolling(int waitSeconds);
  int SelectRead(int waitSeconds, int sendSeconds);
  void OpenStreams(bool tls);

  int m_iSocket = -1;
  std::mutex m_SocketLock;  // the socket's end against RequestStop
  sockaddr_storage m_Peer{};
  int m_iPeerPort = 0;
  sockaddr_in m_Local{};
  char m_szPeer[INET6_ADDRSTRLEN] = {};
  std::unique_ptr<ZRStreamInSocket> m_pInput;
  std::unique_ptr<ZRStreamOutSocket> m_pOutput;
  bool m_bTLS = false;
  bool m_bStartTLS = false;
  std::unique_ptr<ZRSSLSession> m_pSession;
  std::unique_ptr<ZRSSLContext> m_pOwnContext;
  ZRSSLContext* m_pListenerContext = nullptr;
  char m_szCertificateFile[kPathSize] = {};
  char m_szKeyFile[kPathSize] = {};
  std::string m_AccessRestriction;
  Admission m_Admission;
  std::unique_ptr<ZRConnectionsByAddress::Slot> m_pAddressSlot;
  bool m_bDnsListsClear = false;
  ZRSocketDeadline m_LoginDeadline;
  int m_iLoginTimeOut = 0;
};
