// ZRWebAddressPlaces: the requests one client address has in the web host
// at once (being served, or waiting for their turn to be served again), as
// many as the web mail's listener lets one address hold ("Http Maximum
// Clients Per Address", 32 by default). Past that the host answers the
// address 503 at once, so no client fills the host's waiting sign-ins or
// keeps its threads.
//
// Admit gives a handle that holds the place until its last copy goes (it
// travels with the request, also into the queue of requests served
// again); null when the address holds kMost already. The object must
// outlive every handle.
//
// Thread-safety: any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ZRWebAddressPlaces {
 public:
  static constexpr int kMost = 32;

  std::shared_ptr<void> Admit(const std::string& address);
  // The places the address holds now.
  int Held(const std::string& address);

 private:
  void Leave(const std::string& address);

  std::mutex m_Lock;
  std::unordered_map<std::string, int> m_Held;
};
