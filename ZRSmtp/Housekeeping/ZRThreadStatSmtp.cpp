// The SMTP statistics thread (see ZRThreadStatSmtp.h).
#include "ZRThreadStatSmtp.h"

#include <iterator>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRShare.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpPass.h"
#include "ZRStatisticsFile.h"
#include "ZRSys.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadStatSmtp", "%s", text); }

using Value = ZRStatisticsFile::Value;
using Column = ZRStatisticsFile::Column;

constexpr int32_t kFamily = ZR_SHARE_FAMILY_SMTP;

constexpr Column kCounterColumns[] = {
    {"Events;", kFamily + ZR_SHARE_KIND_EVENT, Value::kCurrent},
    {"Mutex;", kFamily + ZR_SHARE_KIND_MUTEX, Value::kCurrent},
    {"Semaphores;", kFamily + ZR_SHARE_KIND_SEMA, Value::kCurrent},
    {"Files;", kFamily + ZR_SHARE_KIND_FILE, Value::kCurrent},
    {"Threads;", kFamily + ZR_SHARE_KIND_THREAD, Value::kCurrent},
    {"Basic Threads;", kFamily + ZR_SHARE_KIND_BASTHREAD, Value::kCurrent},
    {"Socket Accept;", kFamily + ZR_SHARE_KIND_ACCEPT, Value::kCurrent},
    {"Socket Connect;", kFamily + ZR_SHARE_KIND_CONNECT, Value::kCurrent},
    {"Socket;", kFamily + ZR_SHARE_KIND_SOCKET, Value::kCurrent},
    {"Smtp;", ZR_SHARE_SMTP, Value::kCurrent},
    {"Ldap;", ZR_SHARE_LDAP, Value::kCurrent},
    {"Thread Manager;", kFamily + ZR_SHARE_KIND_MANAGER, Value::kCurrent},
    {"Thread Managed;", kFamily + ZR_SHARE_KIND_MANAGED, Value::kCurrent},
    {"Directory;", kFamily + ZR_SHARE_KIND_DIRECT, Value::kCurrent},
    {"Critical Sections;", kFamily + ZR_SHARE_KIND_SECTION, Value::kCurrent},
    {"Smtp Maximum;", ZR_SHARE_SMTP, Value::kMaximum},
    {"Ldap Maximum;", ZR_SHARE_LDAP, Value::kMaximum},
    {"Smtp Total;", ZR_SHARE_SMTP, Value::kTotal},
    {"Ldap Total;", ZR_SHARE_LDAP, Value::kTotal},
    {"Socket Maximum;", kFamily + ZR_SHARE_KIND_CONNECT, Value::kMaximum},
    {"Socket Total;", kFamily + ZR_SHARE_KIND_CONNECT, Value::kTotal},
    {"Smtp Tried;", ZR_SHARE_MAIL_TRIED, Value::kTotal},
    {"Smtp Sent;", ZR_SHARE_MAIL_DONE, Value::kTotal},
    {"Retrieve Attempted;", ZR_SHARE_RETR_TRIED, Value::kTotal},
    {"Retrieve Messages;", ZR_SHARE_RETR_DONE, Value::kTotal},
};
static_assert(std::size(kCounterColumns) + 1 == ZRThreadStatSmtp::kColumns, "the date and 25 counters");

}  // namespace

ZRThreadStatSmtp::ZRThreadStatSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadStatSmtp::~ZRThreadStatSmtp() { Log("STT: Terminating Statistics Thread..."); }

void ZRThreadStatSmtp::RequestStop() {
  ZRGlobalSmtp::GetInstance()->m_EventStatistic.Set("ZRThreadStatSmtp", __LINE__);
}

std::string ZRThreadStatSmtp::FilePath(const char* day) { return ZRStatisticsFile::FilePath(day); }

std::string ZRThreadStatSmtp::HeaderLine() { return ZRStatisticsFile::HeaderLine(kCounterColumns); }

std::string ZRThreadStatSmtp::DataLine(int64_t now) { return ZRStatisticsFile::DataLine(kCounterColumns, now); }

bool ZRThreadStatSmtp::WriteStatistics(int64_t now) { return ZRStatisticsFile::Write(kCounterColumns, now); }

uint32_t ZRThreadStatSmtp::OverridableExecution() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  for (;;) {
    m_LastRun = zr::sys::Now();
    int32_t wait = zrsmtp::SecondsToNextRun("STATSMTP", m_LastRun, settings->m_StatisticLoop);
    if (!zrsmtp::WaitForPass(*this, settings->m_EventStatistic, wait)) return 0;
    Log("STT: SMTP Statistics Thread Starting...");
    WriteStatistics(zr::sys::Now());
    Log("STT: SMTP Statistics Thread Ending...");
  }
}
