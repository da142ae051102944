// ZRThreadTunnel: the session of one connection accepted on a tunnel
// listener (a row of the tunnel table). By the row's protocol word
// (case-insensitive) it runs a handshake with the client, connects to a
// target and relays bytes both ways:
//   RELAY (and any unknown word)  no handshake; the row's target;
//   SERVER     the server side of the tunnel dialogue (user, HMAC-MD5
//              challenge, then HOST, PORT and SSL; empty values keep the
//              row's target);
//   CLIENT     no handshake with the client; the client side of the
//              dialogue runs on the connection to the row's target (a
//              SERVER row), asking it for Client Host, C/Port and C/SSL;
//   SOCKS4     SOCKS 4 and 4A, served only to peers in the allowed-hosts
//              table, whose user id must name an enabled user unless
//              "Socks4a Without Ident" is on;
//   SOCKS5     SOCKS 5 with user name and password (RFC 1929) only;
//   HTTPPROXY  refused: closed at once.
// A peer chooses its target only after it proved who it is, and a target
// a peer chose (SOCKS, a SERVER's HOST or PORT) is never this machine:
// not its loopback, not an address of its own, not the unspecified
// address (ZRSocket::kRestrictThisHost); the rows' own targets go where
// the administrator wrote. SOCKS refusals and an unreachable or refused
// target are answered before the close (0x5B; REP 0x02, 0x05, 0x04, 0x07,
// 0x08); a SOCKS 5 user and password
// sub-negotiation that fails gets its RFC 1929 status (0x01 0x01 for an
// empty or malformed one, 0x01 0xFF for a refused password). Failed SERVER
// and SOCKS 5 logins count in the banned-hosts table; a good one clears the
// count.
//
// Target TLS (T/SSL, a CLIENT row's connection to its SERVER, a SERVER's
// "SSL 1") verifies the certificate chain and host name unless the host
// is named in "TLS Self-Signed Hosts".
//
// The relay (ZRTunnelRelay) waits on both sockets with poll after taking
// the bytes either stream or TLS already holds; one side's end of stream
// shuts the other side's sending half, and the other direction runs on
// until its own end, an error, or "Tunnel TimeOut Con Recv" seconds
// without a byte (unclamped).
//
// Handshake reads are bounded in size (each field) and in time: each read
// by the accepted socket's receive time-out, and the whole client
// handshake (TLS included) by "Tunnel TimeOut Handshake" seconds from the
// accept, past which the socket is shut down. The row's password and the
// SOCKS 5 password reach no log and no transcript.
//
// Ownership: auto-delete on the listener's thread manager; one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZRSocketDeadline.h"
#include "ZRThreadProtocol.h"
#include "ZRTunnelProtocol.h"

class ZRSocketConnect;
class ZRThreadManager;

class ZRThreadTunnel : public ZRThreadProtocol {
 public:
  // Each direction of the relay moves up to this many bytes per system
  // call: at 32 KiB the calls, not the copies, bounded a stream to under
  // half of what the same stream reaches directly.
  static constexpr int kRelaySize = 512 * 1024;
  static constexpr const char* kVersion = "4.9.07.020";

  explicit ZRThreadTunnel(ZRThreadManager* manager);
  ~ZRThreadTunnel() override;

  void SetTunnel(const std::string& targetHost, int targetPort, bool targetTls, int connectReceiveTimeOut,
                 int connectSendTimeOut, const std::string& protocol, const std::string& clientHost, int clientPort,
                 bool clientTls, const std::string& userName, const std::string& password);

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  // Shuts the client socket and the target connection down, so a session
  // blocked on either ends at once.
  void RequestStop() override;

  // The tunnel sessions of the process.
  static int TunnelClientCount();

  // Handshakes: true when the session may go on (at once when the row's
  // protocol is not theirs).
  bool Server();
  bool Client(ZRSocketConnect& target);
  bool Socks4();
  bool Socks4Response(ZRSocketConnect* target);
  bool Socks5();
  bool Socks5Response(ZRSocketConnect* target);
  bool HttpProxy();
  bool HttpProxyResponse(ZRSocketConnect* target);

 private:
  void W3C(const char* method, const char* status, const char* text1 = nullptr);
  bool Reply(int number, const char* builtin, ...);
  // A dialogue line from the client into line (CR LF kept); false at the
  // end of the connection, on a time-out or on a line over 255 characters.
  bool ReadClientLine(std::string& line);
  // More handshake bytes into m_Handshake (bounded); false at the end.
  bool ReadMore();
  bool WriteBytes(const std::string& bytes);
  bool ServerRefuse(int number, const char* builtin, const char* word, const char* method);
  bool ClientRefuse(const char* word);
  void ConnectFailed(const ZRSocketConnect& target);
  // After the connection: the CLIENT dialogue or the SOCKS reply, then the
  // relay until both sides are done.
  void Relay(ZRSocketConnect& target);
  bool IsEnabledUser(const std::string& user);

  // Row settings (SetTunnel).
  std::string m_TargetHost;
  int m_iTargetPort = 0;
  bool m_bTargetTls = false;
  int m_iConnectReceiveTimeOut = 1800;
  int m_iConnectSendTimeOut = 60;
  std::string m_Protocol;
  zrtunnel::Kind m_Kind = zrtunnel::Kind::kRelay;
  std::string m_ClientHost;
  int m_iClientPort = 0;
  bool m_bClientTls = false;
  std::string m_UserName;
  std::string m_Password;

  // The client named the target (SOCKS, a SERVER's HOST or PORT): it may
  // not be this machine (ZRSocket::kRestrictThisHost).
  bool m_bClientChoseTarget = false;
  std::string m_SessionUser;  // who proved themselves (W3C)
  std::string m_Handshake;    // handshake bytes read and not yet used
  ZRSocketDeadline m_Deadline;  // the client's handshake
  std::unique_ptr<char[]> m_pRelay;
  std::mutex m_TargetLock;  // m_iTargetSocket against RequestStop
  int m_iTargetSocket = -1;
  bool m_bOpened = false;
  bool m_bCounted = false;
  static std::atomic<int> s_tunnelClients;
};
