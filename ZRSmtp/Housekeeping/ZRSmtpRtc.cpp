/*
 * Runs the configured connect and disconnect commands, guarded by one atomic mark and one count of
 * users that the functions below share.
 */
#include "ZRSmtpRtc.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRRunProcess.h"

namespace zrsmtp {

namespace {

std::atomic<bool> g_up{false};
std::atomic<int> g_users{0};

// A negative wait becomes 0 and a large one is capped: 3000000 seconds would be 3000000000 ms, so
// 2147483647 is passed.
void Run(const std::string& command) {
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  int64_t waitMs = int64_t(smtp.m_RtcWaitCommand) * 1000;
  if (waitMs < 0) waitMs = 0;
  ZRRunProcess process;
  process.RunSimple(command.c_str(), int32_t(waitMs > INT32_MAX ? INT32_MAX : waitMs), "", true, true, false);
}

}  // namespace

bool RtcUp() { return g_up.load(); }

void ConnectRtc() {
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (smtp.m_UnderRtcControl == 0 || g_up.load()) return;
  Run(smtp.m_RtcConnectCommand);
  g_up.store(true);
}

void DisconnectRtc() {
  if (!g_up.load() || g_users.load() > 0) return;
  Run(ZRGlobalSmtp::GetInstance()->m_RtcDisConnectCommand);
  g_up.store(false);
}

RtcUse::RtcUse() { g_users.fetch_add(1); }
RtcUse::~RtcUse() { g_users.fetch_sub(1); }

}  // namespace zrsmtp
