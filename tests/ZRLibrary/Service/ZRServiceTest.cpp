// ZRService in one process: the control table, status reports, the no-SCM
// flag, the run loop, the event source's registry key and the INI helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <unistd.h>

#include "ZRIni.h"
#include "ZRRegistry.h"
#include "ZRService.h"
#include "ZRServiceTestSupport.h"

using namespace zr::sys;
using zr::test::EventIds;
using zr::test::LogLine;
using zr::test::LogText;

namespace {

// Counts how often the run loop calls its hooks. StopRun and RunEnd still hand over to the base
// class, so the real shutdown takes place and is only observed on the way.
class TestService : public ZRService {
 public:
  // Each test names its own service: status files outlive a test.
  explicit TestService(const char* name, int noScm = 0) : ZRService(name, name, "Test Service", noScm) {}
  std::atomic<int> stopRuns{0}, ticks{0}, runEnds{0};

 protected:
  void StopRun() override {
    ++stopRuns;
    ZRService::StopRun();
  }
  // The third tick stops the loop, so a test that sends no stop control still ends. Testing for
  // equality means further ticks would not call StopRun again.
  void TimeOutLoopBack() override {
    if (++ticks == 3) StopRun();
  }
  void RunEnd() override {
    ++runEnds;
    ZRService::RunEnd();
  }
};

// A missing status is recorded as a failure but does not abort the test: the caller goes on with a
// default status, so its own comparisons may fail as well.
ServiceStatus StatusOf(const char* name) {
  ServiceStatus s;
  EXPECT_TRUE(ReadServiceStatus(name, s));
  return s;
}

}  // namespace

// Sends each control to one running service and checks four effects: the events added, the log
// line, the reported state and the number of StopRun calls. The order of the rows matters: the two
// that leave the service in STOP_PENDING come last, because the rows before them expect it to be
// RUNNING still.
TEST(ZRService, ControlTable) {
  TestService svc("zrtcontrols");
  ASSERT_TRUE(svc.RegisterControlHandler());
  ASSERT_TRUE(svc.Report(kServiceRunning, 0, 0));
  struct Row {
    uint32_t control;
    uint32_t eventId;  // 0: none
    const char* line;
    uint32_t state;
  } rows[] = {
      {kServiceControlPause, 0x40020017, "SVC: Service Pause Not Implemented", kServiceRunning},
      {kServiceControlContinue, 0x40020018, "SVC: Service Continue Not Implemented", kServiceRunning},
      {kServiceControlInterrogate, 0, "SVC: Service Interrogate Not Implemented", kServiceRunning},
      {kServiceControlParamChange, 0, "SVC: Service Parameter Change Not Implemented", kServiceRunning},
      {0x99, 0, "SVC: Service OPCODE 0x99 Not Known", kServiceRunning},
      {kServiceControlShutdown, 0x40020011, "SVC: Service Stops due to System Shutdown", kServiceStopPending},
      {kServiceControlStop, 0x40020016, "SVC: Service Stops", kServiceStopPending},
  };
  int expectedStops = 0;
  for (const auto& r : rows) {
    // EventIds reads the whole event file, including what earlier rows and tests wrote. The count
    // taken here marks where the events of this control begin.
    size_t before = EventIds().size();
    svc.ControlEntry(r.control);
    std::vector<uint32_t> ids = EventIds();
    std::vector<uint32_t> added(ids.begin() + long(before), ids.end());
    std::vector<uint32_t> want;
    if (r.eventId) want.push_back(r.eventId);
    // The state is reported again (or STOP_PENDING), with its event.
    want.push_back(r.state == kServiceRunning ? 0x40020002 : 0x40020015);
    // The control's own event must come before the one for the state. Pause gives 0x40020017 then
    // 0x40020002, interrogate only 0x40020002, and shutdown 0x40020011 then 0x40020015.
    EXPECT_EQ(added, want) << r.line;
    EXPECT_NE(LogLine(LogText(), r.line), std::string::npos) << r.line;
    EXPECT_EQ(StatusOf("zrtcontrols").state, r.state) << r.line;
    if (r.state == kServiceStopPending) ++expectedStops;
    // A stop control that arrives when a stop is already pending still reaches StopRun, so the
    // count is 1 after the shutdown row and 2 after the stop row.
    EXPECT_EQ(svc.stopRuns, expectedStops) << r.line;
  }
}

// Follows the check point through a whole life. With the first pending report at a, the next is
// a+1 and the answer to the control a+2; RUNNING shows 0, yet STOP_PENDING goes on with a+3. A
// settled state therefore reports zero without resetting or advancing the counter behind it.
TEST(ZRService, ReportsCheckPointsAndAcceptedControls) {
  TestService svc("zrtreports");
  ASSERT_TRUE(svc.RegisterControlHandler());
  ASSERT_TRUE(svc.Report(kServiceStartPending, 0, 3000));
  ServiceStatus a = StatusOf("zrtreports");
  EXPECT_GT(a.checkPoint, 0u);
  // No control is announced as accepted while the start is pending; stop and shutdown appear only
  // with RUNNING.
  EXPECT_EQ(a.controlsAccepted, 0u);
  EXPECT_EQ(a.waitHint, 3000u);
  ASSERT_TRUE(svc.Report(kServiceStartPending, 0, 3000));
  EXPECT_EQ(StatusOf("zrtreports").checkPoint, a.checkPoint + 1);
  // A control answered during the start keeps its wait hint.
  svc.ControlEntry(kServiceControlInterrogate);
  EXPECT_EQ(StatusOf("zrtreports").waitHint, 3000u);
  EXPECT_EQ(StatusOf("zrtreports").checkPoint, a.checkPoint + 2);
  ASSERT_TRUE(svc.Report(kServiceRunning, 0, 0));
  ServiceStatus r = StatusOf("zrtreports");
  EXPECT_EQ(r.checkPoint, 0u);
  EXPECT_EQ(r.controlsAccepted, kServiceAcceptStop | kServiceAcceptShutdown);
  ASSERT_TRUE(svc.Report(kServiceStopPending, 0, 0));
  EXPECT_EQ(StatusOf("zrtreports").checkPoint, a.checkPoint + 3);
  // One call moves the service from STOP_PENDING to STOPPED and carries the error along as the
  // Win32 exit code.
  svc.ReportError(42);
  ServiceStatus s = StatusOf("zrtreports");
  EXPECT_EQ(s.state, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, 42u);
  EXPECT_EQ(s.checkPoint, 0u);
}

// With the flag set, Report still returns true, so callers need no special case, but neither a
// status nor an event is written. Controls are still handled, and their lines still go to the
// daily log.
TEST(ZRService, NoScmReportsAndLogsNothing) {
  TestService svc("zrtnoscm", 1);
  ASSERT_TRUE(svc.RegisterControlHandler());
  size_t before = EventIds().size();
  EXPECT_TRUE(svc.Report(kServiceRunning, 0, 0));
  svc.ControlEntry(kServiceControlPause);
  ZRService::AddToMessageLog(ZRService::kEventTypeError, 0, ZRService::kEventFailure, 1, "x");
  EXPECT_EQ(EventIds().size(), before);
  ServiceStatus s;
  EXPECT_FALSE(ReadServiceStatus("zrtnoscm", s));
  EXPECT_NE(LogLine(LogText(), "SVC: Service Pause Not Implemented"), std::string::npos);
}

// StartRun without arguments is the console form, and no control handler is registered here. With
// a 20 ms step the third tick ends the loop after roughly 60 ms, and RunEnd must run exactly once.
TEST(ZRService, ConsoleRunLoopsUntilStoppedWithoutReports) {
  TestService svc("zrtconsole");
  svc.SetIntervals(20, 1000, 120000);
  ASSERT_TRUE(svc.StartRun());
  EXPECT_EQ(svc.ticks, 3);
  EXPECT_EQ(svc.runEnds, 1);
  EXPECT_NE(LogLine(LogText(), "SVC: End Of Service"), std::string::npos);
  ServiceStatus s;
  EXPECT_FALSE(ReadServiceStatus("zrtconsole", s));
  EXPECT_EQ(svc.CurrentState(), kServiceStopped);  // never reported anything
}

TEST(ZRService, StopDuringStartIsNotLost) {
  TestService svc("zrtearlystop");
  svc.SetIntervals(200, 1000, 120000);  // a lost stop ends only at the third tick
  ASSERT_TRUE(svc.RegisterControlHandler());
  ASSERT_TRUE(svc.Report(kServiceStartPending, 0, 3000));
  svc.ControlEntry(kServiceControlStop);  // before the stop event exists
  char arg0[] = "zrtearlystop";
  char* argv[] = {arg0, nullptr};
  svc.StartRun(1, argv);
  // Zero ticks proves that the run remembered the early stop and left the loop before its first
  // 200 ms step was over. RunEnd is still due, so the cleanup is not skipped on this path.
  EXPECT_EQ(svc.ticks, 0);
  EXPECT_EQ(svc.runEnds, 1);
}

namespace {

// A service whose body is a test's: what it does in OverridableRun.
class BodyService : public TestService {
 public:
  // The body receives the service itself, so a lambda can call ReportStarted and StopRun, which
  // the using declarations below make public for it.
  BodyService(const char* name, std::function<void(BodyService&)> body)
      : TestService(name), body_(std::move(body)) {}
  using ZRService::ReportStarted;
  using TestService::StopRun;
  uint32_t stateInBody = 0;  // the reported state when the body ends

 protected:
  // The state is read after the body but before this method returns. A RUNNING report that the
  // base class makes after the return is therefore not seen here, which is how a silent body shows
  // START_PENDING and still ends with one RUNNING event.
  void OverridableRun() override {
    body_(*this);
    stateInBody = StatusOf(ServiceName()).state;
  }

 private:
  std::function<void(BodyService&)> body_;
};

}  // namespace

// Each case goes through MainEntry, which takes the service from start to STOPPED without the test
// registering a handler or reporting a state. The state inside the body, the number of RUNNING
// events and the final exit codes together show when the start counted as successful.
TEST(ZRService, RunningOnlyOnceTheStartHasSucceeded) {
  struct Case {
    const char* name;
    std::function<void(BodyService&)> body;
    uint32_t stateInBody;    // what the manager heard while the body ran
    long runningEvents;      // RUNNING reports of the whole run
    uint32_t win32ExitCode;
    uint32_t serviceExitCode;
  } cases[] = {
      // A body that says nothing: RUNNING once it has returned.
      {"zrtstartplain", [](BodyService&) {}, kServiceStartPending, 1, 0, 0},
      // A body that says so itself, then goes on: RUNNING once, from there.
      {"zrtstartown", [](BodyService& s) { s.ReportStarted(); s.ReportStarted(); }, kServiceRunning, 1, 0, 0},
      // A start that failed: never RUNNING, STOPPED with its code.
      {"zrtstartfails",
       [](BodyService& s) {
         // The code given to FailRun ends up as the service's own exit code, 3, while the Win32
         // code becomes the general one that points to it. The ReportStarted that follows must
         // have no effect.
         s.FailRun(3);
         s.ReportStarted();
         s.StopRun();
       },
       kServiceStartPending, 0, kErrorServiceSpecificError, 3},
      // A stop control during the start: STOP_PENDING is not overwritten.
      {"zrtstartstopped",
       [](BodyService& s) {
         s.ControlEntry(kServiceControlStop);
         s.ReportStarted();
       },
       kServiceStopPending, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BodyService svc(c.name, c.body);
    svc.SetIntervals(20, 1000, 120000);
    size_t before = EventIds().size();
    // The argument vector wants mutable pointers and a null at its end, hence the cast of the
    // case's constant name.
    char* argv[] = {const_cast<char*>(c.name), nullptr};
    svc.MainEntry(1, argv);
    std::vector<uint32_t> ids = EventIds();
    // Only events added by this case are counted, so RUNNING reports from earlier cases do not
    // matter.
    EXPECT_EQ(std::count(ids.begin() + long(before), ids.end(), ZRService::kEventRunning), c.runningEvents)
        << c.name;
    EXPECT_EQ(svc.stateInBody, c.stateInBody) << c.name;
    ServiceStatus s = StatusOf(c.name);
    EXPECT_EQ(s.state, kServiceStopped) << c.name;
    EXPECT_EQ(s.win32ExitCode, c.win32ExitCode) << c.name;
    EXPECT_EQ(s.serviceExitCode, c.serviceExitCode) << c.name;
  }
}

// The blocks keep one instance alive at a time, and the order counts: the first needs the install
// directory in the registry, the second needs it gone, and the checks after them need no instance
// at all.
TEST(ZRService, EventSourceKeyFromInstallDir) {
  const RegistryRoot hklm = RegistryRoot::LocalMachine;
  const char* sourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zrteventsrc";
  ASSERT_TRUE(RegSetString(hklm, "SOFTWARE\\Tessaron\\Quillmere", "InstallDir", "/opt/qm/"));
  {
    TestService svc("zrteventsrc");  // a new instance registers again
    ZRService::RegisterEventLog();
    RegistryValue v;
    ASSERT_TRUE(RegGetValue(hklm, sourceKey, "EventMessageFile", v));
    EXPECT_EQ(v.text, "/opt/qm/ZRLibEvent.dll");
    EXPECT_EQ(v.type, RegistryType::ExpandString);
    ASSERT_TRUE(RegGetValue(hklm, sourceKey, "CategoryMessageFile", v));
    EXPECT_EQ(v.text, "/opt/qm/ZRLibEvent.dll");
    uint32_t n = 0;
    EXPECT_TRUE(RegGetDword(hklm, sourceKey, "TypesSupported", n));
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(RegGetDword(hklm, sourceKey, "CategoryCount", n));
    EXPECT_EQ(n, 1u);
    // The stored directory ends in a slash and the returned one does not; the message file paths
    // above also have a single slash.
    EXPECT_STREQ(ZRService::InstallDirectory(), "/opt/qm");

    // Once per process: a second call does not touch the store.
    std::string path = RegistryPath();
    // With the registry file deleted, any write by the next two calls would bring it back, so its
    // absence afterwards shows that they left it alone. The deletion also removes the install
    // directory for the second block.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ZRService::RegisterEventLog();
    ZRService::AddToMessageLog(ZRService::kEventTypeInformation, 0, ZRService::kEventRunning, 0, "");
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
  }
  {
    TestService svc("zrteventsrc");  // without "InstallDir": the program's folder
    ZRService::RegisterEventLog();
    std::string exe = ExecutablePath();
    EXPECT_EQ(std::string(ZRService::InstallDirectory()), exe.substr(0, exe.rfind('/')));
  }
  // Without an instance the source is the suite's name.
  ZRService::AddToMessageLog(ZRService::kEventTypeError, 0, ZRService::kEventFailure, 5, "none");
  // The search text runs to the line break, so the code 5 and the text must close the line with
  // nothing after them.
  EXPECT_NE(zr::test::ReadFile(EventLogPath()).find("ERROR [0xC0020001] Quillmere: Error: 5: none\n"),
            std::string::npos);
  // An information event names no error.
  ZRService::AddToMessageLog(ZRService::kEventTypeInformation, 0, ZRService::kEventRunning, 0, "");
  EXPECT_NE(zr::test::ReadFile(EventLogPath()).find("INFORMATION [0x40020002] Quillmere: The service is running.\n"),
            std::string::npos)
      << zr::test::ReadFile(EventLogPath());
  EXPECT_NE(LogLine(LogText(), "Unable to Get Service Instance (Defaulting to Ova)"), std::string::npos);
}

// The cases depend on each other: stop and remove need the service to be absent, the first install
// creates it, the second collides with it, and pause finds it installed but not active.
TEST(ZRService, FailedOperationsKeepTheirErrorCode) {
  setenv("ZR_SERVICE_BACKEND", "local", 1);
  TestService svc("zrtfailures");
  struct Case {
    std::function<bool()> op;
    uint32_t error;
    uint32_t eventId;
  } cases[] = {
      {[&] { return svc.Stop(); }, kErrorServiceDoesNotExist, ZRService::kEventOpenServiceFailed},
      {[&] { return svc.Remove(); }, kErrorServiceDoesNotExist, ZRService::kEventOpenServiceFailed},
      {[&] { return svc.Install(false, false); }, 0, 0},
      {[&] { return svc.Install(false, false); }, kErrorServiceExists, ZRService::kEventCreateFailed},
      {[&] { return svc.Pause(); }, kErrorServiceNotActive, ZRService::kEventPauseFailed},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    bool ok = cases[i].op();
    EXPECT_EQ(ok, cases[i].error == 0) << i;
    if (ok) continue;
    // The operation also writes an event on its way out, and that must not replace the error code
    // the caller reads afterwards.
    EXPECT_EQ(LastError(), cases[i].error) << i;
    // The failure's event has to be the newest in the file, so nothing may be logged after it.
    EXPECT_EQ(EventIds().back(), cases[i].eventId) << i;
  }
  // Takes away the service installed by the third case, so that another run of this test finds it
  // absent again.
  EXPECT_TRUE(svc.Remove());
  unsetenv("ZR_SERVICE_BACKEND");
}

TEST(ZRService, ProfileValuesAreWrittenBack) {
  std::string file = zr::test::MakeTempDir("ini") + "/svc.ini";
  ASSERT_TRUE(IniPutString("S", "Low", "3", file));
  // The stored 3 is below the minimum of 10, so the result is 10 and not the default of 20, and
  // the file is corrected to match.
  EXPECT_EQ(ZRService::GetProfileValue(file.c_str(), "S", "Low", 20, 10), 10);
  EXPECT_EQ(IniGetInt("S", "Low", 0, file), 10);
  EXPECT_EQ(ZRService::GetProfileValue(file.c_str(), "S", "Missing", 7), 7);
  // The fallback of 0 differs from the expected 7, so a key that was not written would show up
  // here.
  EXPECT_EQ(IniGetInt("S", "Missing", 0, file), 7);
  ZRString text;
  // The returned text is compared while the caller's string is still alive, and the default is
  // also stored under the missing key.
  EXPECT_STREQ(ZRService::GetProfileValue(file.c_str(), "S", "Name", "dflt", text), "dflt");
  std::string stored;
  ASSERT_TRUE(IniGet("S", "Name", stored, file));
  EXPECT_EQ(stored, "dflt");
}

// Error 0 gives an empty text instead of a message about success. Other codes get their message
// with the code in hexadecimal behind it, here 1060 as 0x424.
TEST(ZRService, LastErrorText) {
  ZRString text;
  SetLastError(0);
  EXPECT_STREQ(ZRService::GetLastErrorText(text), "");
  SetLastError(kErrorServiceDoesNotExist);
  EXPECT_STREQ(ZRService::GetLastErrorText(text),
               "The specified service does not exist as an installed service. (0x424)");
}
