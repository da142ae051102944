// Duties shared by the mail-access sessions (see ZRAccessSession.h).
#include "ZRAccessSession.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRShare.h"
#include "ZRSocket.h"
#include "ZRThreadSocketAccept.h"

namespace zraccess {

void Record(ZRThreadSocketAccept& session, const char* journal, const char* method, const char* status,
            std::string_view user, const char* uri, const char* text1) {
  ZRW3CRecord& record = session.GetW3CRecord();
  if (ZRGlobalPop3::GetInstance()->m_Pop3W3CLogEnabled != 0) {
    record.m_pMethod = method;
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "%s", status);
    // The user name as far as the record holds it.
    snprintf(record.m_szUser, sizeof record.m_szUser, "%.*s", int(user.size()), user.data() ? user.data() : "");
    record.m_pUri = uri;
    record.m_pText1 = text1;
    WriteW3CDll(journal, __FILE__, __LINE__, &record, false);
  }
  ResetW3CDll(&record);
  record.m_pUri = nullptr;
  record.m_pText1 = nullptr;
}

bool Admit(ZRThreadSocketAccept& session, const char* journal, int32_t counter, int useDnsbl, int* slot) {
  const char* address = session.GetPeerText();
  if (slot && *slot < 0) *slot = ZRShareSetIp(counter, address);
  char report[ZRSocket::kReportSize] = {};
  if (ZRSocket::TestDeniedHost(address) || session.TestDnsLists(useDnsbl, report, sizeof report)) {
    Record(session, journal, "REJECT", "500");
    int sleep = ZRGlobalSmtp::GetInstance()->m_SleepOnDnsBlackList;
    if (sleep > 100) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    return false;
  }
  if (ZRGlobalPop3::GetInstance()->m_Pop3Optimized == 0) Record(session, journal, "ACCEPT", "100");
  return true;
}

void LoginSucceeded(ZRThreadSocketAccept& session, const char* journal, std::string_view user,
                    const char* mechanism, MechanismField field) {
  ZRSocket::RemoveFromBanned(session.GetPeerText());
  bool uri = field == MechanismField::kUri;
  Record(session, journal, "LOGON", "100", user, uri ? mechanism : nullptr, uri ? nullptr : mechanism);
}

void LoginFailed(ZRThreadSocketAccept& session, const char* journal, std::string_view user, const char* mechanism,
                 MechanismField field) {
  ZRSocket::AddToBanned(session.GetPeerText());
  bool uri = field == MechanismField::kUri;
  Record(session, journal, "LOGERR", "500", user, uri ? mechanism : nullptr, uri ? nullptr : mechanism);
}

}  // namespace zraccess
