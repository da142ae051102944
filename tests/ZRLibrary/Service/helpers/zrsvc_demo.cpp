// A small service program on ZRService, for the end-to-end tests:
//   zrsvc_demo                  run as the service (foreground)
//   zrsvc_demo debug            run the body in the console form
//   zrsvc_demo install|installauto|remove|start|stop|pause|continue|query
// The command words print "OK" or "FAILED: <error>" and exit 0 or 1.
// $ZRSVC_DEMO_STEP_MS shortens the run loop's step, $ZRSVC_DEMO_POLL_MS the
// command-line operations' poll interval; with $ZRSVC_DEMO_FAIL set the
// start fails (FailRun with that code).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRService.h"
#include "ZRLibTrace.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

class DemoService : public ZRService {
 public:
  DemoService() : ZRService("ZRSvcDemo", "ZRSvcDemo", "ZRSvcDemo Service", 0) {}

 protected:
  void OverridableRun() override {
    if (int code = EnvInt("ZRSVC_DEMO_FAIL", 0)) {
      WriteLogDll(__FILE__, __LINE__, "DemoService::OverridableRun", "DEMO: Cannot Start");
      FailRun(code);
      StopRun();
      return;
    }
    WriteLogDll(__FILE__, __LINE__, "DemoService::OverridableRun", "DEMO: Running");
  }
  void TimeOutLoopBack() override { WriteLogDll(__FILE__, __LINE__, "DemoService::TimeOutLoopBack", "DEMO: Tick"); }
};

int Result(bool ok) {
  if (ok) {
    printf("OK\n");
    return 0;
  }
  ZRString text;
  printf("FAILED: %s\n", ZRService::GetLastErrorText(text));
  return 1;
}

int Query(ZRService& service) {
  auto manager = zr::sys::ServiceManager::Open(false);
  zr::sys::ServiceStatus s;
  if (!manager || !manager->Query(service.Name(), s)) return Result(false);
  printf("%s pid=%d\n", zr::sys::ServiceStateName(s.state), int(s.pid));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DemoService service;
  service.SetIntervals(EnvInt("ZRSVC_DEMO_STEP_MS", 10000), EnvInt("ZRSVC_DEMO_POLL_MS", 1000),
                       EnvInt("ZRSVC_DEMO_BOUND_MS", 120000));
  if (argc < 2) return service.Launch();
  const char* word = argv[1];
  if (strcmp(word, "debug") == 0) return service.StartRun() ? 0 : 1;
  if (strcmp(word, "install") == 0) return Result(service.Install(false, false));
  if (strcmp(word, "installauto") == 0) return Result(service.Install(false, true));
  if (strcmp(word, "remove") == 0) return Result(service.Remove());
  if (strcmp(word, "start") == 0) return Result(service.Start());
  if (strcmp(word, "stop") == 0) return Result(service.Stop());
  if (strcmp(word, "pause") == 0) return Result(service.Pause());
  if (strcmp(word, "continue") == 0) return Result(service.Continue());
  if (strcmp(word, "query") == 0) return Query(service);
  fprintf(stderr, "usage: %s [debug|install|installauto|remove|start|stop|pause|continue|query]\n",
          argv[0]);
  return 2;
}
