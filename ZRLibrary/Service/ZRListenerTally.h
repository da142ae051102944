// ZRListenerTally: what became of the listening endpoints of the running
// service program. The accept loop says once per endpoint whether it
// listens or could not be opened (its port held by another program, an
// address not of this host, an unusable certificate); the service start
// waits until every endpoint it started has said one or the other, so a
// service none of whose listeners opened ends with a failure instead of
// running on with no door. A failed endpoint says why in one line ("Bind
// 127.0.0.1:25 - Address already in use"), so the service's own reason
// for not starting names it.
//
// One tally per process (Instance). Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class ZRListenerTally {
 public:
  struct Counts {
    int opened = 0;
    int failed = 0;
  };

  static ZRListenerTally& Instance();

  // Forgets what earlier endpoints said (before a service starts its own).
  void Reset();
  void Opened();
  // why: the endpoint's one line, kept (the first few) for Reasons.
  void Failed(const std::string& why = std::string());
  // The lines of the endpoints that failed since Reset, in order.
  std::vector<std::string> Reasons();
  // Waits until opened + failed reaches expected, at most boundMs; the
  // counts then.
  Counts Wait(int expected, int boundMs);

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  Counts m_Counts;
  std::vector<std::string> m_Reasons;
};
