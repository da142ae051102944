// ZRSocketProtocol: the listening endpoint of a protocol, and the one
// accept loop that every protocol (SMTP, POP3, IMAP, NNTP, HTTP, tunnel)
// runs.
//
// A protocol derives from this class and implements Accept by filling a
// ZRListenerTraits (its log tag, W3C name, certificate and key, time-outs,
// client limit, refusal replies and how to build its session: data, not
// code) and calling RunAcceptLoop. The loop:
//   1. with implicit TLS, builds one server context for the listener
//      (false when it is not valid: the listener does not start);
//   2. binds (SO_REUSEADDR) and listens with the SOMAXCONN backlog; an
//      endpoint that cannot be opened (the port held by another program,
//      an address not of this host) is logged ("<tag>: Bind <address>:
//      <port> - <error>") and the same line goes to standard error, so a
//      console run (-debug, scripts/run) shows it, not only the log; either
//      way the process's ZRListenerTally hears whether the endpoint opened;
//   3. starts the listener's thread manager (8192 slots);
//   4. accepts clients. Errors that concern one client, or a signal, are
//      passed over; a shortage of descriptors or memory is waited out
//      (100 ms, doubling up to 1 s); only an unusable listening socket
//      ("<tag>: Accept") or Stop ends the loop;
//   5. for each client: reloads changed tables (the program's
//      ReLoadIfEvent), builds its session and starts it at once. The
//      connection checks run first thing on the session's own thread
//      (ZRThreadSocketAccept::SetAdmission), never on the accepting one, so
//      a slow or dead DNS block list delays only the client it concerns:
//      range actions, denied hosts, the abuse counter, the connections of
//      the client's address (maximumPerAddress within the addressGroup,
//      unless addressLimitExempt lets the address pass),
//      the DNS block lists with "Check Email DnsBL", then the client
//      limit. An admitted client keeps its place in its address's count
//      for the session's life, gets the login time-out (loginTimeOut) and
//      its protocol; a refused one gets one refusal line in plain text
//      (also on an implicit-TLS listener), a W3C "REJECT" record when the
//      protocol journals, and is closed; its session's body never runs.
// When the loop ends, the listening socket is closed, the sessions are
// asked to stop, and Accept returns false.
//
// Client limit: a client is admitted while the protocol's count of
// connected clients is below the limit (0 or less: no limit), so a limit
// of N holds N clients. The count is read on the new session's thread,
// where it already holds the new client (a session counts itself when it
// is built): the clients before it are one fewer.
//
// Ownership: the endpoint owns its listening socket, the listener's TLS
// context and its thread manager (which outlive every session they serve).
// Thread-safety: the loop runs on the listener thread; Stop and the
// getters may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ZRSocket.h"

class ZRThreadManager;
class ZRThreadSocketAccept;

// One numbered reply with its built-in text.
struct ZRListenerReply {
  int number = 0;
  const char* text = "";
};

struct ZRListenerTraits {
  const char* tag = "SCK";           // log tag ("SPO", "SMT", "SHT" ...)
  const char* acceptName = "";       // "... Accepting a new <name> Connection From ..."
  const char* rejectName = "";       // "... Rejecting <article> <name> Connection From ..."
  const char* rejectArticle = "a";   // "a" or "an"
  const char* w3cName = "";          // journal prefix of refusal records
  bool w3cEnabled = false;
  const char* managerName = nullptr; // the settings name
  std::string certificateFile;
  std::string keyFile;
  int receiveTimeOut = -1;
  int sendTimeOut = -1;
  int maximumClients = 0;
  // The connections one address may hold in the group of listeners named
  // (0 or less, or no group: no such limit).
  const char* addressGroup = nullptr;
  int maximumPerAddress = 0;
  // An address this answers true for is not bound by maximumPerAddress
  // and holds no place in the count (none: every address is bound).
  std::function<bool(const char* address)> addressLimitExempt;
  // Seconds an admitted client may stay without logging in (0: no limit;
  // the protocol answers and closes when it passes).
  int loginTimeOut = 0;
  // The protocol's connected clients, the new one included.
  std::function<int()> clientCount;
  // The program side's ReLoadIfEvent (none: nothing reloads).
  std::function<void()> reload;
  // A new session (auto-delete, on the manager) for an admitted client.
  std::function<ZRThreadSocketAccept*(ZRThreadManager*)> createSession;
  // Called once the endpoint listens, with the port it is bound to (the
  // kernel's choice for port 0); none: nothing is called.
  std::function<void(int port)> listening;
  // Refusal lines; the DNS one is a format of the report and the address.
  ZRListenerReply dnsListed, rangeBanned, denied, rangeSpam, abuseBanned, overLimit;
  // The address already holds maximumPerAddress connections.
  ZRListenerReply overAddressLimit;
  // A port whose protocol has no text lines (a SOCKS proxy) answers every
  // refusal with these bytes of its own protocol instead of the lines
  // above (empty: the lines).
  std::string refusalBytes;
};

class ZRSocketProtocol : public ZRSocket {
 public:
  static constexpr int kManagerSlots = 8192;

  ZRSocketProtocol();
  ~ZRSocketProtocol() override;

  bool Accept(int port, const char* address, bool implicitTLS) override = 0;

  // True when a new client may be admitted beside count connected ones.
  static bool CheckClientLimit(int count, int limit);

  // Ends a running (or not yet started) accept loop.
  void Stop();
  bool IsStopping() const { return m_bStop.load(); }
  // The port the listener is bound to (the kernel's choice for port 0);
  // 0 until it listens.
  int GetBoundPort() const { return m_iBoundPort.load(); }
  ZRThreadManager* GetManager() const { return m_pManager.get(); }

 protected:
  bool RunAcceptLoop(const ZRListenerTraits& traits, int port, const char* address, bool implicitTLS);

 private:
  // endpoint: "<address>:<port>", for the failure lines.
  bool Listen(const ZRListenerTraits& traits, const std::string& endpoint);
  // Starts the client's session, which checks it first.
  void Serve(const std::shared_ptr<const ZRListenerTraits>& traits, int client, const sockaddr_storage& peer,
             bool implicitTLS);
  void CloseListener();
  // Waits up to ms, ending early when the loop is stopped.
  void Pause(int ms);

  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_iBoundPort{0};
  // Why Listen failed ("Bind 127.0.0.1:25 - Address already in use").
  std::string m_ListenFailure;
  std::mutex m_ListenLock;  // the listening socket against Stop
  std::mutex m_PauseLock;
  std::condition_variable m_PauseWake;
  std::unique_ptr<ZRSSLContext> m_pListenerContext;
  std::unique_ptr<ZRThreadManager> m_pManager;
};
