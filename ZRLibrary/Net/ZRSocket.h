// ZRSocket: a TCP endpoint of the suite (IPv4), and the connection checks
// every listener applies to a new client.
//
// An endpoint holds the local and remote address, the connected socket, the
// implicit-TLS flag with its own TLS context and session, a W3C record for
// refused connections, and an input and an output stream of 32768 bytes
// through which all its reading and writing goes (the read and write
// operations forward to them). Two classes derive from it: ZRSocketConnect
// (an outgoing connection) and ZRSocketProtocol (a listening endpoint).
// InitLocal and InitRemote resolve their host text through the
// host-information cache (ZRNetTables).
//
// Connection checks (class-level, on the client's dotted address; tables
// through ZRNetTables, settings from ZRGlobalSmtp), in the order listeners
// run them:
//   TestActions     the IP-range action letters: "B" banned, "S" spam;
//   TestDeniedHost  in the denied hosts and not in the allowed hosts;
//   TestBanned      the abuse counter ("Banned Treatment": 0 off, 1 every
//                   address but the private networks' (loopback counts
//                   unless it is an allowed host), 2 every address;
//                   "Banned Max Count", "Banned Validity"), which sessions
//                   raise with
//                   AddToBanned after each failed login and clear with
//                   RemoveFromBanned after a good one (both under the
//                   table's write lock, so concurrent failures all count);
//   TestDnsBL       the DNS block lists; the report that names the list
//                   comes back without control characters, at most 127
//                   characters, fit to go into a reply line.
// A check whose table is missing or empty finds nothing: it never refuses.
//
// Waiting for a peer (a client's dialogue with a slow server): LimitReads
// bounds the wait for what the peer sends next, on the suite's clock (a
// clock moved from outside counts): once the bound passes, the connection
// is shut down and every read sees its end (ReadLimitPassed says why);
// each read waits no longer than the bound either. The bound ends with
// EndReadLimit or when the connection closes. SetWriteTimeOut sets how
// long one write may wait from now on.
//
// Socket debugging follows the mail-access setting "Enable Socket Debug":
// above 1 every close and shutdown is logged.
//
// Ownership: the endpoint owns its sockets, streams, context and session.
// Thread-safety: an endpoint is used by one thread; the checks are called
// by many threads at once and keep no state of their own.
#pragma once

#include <memory>
#include <netinet/in.h>
#include <string>

#include "ZRObject.h"
#include "ZRSocketDeadline.h"
#include "ZRW3CRecord.h"

class ZRBlock;
class ZRMem;
class ZRSSLContext;
class ZRSSLSession;
class ZRStreamInSocket;
class ZRStreamOutSocket;
struct ssl_st;

class ZRSocket : public ZRObject {
 public:
  static constexpr int kStreamSize = 32768;
  // Outgoing restrictions (ZRSocketConnect::Connect).
  static constexpr int kRestrictNone = 0;
  static constexpr int kRestrictLoopback = 1;
  // Only a host every address of which is global (RFC 6890).
  static constexpr int kRestrictGlobal = 3;
  // Never this machine: kRestrictLoopback, and no address of its own
  // either (a destination a client chose).
  static constexpr int kRestrictThisHost = 4;
  // The report a block list gives for a refusal line.
  static constexpr int kReportSize = 128;

  ZRSocket();
  ~ZRSocket() override;
  ZRSocket(const ZRSocket&) = delete;
  ZRSocket& operator=(const ZRSocket&) = delete;

  // The base does nothing and returns true; listeners override Accept,
  // outgoing connections Connect. credentialsFollow: see ZRSocketConnect.
  virtual bool Accept(int port, const char* address, bool implicitTLS);
  virtual bool Connect(int port, const char* host, bool implicitTLS, int receiveTimeOut, int sendTimeOut,
                       int restriction, bool credentialsFollow = false);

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
  // One write of the output stream's sink (nothing collected goes with it).
  virtual int WriteDirect(const char* data, int size);

  // Port, address text and implicit-TLS flag of the endpoint; the address
  // is 0.0.0.0 unless the text resolves (the text "0.0.0.0" and the own
  // host name are not looked up). Fill the W3C record's server fields.
  void InitLocal(int port, const char* address, bool implicitTLS);
  void InitRemote(int port, const char* host, bool implicitTLS);

  sockaddr_in* GetLocalSockAddrIn() { return &m_Local; }
  sockaddr_in* GetRemoteSockAddrIn() { return &m_Remote; }
  int GetConnectSocket() const { return m_iConnectSocket; }
  int GetListenSocket() const { return m_iListenSocket; }
  int GetLocalPort() const { return m_iLocalPort; }
  int GetRemotePort() const { return m_iRemotePort; }
  const std::string& GetLocalAddressText() const { return m_LocalAddress; }
  const std::string& GetRemoteHostText() const { return m_RemoteHost; }
  bool GetSSL() const { return m_bImplicitTLS; }
  bool GetTLS() const { return m_bTLS; }
  ZRW3CRecord& GetW3CRecord() { return m_W3C; }
  ZRStreamInSocket* GetInputStream() const { return m_pInput.get(); }
  ZRStreamOutSocket* GetOutputStream() const { return m_pOutput.get(); }

  void SetInpDelimiters(const char* delimiters);
  const char* GetInpDelimiters() const;
  void SetRemoveNullChars(bool input, bool output);
  void SetRemoveNullCharsInput(bool on);
  bool GetRemoveNullCharsInput() const;
  void SetRemoveNullCharsOutput(bool on);
  bool GetRemoveNullCharsOutput() const;

  // shutdown and close of one socket (nothing for -1); always true.
  static bool CloseOneSocket(int handle);
  // Ends TLS, closes the connected socket, frees session and context.
  bool CloseSocketConnect();

  // The wait for the peer's next data (see above); seconds <= 0 sets none.
  void LimitReads(int seconds);
  void EndReadLimit() { m_ReadLimit.Disarm(); }
  bool ReadLimitPassed() const { return m_ReadLimit.Expired(); }
  // False when the socket refused the time-out.
  bool SetWriteTimeOut(int seconds);

  static bool TestActions(const char* address, bool* banned, bool* spam);
  static bool TestDeniedHost(const char* address);
  static bool TestBanned(const char* address);
  static void AddToBanned(const char* address);
  static void RemoveFromBanned(const char* address);
  static bool TestDnsBL(const char* address, int enabled, char* report, int reportSize);
  // The TLS error reporter (see ZRSSLErrorText).
  static int GetSSLErrorText(const char* operation, int size, char* text, ssl_st* connection, int result);

 protected:
  // The address of a host text (resolved through the host cache).
  static bool Resolve(const char* host, sockaddr_in* address);
  void InitEndpoint(sockaddr_in* endpoint, int* portField, std::string* text, int port, const char* host,
                    bool implicitTLS);

  sockaddr_in m_Local{};
  sockaddr_in m_Remote{};
  int m_iConnectSocket = -1;
  bool m_bImplicitTLS = false;
  bool m_bTLS = false;
  std::unique_ptr<ZRSSLSession> m_pSession;
  std::unique_ptr<ZRSSLContext> m_pContext;
  int m_iLocalPort = 0;
  int m_iRemotePort = 0;
  std::string m_LocalAddress;
  std::string m_RemoteHost;
  int m_iBacklog;
  int m_iListenSocket = -1;
  std::unique_ptr<ZRStreamInSocket> m_pInput;
  std::unique_ptr<ZRStreamOutSocket> m_pOutput;
  ZRSocketDeadline m_ReadLimit;
  int m_iReadTimeOut = 0;  // the receive time-out LimitReads last set
  ZRW3CRecord m_W3C{};
};
