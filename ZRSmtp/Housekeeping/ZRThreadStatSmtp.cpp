// The SMTP statistics thread (see ZRThreadStatSmtp.h).
#include "ZRThreadStatSmtp.h"

#include <cinttypes>
#include <iterator>
#include <cstdio>

#include "ZRAppendFile.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRShare.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpPass.h"
#include "ZRSys.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadStatSmtp", "%s", text); }

enum class Value { Current, Maximum, Total };

// One column: its header text and the counter behind it.
struct Column {
  const char* header;
  int32_t counter;
  Value value;
};

constexpr int32_t kFamily = ZR_SHARE_FAMILY_SMTP;

constexpr Column kCounterColumns[] = {
    {"Events;", kFamily + ZR_SHARE_KIND_EVENT, Value::Current},
    {"Mutex;", kFamily + ZR_SHARE_KIND_MUTEX, Value::Current},
    {"Semaphores;", kFamily + ZR_SHARE_KIND_SEMA, Value::Current},
    {"Files;", kFamily + ZR_SHARE_KIND_FILE, Value::Current},
    {"Threads;", kFamily + ZR_SHARE_KIND_THREAD, Value::Current},
    {"Basic Threads;", kFamily + ZR_SHARE_KIND_BASTHREAD, Value::Current},
    {"Socket Accept;", kFamily + ZR_SHARE_KIND_ACCEPT, Value::Current},
    {"Socket Connect;", kFamily + ZR_SHARE_KIND_CONNECT, Value::Current},
    {"Socket;", kFamily + ZR_SHARE_KIND_SOCKET, Value::Current},
    {"Smtp;", ZR_SHARE_SMTP, Value::Current},
    {"Ldap;", ZR_SHARE_LDAP, Value::Current},
    {"Thread Manager;", kFamily + ZR_SHARE_KIND_MANAGER, Value::Current},
    {"Thread Managed;", kFamily + ZR_SHARE_KIND_MANAGED, Value::Current},
    {"Directory;", kFamily + ZR_SHARE_KIND_DIRECT, Value::Current},
    {"Critical Sections;", kFamily + ZR_SHARE_KIND_SECTION, Value::Current},
    {"Smtp Maximum;", ZR_SHARE_SMTP, Value::Maximum},
    {"Ldap Maximum;", ZR_SHARE_LDAP, Value::Maximum},
    {"Smtp Total;", ZR_SHARE_SMTP, Value::Total},
    {"Ldap Total;", ZR_SHARE_LDAP, Value::Total},
    {"Socket Maximum;", kFamily + ZR_SHARE_KIND_CONNECT, Value::Maximum},
    {"Socket Total;", kFamily + ZR_SHARE_KIND_CONNECT, Value::Total},
    {"Smtp Tried;", ZR_SHARE_MAIL_TRIED, Value::Total},
    {"Smtp Sent;", ZR_SHARE_MAIL_DONE, Value::Total},
    {"Retrieve Attempted;", ZR_SHARE_RETR_TRIED, Value::Total},
    {"Retrieve Messages;", ZR_SHARE_RETR_DONE, Value::Total},
};
static_assert(std::size(kCounterColumns) + 1 == ZRThreadStatSmtp::kColumns, "the date and 25 counters");

int32_t Read(const Column& c) {
  switch (c.value) {
    case Value::Maximum: return ZRShareGetMaximum(c.counter);
    case Value::Total: return ZRShareGetTotal(c.counter);
    case Value::Current: break;
  }
  return ZRShareGetCounter(c.counter);
}

std::string ProgramBaseName() {
  std::string name = zr::sys::ProgramName();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

ZRThreadStatSmtp::ZRThreadStatSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadStatSmtp::~ZRThreadStatSmtp() { Log("STT: Terminating Statistics Thread..."); }

void ZRThreadStatSmtp::RequestStop() {
  ZRGlobalSmtp::GetInstance()->m_EventStatistic.Set("ZRThreadStatSmtp", __LINE__);
}

std::string ZRThreadStatSmtp::FilePath(const char* day) {
  std::string folder = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Log");
  return zr::sys::JoinPath(folder, "STAT_" + ProgramBaseName() + "_" + day + ".log");
}

std::string ZRThreadStatSmtp::HeaderLine() {
  std::string line = "Date;";
  for (const Column& c : kCounterColumns) line += c.header;
  return line + "\n";
}

std::string ZRThreadStatSmtp::DataLine(int64_t now) {
  char date[64] = {};
  ZRCnvTimeTToDate(date, sizeof date, now);
  std::string line = std::string(date) + ";";
  for (const Column& c : kCounterColumns) {
    char value[32];
    snprintf(value, sizeof value, "%" PRId32 ";", Read(c));
    line += value;
  }
  return line + "\n";
}

bool ZRThreadStatSmtp::WriteStatistics(int64_t now) {
  char day[16] = {};
  ZRGetDateDayOfYear(day, sizeof day);
  std::string path = FilePath(day);
  size_t slash = path.rfind('/');
  zr::sys::MakeSharedFolder(path.substr(0, slash));
  bool fresh = !zr::sys::FileExists(path);
  ZRFile file;
  if (!file.FileOpen(path.c_str(), "a", false)) return false;
  bool ok = (!fresh || file.FilePut(HeaderLine().c_str())) && file.FilePut(DataLine(now).c_str());
  file.FileClose();
  return ok;
}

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
