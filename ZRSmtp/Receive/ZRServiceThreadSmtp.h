// ZRServiceThreadSmtp and ZRSocketSmtp: one SMTP listening endpoint of the
// SMTP service: its thread and its listening socket.
//
// The thread logs "SMTP/-: Waiting SMTP Connections On <address>:<port>
// (SSL)" and runs the socket's accept loop (the network stack's one loop,
// ZRSocketProtocol::RunAcceptLoop) with the SMTP traits: log tag "SSM",
// the W3C journal "SMTP" ("Smtp W3C Log Enabled"), the certificate and
// key of "CA - Cert Auth SMTPS Cert/Key", the time-outs "Smtp TimeOut Acc
// Recv/Send", the limit "Smtp Maximum Clients" against the count of
// connected SMTP clients (a limit of N holds N clients), at most "Smtp
// Maximum Clients Per Address" connections from one address (hosts allowed
// to relay are not bound; the next gets reply 59, "421 Too many
// connections from your address"), the reload of changed tables, the
// refusal replies 1 to 5 and 45, and a ZRThreadSmtp
// for every admitted client. Once bound, the endpoint is printed on
// standard output as "listening <address>:<port>" (the console form and
// the tests read it; port 0 binds a port the kernel picks). When the loop
// cannot start the thread logs "SMTP: Unable to start SMTP On %s:%d" and
// ends; the other listeners go on.
//
// An empty address listens on "localhost"; a port below 1 takes the "port"
// setting. Stop (RequestStop) ends the loop and asks the sessions to stop.
//
// Ownership: the thread owns its socket, which owns the listener's thread
// manager and TLS context.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ZRServiceThreadProtocol.h"
#include "ZRSocketProtocol.h"

class ZRSocketSmtp : public ZRSocketProtocol {
 public:
  ZRSocketSmtp() = default;
  ~ZRSocketSmtp() override = default;
  bool Accept(int port, const char* address, bool implicitTLS) override;
};

class ZRServiceThreadSmtp : public ZRServiceThreadProtocol {
 public:
  ZRServiceThreadSmtp(int32_t identifier, const char* name, ZRThreadManager* manager, bool autoDelete,
                      bool implicitTLS, int port, const char* address);
  ~ZRServiceThreadSmtp() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  void RequestStop() override;

  ZRSocketSmtp& GetSocket() { return m_Socket; }
  const std::string& GetAddress() const { return m_Address; }

 private:
  ZRSocketSmtp m_Socket;
  std::string m_Address;
  [[maybe_unused]] int32_t m_iIdentifier;
  int m_iPort;
  bool m_bImplicitTLS;
};
