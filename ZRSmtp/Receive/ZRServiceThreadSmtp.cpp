// The SMTP listener (see ZRServiceThreadSmtp.h).
#include "ZRServiceThreadSmtp.h"

#include <cstdio>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSmtpReplies.h"
#include "ZRSmtpUtility.h"
#include "ZRThreadSmtp.h"

namespace {

// Runs one SMTP listening endpoint. The service thread settles the port and calls the socket's
// Accept, which fills a traits object from the shared settings and stays in the common accept loop
// until that loop ends. The loop calls back through the lambdas for the client count, the relay
// exemption, the table reload and each new session. RequestStop ends it through the socket, since
// the thread tests no stop flag of its own.
ZRListenerReply ListenerReply(int number) { return {number, zrsmtp::ReplyText(number)}; }

}  // namespace

bool ZRSocketSmtp::Accept(int port, const char* address, bool implicitTLS) {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  ZRListenerTraits t;
  t.tag = "SSM";
  t.acceptName = "SMTP";
  t.rejectName = "Smtp";
  t.w3cName = "SMTP";
  t.w3cEnabled = settings->m_SmtpW3CLogEnabled == 1;
  t.managerName = "ZRSmtpServer";
  t.certificateFile = settings->m_CertSmtps;
  t.keyFile = settings->m_KeySmtps;
  // Time-outs and limits are copied once, before the loop starts, whereas the lambdas below read
  // their state at the time they are called.
  t.receiveTimeOut = settings->m_SmtpTimeOutAccRecv;
  t.sendTimeOut = settings->m_SmtpTimeOutAccSend;
  t.maximumClients = settings->m_SmtpMaximumClients;
  // One address cannot hold every slot; the hosts allowed to relay (the
  // administrator's own networks) are not bound.
  t.addressGroup = "SMTP";
  t.maximumPerAddress = settings->m_SmtpMaximumClientsPerAddress;
  t.addressLimitExempt = [](const char* client) { return ZRSmtpUtility::IsAllowedHost(client); };
  t.clientCount = [] { return ZRThreadSmtp::SmtpClientCount(); };
  t.reload = [] { ZRGlobalSmtp::ReLoadIfEvent(); };
  t.createSession = [](ZRThreadManager* manager) -> ZRThreadSocketAccept* {
    return new ZRThreadSmtp(-1, "ZRSmtpServer", manager, true);
  };
  // A null address becomes empty text here, and the lambda keeps its own copy, so it does not
  // depend on the caller's pointer.
  std::string shown = address ? address : "";
  t.listening = [shown](int bound) {
    fprintf(stdout, "listening %s:%d\n", shown.c_str(), bound);
    // Standard output is buffered when it goes to a pipe; without the flush a waiting reader might
    // not see the line while the loop runs.
    fflush(stdout);
  };
  t.dnsListed = ListenerReply(45);
  t.rangeBanned = ListenerReply(1);
  t.denied = ListenerReply(2);
  t.rangeSpam = ListenerReply(3);
  t.abuseBanned = ListenerReply(5);
  t.overLimit = ListenerReply(4);
  t.overAddressLimit = ListenerReply(59);
  return RunAcceptLoop(t, port, address, implicitTLS);
}

ZRServiceThreadSmtp::ZRServiceThreadSmtp(int32_t identifier, const char* name, ZRThreadManager* manager,
                                         bool autoDelete, bool implicitTLS, int port, const char* address)
    : ZRServiceThreadProtocol(identifier, name && *name ? name : "Ova Application", manager, autoDelete),
      m_Address(address && *address ? address : "localhost"),
      m_iIdentifier(identifier),
      m_iPort(port),
      m_bImplicitTLS(implicitTLS) {}

ZRServiceThreadSmtp::~ZRServiceThreadSmtp() = default;

void ZRServiceThreadSmtp::OverridableTimeOut() {}

void ZRServiceThreadSmtp::RequestStop() { m_Socket.Stop(); }

uint32_t ZRServiceThreadSmtp::OverridableExecution() {
  // The setting is read when the thread runs, not in the constructor, and stored in the member so
  // that both log lines and Accept use the same port.
  if (m_iPort < 1) m_iPort = ZRGlobalSmtp::GetInstance()->m_Port;
  WriteLogDll(__FILE__, __LINE__, "ZRServiceThreadSmtp", "SMTP/-: Waiting SMTP Connections On %s:%d (%s)",
              m_Address.c_str(), m_iPort, m_bImplicitTLS ? "SSL" : "");
  // Blocks for the life of the listener. A false result is only logged; the thread returns 0
  // either way.
  if (!m_Socket.Accept(m_iPort, m_Address.c_str(), m_bImplicitTLS))
    WriteLogDll(__FILE__, __LINE__, "ZRServiceThreadSmtp", "SMTP: Unable to start SMTP On %s:%d",
                m_Address.c_str(), m_iPort);
  return 0;
}
