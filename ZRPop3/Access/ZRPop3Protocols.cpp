// The endpoints of the mail-access program as data (see ZRPop3Protocols.h).
#include "ZRPop3Protocols.h"

#include "ZRThreadHttp.h"
#include "ZRThreadImap.h"
#include "ZRThreadNews.h"
#include "ZRThreadPop3.h"
#include "ZRThreadTunnel.h"

namespace {

using G = ZRGlobalPop3;

ZRThreadSocketAccept* TunnelSession(ZRThreadManager* manager, const ZRTunnelSettings* row) {
  auto* session = new ZRThreadTunnel(manager);
  ZRTunnelSettings t = row ? *row : ZRTunnelSettings{};
  session->SetTunnel(t.targetAddress, t.targetPort, t.targetTls, t.connectReceiveTimeOut, t.connectSendTimeOut,
                     t.protocol, t.clientHost, t.clientPort, t.clientTls, t.userName, t.password);
  return session;
}
ZRThreadSocketAccept* Pop3Session(ZRThreadManager* manager, const ZRTunnelSettings*) {
  return new ZRThreadPop3(manager, true);
}

const ZRAccessProtocolRow kRows[] = {
    {ZRAccessProtocol::Pop3, "POP3", "POP3/-", "SPO", "POP3", "a", "Pop3", "POP3", &G::m_Pop3Port, &G::m_CertPop3s,
     &G::m_KeyPop3s, &G::m_Pop3TimeOutAccRecv, &G::m_Pop3TimeOutAccSend, &G::m_Pop3MaximumClients,
     {231, "-ERR Access Denied, See Report at %s for %s\r\n"},
     {226, "-ERR You have been Banned\r\n"},
     {227, "-ERR You have been Blocked\r\n"},
     {228, "-ERR You have been Black Listed\r\n"},
     {232, "-ERR Blocked - Too Many Attempts\r\n"},
     {229, "-ERR Insuffisant Resource\r\n"},
     &ZRThreadPop3::Pop3ClientCount, &Pop3Session,
     &G::m_Pop3MaximumClientsPerAddress, {233, "-ERR Too many connections from your address\r\n"},
     &G::m_Pop3TimeOutLogin},
    {ZRAccessProtocol::Imap, "IMAP", "IMAP/-", "SIM", "IMAP", "an", "Imap", "IMAP", &G::m_ImapPort, &G::m_CertImaps,
     &G::m_KeyImaps, &G::m_ImapTimeOutAccRecv, &G::m_ImapTimeOutAccSend, &G::m_ImapMaximumClients,
     {337, "* BYE Access Denied, See Report at %s for %s\r\n"},
     {332, "* BYE You have been Banned\r\n"},
     {333, "* BYE You have been Blocked\r\n"},
     {334, "* BYE You have been Black Listed\r\n"},
     {339, "* BYE Blocked - Too Many Attempts\r\n"},
     {335, "* BYE Insuffisant Resource\r\n"},
     &ZRThreadImap::ClientCount,
     [](ZRThreadManager* manager, const ZRTunnelSettings*) -> ZRThreadSocketAccept* { return new ZRThreadImap(manager); },
     &G::m_ImapMaximumClientsPerAddress, {340, "* BYE Too many connections from your address\r\n"},
     &G::m_ImapTimeOutLogin},
    {ZRAccessProtocol::Http, "HTTP", "HTTP/-", "SHT", "HTTP", "a", "Http", "HTTP", &G::m_HttpPort, &G::m_CertHttps,
     &G::m_KeyHttps, &G::m_HttpTimeOutAccRecv, &G::m_HttpTimeOutAccSend, &G::m_HttpMaximumClients,
     {647, "HTTP/1.1 401 Access Denied, See Report at %s for %s\r\n"},
     {642, "HTTP/1.1 401 You have been Banned\r\n"},
     {643, "HTTP/1.1 401 You have been Blocked\r\n"},
     {644, "HTTP/1.1 401 You have been Black Listed\r\n"},
     {646, "HTTP/1.1 401 Blocked - Too Many Attempts\r\n"},
     {645, "HTTP/1.1 500 Insuffisant Resource\r\n"},
     &ZRThreadHttp::ClientCount,
     [](ZRThreadManager* manager, const ZRTunnelSettings*) -> ZRThreadSocketAccept* { return new ZRThreadHttp(manager); },
     // The HTTP session counts its address's connections itself, and
     // answers over them with a whole 503 response.
     nullptr, {}, nullptr},
    // NNTP has no line of its own for the abuse counter: 131, as for the limit.
    {ZRAccessProtocol::News, "NEWS", "NEWS/-", "SNW", "NEWS", "a", "NEWS", "NEWS", &G::m_NewsPort, &G::m_CertSnews,
     &G::m_KeySnews, &G::m_NewsTimeOutAccRecv, &G::m_NewsTimeOutAccSend, &G::m_NewsMaximumClients,
     {134, "502 Access Denied, See Report at %s for %s\r\n"},
     {128, "502 Permission Denied - You have been Banned\r\n"},
     {129, "502 Permission Denied - You have been Blocked\r\n"},
     {130, "502 Permission Denied - You have been Black Listed\r\n"},
     {131, "502 Permission Denied - Insuffisant Resource\r\n"},
     {131, "502 Permission Denied - Insuffisant Resource\r\n"},
     &ZRThreadNews::NewsClientCount,
     [](ZRThreadManager* manager, const ZRTunnelSettings*) -> ZRThreadSocketAccept* { return new ZRThreadNews(manager); },
     &G::m_NewsMaximumClientsPerAddress, {154, "400 Too many connections from your address\r\n"},
     &G::m_NewsTimeOutLogin},
    // The tunnel uses 518 for the abuse counter and the block list alike,
    // each with its own built-in text.
    {ZRAccessProtocol::Tunnel, "TUNNEL", "TUNNEL", "STN", "TUNNEL", "an", "TUNNEL", "TUNNEL", nullptr,
     &G::m_CertTunnel, &G::m_KeyTunnel, &G::m_TunnelTimeOutAccRecv, &G::m_TunnelTimeOutAccSend,
     &G::m_TunnelMaximumClients,
     {518, "* BAD Access Denied, See Report at %s for %s\r\n"},
     {514, "* BAD You have been Banned\r\n"},
     {515, "* BAD You have been Blocked\r\n"},
     {516, "* BAD You have been Black Listed\r\n"},
     {518, "* BAD Blocked - Too Many Attempts\r\n"},
     {517, "* BAD Insuffisant Resource\r\n"},
     &ZRThreadTunnel::TunnelClientCount, &TunnelSession,
     // The handshake has its own time limit ("Tunnel TimeOut Handshake").
     &G::m_TunnelMaximumClientsPerAddress, {519, "* BAD Too many connections from your address\r\n"}, nullptr},
};

}  // namespace

const ZRAccessProtocolRow& ZRAccessProtocolOf(ZRAccessProtocol protocol) {
  for (const ZRAccessProtocolRow& row : kRows)
    if (row.protocol == protocol) return row;
  return kRows[0];
}
