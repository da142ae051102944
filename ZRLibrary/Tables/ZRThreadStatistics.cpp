// The daily statistics thread (see ZRThreadStatistics.h).
#include "ZRThreadStatistics.h"

#include "ZREvent.h"
#include "ZRLibTrace.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadPass.h"

// Each round works out the seconds to the next run, waits for them or for the wake event, and
// writes one statistics line. Program is copied, but it holds bare pointers and a span, so the
// strings and the column table behind it must outlive the thread.
ZRThreadStatistics::ZRThreadStatistics(const Program& program, const char* name, ZRThreadManager* manager,
                                       bool autoDelete)
    : ZRThread(manager, autoDelete), m_Program(program) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadStatistics::~ZRThreadStatistics() { Log("STT: Terminating Statistics Thread..."); }

void ZRThreadStatistics::Log(const char* text) { WriteLogDll(__FILE__, __LINE__, m_Program.className, "%s", text); }

void ZRThreadStatistics::RequestStop() { WakeEvent().Set(m_Program.className, __LINE__); }

uint32_t ZRThreadStatistics::OverridableExecution() {
  std::string starting = std::string("STT: ") + m_Program.label + " Statistics Thread Starting...";
  std::string ending = std::string("STT: ") + m_Program.label + " Statistics Thread Ending...";
  for (;;) {
    // Taken before the wait, so each round schedules from the end of the previous write.
    m_LastRun = zr::sys::Now();
    int32_t wait =
        ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun(m_Program.treatment, m_LastRun, LoopSeconds());
    if (!zrpass::WaitForPass(*this, StopEvent(), WakeEvent(), wait)) return 0;
    Log(starting.c_str());
    // The time is read again because the wait may have crossed midnight, and the file is chosen by
    // day.
    ZRStatisticsFile::Write(m_Program.columns, zr::sys::Now());
    Log(ending.c_str());
  }
}
