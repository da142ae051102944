// The placeholder session (see ZRThreadPlaceholder.h).
#include "ZRThreadPlaceholder.h"

#include <atomic>

#include "ZRLibTrace.h"

namespace {

constexpr int kProtocols = 5;
std::atomic<int> s_counts[kProtocols];

std::atomic<int>& Count(ZRAccessProtocol protocol) { return s_counts[int(protocol) % kProtocols]; }

}  // namespace

ZRThreadPlaceholder::ZRThreadPlaceholder(ZRThreadManager* manager, ZRAccessProtocol protocol)
    : ZRThreadProtocol(manager, true), m_Protocol(protocol) {
  Count(m_Protocol)++;
  IncrementClientCount();
}

ZRThreadPlaceholder::~ZRThreadPlaceholder() {
  CloseSocketAccept();
  DecrementClientCount();
  Count(m_Protocol)--;
}

int ZRThreadPlaceholder::ClientCount(ZRAccessProtocol protocol) { return Count(protocol).load(); }

uint32_t ZRThreadPlaceholder::OverridableExecution() {
  const char* name = ZRAccessProtocolOf(m_Protocol).name;
  WriteLogDll(__FILE__, __LINE__, "ZRThreadPlaceholder", "%s: No %s Session Yet, Closing The Connection From %s",
              name, name, GetPeerText());
  CloseSocketAccept();
  return 0;
}
