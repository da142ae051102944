// The data server's stopper thread (see ZRThreadOvaDataStopper.h).
#include "ZRThreadOvaDataStopper.h"

#include <chrono>

#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"

ZRThreadOvaDataStopper::ZRThreadOvaDataStopper(const char* name, int32_t flag)
    : ZRThread(nullptr, false), m_Name(name ? name : ""), m_iFlag(flag) {}

ZRThreadOvaDataStopper::~ZRThreadOvaDataStopper() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadOvaDataStopper::~ZRThreadOvaDataStopper",
                "STP: Terminating OvaData Thread...");
}

uint32_t ZRThreadOvaDataStopper::OverridableExecution() {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadOvaDataStopper::OverridableExecution", "%s", m_Name.c_str());
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadOvaDataStopper::OverridableExecution", "STP: Stopper Thread Sleeping...");
  m_Waiting.set_value();
  if (!ZRGlobalPop3::GetInstance()->m_EventOvaDataStopper.Lock("ZRThreadOvaDataStopper::OverridableExecution",
                                                               __LINE__, -1, true)) {
    // Without the event there is no close request to wait for.
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadOvaDataStopper::OverridableExecution",
                  "STP: Stopper Event Cannot Be Waited For");
    return 0;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadOvaDataStopper::OverridableExecution",
                "STP: Stopper Thread Waking for Exit...");
  ZRLibFatalExit(0);
  return 0;
}

bool ZRThreadOvaDataStopper::WaitUntilWaiting(int32_t milliseconds) {
  return m_WaitingSeen.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
}

void ZRThreadOvaDataStopper::OverridableTimeOut() {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadOvaDataStopper::OverridableTimeOut", "%s", m_Name.c_str());
}
