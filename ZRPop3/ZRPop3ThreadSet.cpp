// The thread table of the mail-access service (see ZRPop3ThreadSet.h).
#include "ZRPop3ThreadSet.h"

#include <strings.h>

#include "ZRAccessListeners.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRThread.h"

namespace {

constexpr const char* kThreadName = "ZRPop3Server";

// The protocol words of the service-address table.
struct AddressWord {
  const char* word;
  ZRAccessProtocol protocol;
  ZRPop3Group group;
  bool implicitTls;
};
constexpr AddressWord kWords[] = {
    {"IMAP", ZRAccessProtocol::Imap, ZRPop3Group::Imap, false},
    {"IMAPS", ZRAccessProtocol::Imap, ZRPop3Group::Imap, true},
    {"POP3", ZRAccessProtocol::Pop3, ZRPop3Group::Pop3, false},
    {"POP3S", ZRAccessProtocol::Pop3, ZRPop3Group::Pop3, true},
    {"NEWS", ZRAccessProtocol::News, ZRPop3Group::News, false},
    {"NEWSS", ZRAccessProtocol::News, ZRPop3Group::News, true},
    {"SNEWS", ZRAccessProtocol::News, ZRPop3Group::News, true},
    {"HTTP", ZRAccessProtocol::Http, ZRPop3Group::Http, false},
    {"HTTPS", ZRAccessProtocol::Http, ZRPop3Group::Http, true},
};

// The default and alternate endpoints, in start order.
struct DefaultEndpoint {
  ZRAccessProtocol protocol;
  ZRPop3Group group;
  int32_t ZRGlobalPop3::*enabledBy;
  int32_t ZRGlobalPop3::*port;
};
using G = ZRGlobalPop3;
constexpr DefaultEndpoint kDefaults[] = {
    {ZRAccessProtocol::Pop3, ZRPop3Group::Pop3, &G::m_Pop3Enable, &G::m_Pop3Port},
    {ZRAccessProtocol::Imap, ZRPop3Group::Imap, &G::m_ImapEnable, &G::m_ImapPort},
    {ZRAccessProtocol::Http, ZRPop3Group::Http, &G::m_HttpEnable, &G::m_HttpPort},
    {ZRAccessProtocol::News, ZRPop3Group::News, &G::m_NewsEnable, &G::m_NewsPort},
    {ZRAccessProtocol::Pop3, ZRPop3Group::AltPop3, &G::m_AltPop3Enable, &G::m_AltPop3Port},
    {ZRAccessProtocol::Imap, ZRPop3Group::AltImap, &G::m_AltImapEnable, &G::m_AltImapPort},
    {ZRAccessProtocol::Http, ZRPop3Group::AltHttp, &G::m_AltHttpEnable, &G::m_AltHttpPort},
    {ZRAccessProtocol::News, ZRPop3Group::AltNews, &G::m_AltNewsEnable, &G::m_AltNewsPort},
};

const char* ListenerClass(ZRAccessProtocol protocol) {
  switch (protocol) {
    case ZRAccessProtocol::Pop3: return "ZRServiceThreadPop3";
    case ZRAccessProtocol::Imap: return "ZRServiceThreadImap";
    case ZRAccessProtocol::Http: return "ZRServiceThreadHttp";
    case ZRAccessProtocol::News: return "ZRServiceThreadNews";
    case ZRAccessProtocol::Tunnel: return "ZRServiceThreadTunnel";
  }
  return "ZRServiceThreadAccess";
}

}  // namespace

int ZRPop3ThreadSet::Capacity(ZRPop3Group group) {
  switch (group) {
    case ZRPop3Group::Cleaner:
    case ZRPop3Group::Statistics:
    case ZRPop3Group::NewsFeed:
    case ZRPop3Group::Saver:
    case ZRPop3Group::DnsBL:
      return 1;
    default:
      return kListenerGroupSize;
  }
}

std::vector<ZRPop3ListenerPlan> ZRPop3ThreadSet::PlanDefaultListeners(const ZRGlobalPop3& settings) {
  std::vector<ZRPop3ListenerPlan> plans;
  for (const DefaultEndpoint& e : kDefaults) {
    if (settings.*e.enabledBy == 0) continue;
    ZRPop3ListenerPlan plan;
    plan.protocol = e.protocol;
    plan.group = e.group;
    plan.address = settings.m_Pop3ServiceIp;
    plan.port = settings.*e.port;
    plans.push_back(plan);
  }
  return plans;
}

std::vector<ZRPop3ListenerPlan> ZRPop3ThreadSet::PlanTableListeners(const std::vector<ZRPop3AddressRow>& addresses,
                                                                    const std::vector<ZRPop3TunnelRow>& tunnels,
                                                                    const ZRGlobalPop3& settings) {
  std::vector<ZRPop3ListenerPlan> plans;
  for (const ZRPop3AddressRow& row : addresses) {
    if (row.protocol.empty() || row.address.empty()) continue;
    for (const AddressWord& w : kWords) {
      if (strcasecmp(row.protocol.c_str(), w.word) != 0) continue;
      ZRPop3ListenerPlan plan;
      plan.protocol = w.protocol;
      plan.group = w.group;
      plan.address = row.address;
      plan.port = row.port;
      plan.implicitTls = w.implicitTls;
      plan.restriction = row.restriction;
      plans.push_back(plan);
      break;
    }
  }
  for (const ZRPop3TunnelRow& row : tunnels) {
    ZRPop3ListenerPlan plan;
    plan.protocol = ZRAccessProtocol::Tunnel;
    plan.group = ZRPop3Group::Tunnel;
    plan.address = row.address;
    plan.port = row.port;
    plan.implicitTls = row.implicitTls;
    plan.restriction = row.restriction;
    plan.tunnel = row.tunnel;
    plan.tunnel.connectReceiveTimeOut = settings.m_TunnelTimeOutConRecv;
    plan.tunnel.connectSendTimeOut = settings.m_TunnelTimeOutConSend;
    plans.push_back(plan);
  }
  return plans;
}

std::vector<ZRPop3AddressRow> ZRPop3ThreadSet::AddressRows() {
  std::vector<ZRPop3AddressRow> rows;
  ZRGenericHandlerContext context;
  ZRServiceAddressPort& table = ZRTableRegistry::Get<ZRServiceAddressPort>();
  int32_t count = table.GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    rows.push_back({table.Get(&context, i, 0), table.Get(&context, i, 1), table.GetInt(&context, i, 2),
                    table.Get(&context, i, 3)});
  }
  return rows;
}

std::vector<ZRPop3TunnelRow> ZRPop3ThreadSet::TunnelRows() {
  std::vector<ZRPop3TunnelRow> rows;
  ZRGenericHandlerContext context;
  ZRTunnel& table = ZRTableRegistry::Get<ZRTunnel>();
  int32_t count = table.GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    ZRPop3TunnelRow row;
    row.address = table.Get(&context, i, 0);
    row.port = table.GetInt(&context, i, 1);
    row.implicitTls = table.GetInt(&context, i, 2) != 0;
    row.tunnel.targetAddress = table.Get(&context, i, 3);
    row.tunnel.targetPort = table.GetInt(&context, i, 4);
    row.tunnel.targetTls = table.GetInt(&context, i, 5) != 0;
    row.tunnel.protocol = table.Get(&context, i, 6);
    row.tunnel.clientHost = table.Get(&context, i, 7);
    row.tunnel.clientPort = table.GetInt(&context, i, 8);
    row.tunnel.clientTls = table.GetInt(&context, i, 9) != 0;
    row.tunnel.userName = table.Get(&context, i, 10);
    row.tunnel.password = table.Get(&context, i, 11);
    row.restriction = table.Get(&context, i, 12);
    rows.push_back(row);
  }
  return rows;
}

bool ZRPop3ThreadSet::StartThread(ZRPop3Group group, ZRThread* thread, const char* className) {
  if (!thread) return false;
  size_t g = size_t(group);
  if (m_Counts[g] >= Capacity(group)) {
    delete thread;
    return false;
  }
  if (!thread->CreateRunning()) {
    WriteLogDll(__FILE__, __LINE__, "ServicePop3::CreateRunningServices", "Unable to Start Thread %s", className);
    delete thread;
    return false;
  }
  m_Threads[g][size_t(m_Counts[g]++)] = thread;
  m_Started.push_back(className);
  return true;
}

bool ZRPop3ThreadSet::StartListener(const ZRPop3ListenerPlan& plan) {
  if (m_Counts[size_t(plan.group)] >= Capacity(plan.group)) return false;
  auto* listener = new ZRServiceThreadAccess(plan.protocol, -1, kThreadName, nullptr, true, plan.implicitTls,
                                             plan.port, plan.address.c_str());
  listener->SetAccessRestriction(plan.restriction.c_str());
  if (plan.protocol == ZRAccessProtocol::Tunnel) listener->SetTunnel(plan.tunnel);
  if (!StartThread(plan.group, listener, ListenerClass(plan.protocol))) return false;
  ++m_iListeners;
  return true;
}
