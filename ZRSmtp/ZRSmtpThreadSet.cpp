// The thread set of the SMTP service (see ZRSmtpThreadSet.h).
#include "ZRSmtpThreadSet.h"

#include <iterator>
#include <strings.h>

#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRReplyThreads.h"
#include "ZRServiceThreadSmtp.h"
#include "ZRSmtpDispatcher.h"
#include "ZRSmtpMailer.h"
#include "ZRSmtpMover.h"
#include "ZRTableRegistry.h"
#include "ZRThread.h"
#include "ZRThreadCleanerSmtp.h"
#include "ZRThreadDnsBLHandling.h"
#include "ZRThreadDynDNS.h"
#include "ZRThreadPop3Retr.h"
#include "ZRThreadRouteNotification.h"
#include "ZRThreadSaver.h"
#include "ZRThreadStatSmtp.h"

namespace {

constexpr const char* kThreadName = "ZRSmtpServer";

template <typename Thread>
ZRThread* Build(ServiceSmtp*) {
  return new Thread(-1, kThreadName, nullptr, true);
}

ZRThread* BuildSaver(ServiceSmtp* service) {
  auto* saver = new ZRThreadSaver(-1, kThreadName, nullptr, true);
  saver->SetService(service);
  return saver;
}

using G = ZRGlobalSmtp;

// The background threads, in start order. A null builder is the slot of a
// thread the program does not hold yet; it takes its place here when it
// lands, with the setting that switches it on.
constexpr ZRSmtpThreadSet::Slot kSlots[] = {
    {"ZRThreadPop3Retr", &G::m_Pop3RetrieveEnable, &Build<ZRThreadPop3Retr>},  // remote retrieval
    {"ZRSmtpDispatcher", nullptr, &Build<ZRSmtpDispatcher>},       // dispatcher
    {"ZRSmtpMailer", nullptr, &Build<ZRSmtpMailer>},               // outbound mailer
    {"ZRSmtpMover", nullptr, &Build<ZRSmtpMover>},                 // mover
    {"ZRReplySpam", &G::m_SpamReplyMethod, &Build<ZRReplySpam>},   // reply threads
    {"ZRReplySpamSA", &G::m_SpamAssassinReplyMethod, &Build<ZRReplySpamSA>},
    {"ZRReplyVirus", &G::m_VirusReplyMethod, &Build<ZRReplyVirus>},
    {"ZRReplyDangerous", &G::m_ReplyToDangerous, &Build<ZRReplyDangerous>},
    {"ZRThreadStatSmtp", nullptr, &Build<ZRThreadStatSmtp>},
    {"ZRThreadCleanerSmtp", nullptr, &Build<ZRThreadCleanerSmtp>},
    {"ZRThreadSaver", nullptr, &BuildSaver},
    {"ZRThreadDnsBLHandling", &G::m_SmtpEnableDnsBlThreading, &Build<ZRThreadDnsBLHandling>},  // DNS block lists
    {"ZRThreadDynDNS", &G::m_DynDnsRefresh, &Build<ZRThreadDynDNS>},     // dynamic DNS
    {"ZRThreadRouteNotification", &G::m_DynDnsRefresh, &Build<ZRThreadRouteNotification>},  // route watcher
};

// The SMTP listener: an endpoint's thread.
ZRThread* BuildListener(const ZRSmtpListenerPlan& plan) {
  return new ZRServiceThreadSmtp(-1, kThreadName, nullptr, true, plan.implicitTls, plan.port, plan.address.c_str());
}
constexpr ZRSmtpThreadSet::ListenerBuilder kListenerBuilder = &BuildListener;

}  // namespace

const ZRSmtpThreadSet::Slot* ZRSmtpThreadSet::Slots(size_t* count) {
  if (count) *count = std::size(kSlots);
  return kSlots;
}

std::vector<ZRSmtpListenerPlan> ZRSmtpThreadSet::PlanListeners(bool defaultEnabled, int defaultPort,
                                                               const std::string& defaultAddress,
                                                               const std::vector<ZRSmtpAddressRow>& rows) {
  std::vector<ZRSmtpListenerPlan> plans;
  if (defaultEnabled) plans.push_back({defaultAddress, defaultPort, false});
  for (const ZRSmtpAddressRow& row : rows) {
    if (plans.size() >= size_t(kMaxListeners)) break;
    if (row.protocol.empty() || row.address.empty()) continue;
    const char* p = row.protocol.c_str();
    bool plain = strcasecmp(p, "SMTP") == 0;
    bool tls = strcasecmp(p, "SMTPS") == 0 || strcasecmp(p, "SSMTP") == 0;
    if (!plain && !tls) continue;
    plans.push_back({row.address, row.port < 1 ? defaultPort : row.port, tls});
  }
  return plans;
}

std::vector<ZRSmtpAddressRow> ZRSmtpThreadSet::AddressRows() {
  std::vector<ZRSmtpAddressRow> rows;
  ZRGenericHandlerContext context;
  ZRServiceAddressPort& table = ZRTableRegistry::Get<ZRServiceAddressPort>();
  int32_t count = table.GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    rows.push_back({table.Get(&context, i, 0), table.Get(&context, i, 1), table.GetInt(&context, i, 2)});
  }
  return rows;
}

bool ZRSmtpThreadSet::StartThread(ZRThread* thread, const char* className) {
  if (!thread) return false;
  if (!thread->CreateRunning()) {
    WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::CreateRunningServices", "Unable to Start Thread %s", className);
    delete thread;
    return false;
  }
  m_Started.push_back(className);
  return true;
}

bool ZRSmtpThreadSet::StartListener(const ZRSmtpListenerPlan& plan) {
  if (!StartThread(kListenerBuilder(plan), "ZRServiceThreadSmtp")) return false;
  ++m_iListeners;
  return true;
}

void ZRSmtpThreadSet::StartAll(ServiceSmtp* service) {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (!m_bRowsRead) ReadAddressRows();
  m_bRowsRead = false;
  std::vector<ZRSmtpListenerPlan> listeners =
      PlanListeners(settings->m_SmtpEnable != 0, settings->m_Port, settings->m_SmtpServiceIp, m_AddressRows);
  size_t next = 0;
  if (settings->m_SmtpEnable != 0 && !listeners.empty()) StartListener(listeners[next++]);
  for (const Slot& slot : kSlots) {
    if (slot.enabledBy && settings->*slot.enabledBy == 0) continue;
    if (!slot.build) continue;
    StartThread(slot.build(service), slot.className);
  }
  for (; next < listeners.size(); ++next) StartListener(listeners[next]);
}
