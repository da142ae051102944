// The background threads of the mail-access service (see
// ZRPop3Background.h).
#include "ZRPop3Background.h"

#include "ServicePop3.h"
#include "ZRThreadCleanerPop3.h"
#include "ZRThreadNewsFeed.h"
#include "ZRThreadPop3Saver.h"
#include "ZRThreadStatPop3.h"

namespace {

constexpr const char* kOwner = "ZRPop3Server";

}  // namespace

void StartPop3BackgroundThreads(ServicePop3& service) {
  service.StartThread(ZRPop3Group::NewsFeed, new ZRThreadNewsFeed(-1, kOwner, nullptr, true), "ZRThreadNewsFeed");
  service.StartThread(ZRPop3Group::Statistics, new ZRThreadStatPop3(-1, kOwner, nullptr, true), "ZRThreadStatPop3");
  service.StartThread(ZRPop3Group::Cleaner, new ZRThreadCleanerPop3(-1, kOwner, nullptr, true),
                      "ZRThreadCleanerPop3");
  auto* saver = new ZRThreadPop3Saver(-1, kOwner, nullptr, true);
  saver->SetService(&service);
  service.StartThread(ZRPop3Group::Saver, saver, "ZRThreadPop3Saver");
}

// The stop-threads and wake-up events, set by the service, end every one
// of them at the end of its pass; nothing else is needed.
void StopPop3BackgroundThreads() {}
