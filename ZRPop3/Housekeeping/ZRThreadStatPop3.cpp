// The mail-access statistics thread (see ZRThreadStatPop3.h).
#include "ZRThreadStatPop3.h"

#include <iterator>

#include "ZRGlobalPop3.h"
#include "ZRLibTrace.h"
#include "ZRScheduler.h"
#include "ZRShare.h"
#include "ZRStatisticsFile.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadPass.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadStatPop3", "%s", text); }

using Value = ZRStatisticsFile::Value;
using Column = ZRStatisticsFile::Column;

constexpr int32_t kFamily = ZR_SHARE_FAMILY_POP3;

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
    {"Pop3;", ZR_SHARE_POP3, Value::kCurrent},
    {"Imap;", ZR_SHARE_IMAP, Value::kCurrent},
    {"Http;", ZR_SHARE_HTTP, Value::kCurrent},
    {"News;", ZR_SHARE_NEWS, Value::kCurrent},
    {"Thread Manager;", kFamily + ZR_SHARE_KIND_MANAGER, Value::kCurrent},
    {"Thread Managed;", kFamily + ZR_SHARE_KIND_MANAGED, Value::kCurrent},
    {"Directory;", kFamily + ZR_SHARE_KIND_DIRECT, Value::kCurrent},
    {"Critical Sections;", kFamily + ZR_SHARE_KIND_SECTION, Value::kCurrent},
    {"Pop3 Maximum;", ZR_SHARE_POP3, Value::kMaximum},
    {"Imap Maximum;", ZR_SHARE_IMAP, Value::kMaximum},
    {"Http Maximum;", ZR_SHARE_HTTP, Value::kMaximum},
    {"News Maximum;", ZR_SHARE_NEWS, Value::kMaximum},
    {"Pop3 Total;", ZR_SHARE_POP3, Value::kTotal},
    {"Imap Total;", ZR_SHARE_IMAP, Value::kTotal},
    {"Http Total;", ZR_SHARE_HTTP, Value::kTotal},
    {"News Total;", ZR_SHARE_NEWS, Value::kTotal},
    {"Socket Maximum;", kFamily + ZR_SHARE_KIND_CONNECT, Value::kMaximum},
    {"Socket Total;", kFamily + ZR_SHARE_KIND_CONNECT, Value::kTotal},
};
static_assert(std::size(kCounterColumns) + 1 == ZRThreadStatPop3::kColumns, "the date and 27 counters");

}  // namespace

ZRThreadStatPop3::ZRThreadStatPop3(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadStatPop3::~ZRThreadStatPop3() { Log("STT: Terminating Statistics Thread..."); }

void ZRThreadStatPop3::RequestStop() {
  ZRGlobalPop3::GetInstance()->m_EventStatistic.Set("ZRThreadStatPop3", __LINE__);
}

std::string ZRThreadStatPop3::HeaderLine() { return ZRStatisticsFile::HeaderLine(kCounterColumns); }

std::string ZRThreadStatPop3::DataLine(int64_t now) { return ZRStatisticsFile::DataLine(kCounterColumns, now); }

bool ZRThreadStatPop3::WriteStatistics(int64_t now) { return ZRStatisticsFile::Write(kCounterColumns, now); }

uint32_t ZRThreadStatPop3::OverridableExecution() {
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  for (;;) {
    m_LastRun = zr::sys::Now();
    int32_t wait =
        ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun("STATPOP3", m_LastRun, settings->m_StatisticLoop);
    if (!zrpass::WaitForPass(*this, settings->m_EventStopThreads, settings->m_EventStatistic, wait)) return 0;
    Log("STT: POP3 Statistics Thread Starting...");
    WriteStatistics(zr::sys::Now());
    Log("STT: POP3 Statistics Thread Ending...");
  }
}
