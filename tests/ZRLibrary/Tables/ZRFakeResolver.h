// A resolver for the table tests: answers from maps, counts and records the
// questions, and can take its time over a name.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZRTableResolver.h"
#include "ZRTestSupport.h"

namespace zr::test {

class FakeResolver : public ZRTableResolver {
 public:
  // name -> dotted address; a missing name does not resolve.
  std::map<std::string, std::string> hosts;
  // domain -> exchanger list.
  std::map<std::string, std::string> exchangers;
  // name -> milliseconds the answer takes.
  std::map<std::string, int> delays;
  // The names whose answers pass the gate (held until so many are asked at
  // once).
  std::set<std::string> gated;
  Gate gate;

  bool HostByName(const char* host, uint32_t* address) override {
    uint32_t value = Answer(host);
    if (value == 0) return false;
    *address = value;
    return true;
  }
  std::string SmtpServers(const char* domain, const char*, const char*, const char*) override {
    Record(domain);
    auto it = exchangers.find(domain);
    return it == exchangers.end() ? "" : it->second;
  }
  uint32_t IPNumber(const char* name) override { return Answer(name); }

  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Asked;
  }
  size_t AskedCount() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Asked.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Asked.clear();
  }

 private:
  void Record(const char* name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Asked.push_back(name ? name : "");
  }
  uint32_t Answer(const char* name) {
    Record(name);
    std::string key = name ? name : "";
    auto delay = delays.find(key);
    if (delay != delays.end()) std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
    if (gated.count(key)) gate.Pass();
    auto it = hosts.find(key);
    return it == hosts.end() ? 0 : inet_addr(it->second.c_str());
  }
  std::mutex m_Lock;
  std::vector<std::string> m_Asked;
};

// Sets the resolver for a scope.
class ScopedResolver {
 public:
  explicit ScopedResolver(ZRTableResolver* resolver) { ZRSetTableResolver(resolver); }
  ~ScopedResolver() { ZRSetTableResolver(nullptr); }
};

}  // namespace zr::test
