// The data server of this build serving the test's installation while a
// guard lives: registered (which loads every table), "Use Active Template"
// on, so the desktop programs' tables live in it, and no table holds a
// change an earlier test made in its server. At the end the client
// lets go, the server is told to stop (then killed if it stays), the
// switch is off again and the activation record removed, so no later test
// of the process finds it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "ZRAbstractHandler.h"
#include "ZRCOMClient.h"
#include "ZRDataActivation.h"
#include "ZRDataClient.h"
#include "ZREvent.h"
#include "ZRLocalSocket.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace zr::test {

class DataServerOn {
 public:
  DataServerOn() {
    m_bRegistered = Run({std::string(ZR_BUILD_DIR) + "/bin/OvaData", "-RegServer"}) == 0;
    EXPECT_TRUE(m_bRegistered) << "OvaData -RegServer";
    // The process meets this server as a program that starts does: what an
    // earlier test changed in its server went with it.
    for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row)
      if (ZRAbstractHandler* table = ZRTableRegistry::Built(row)) table->ForgetServerChanges();
    ZRCOMClient::SetEnabled(true);
  }
  ~DataServerOn() {
    ZRDataClient::Instance().CloseIdle();
    pid_t pid = ServerPid();
    if (pid) {
      ZREvent stopper;
      stopper.OpenCreate("ZROva - OvaData Program Stopper", false, false);
      stopper.Set("zr::test::DataServerOn", __LINE__);
      if (!WaitGone(pid, 5000)) kill(pid, SIGKILL);
      WaitGone(pid, 5000);
    }
    ZRCOMClient::SetEnabled(false);
    ZRDataActivation::Remove();
  }
  DataServerOn(const DataServerOn&) = delete;
  DataServerOn& operator=(const DataServerOn&) = delete;
  bool Registered() const { return m_bRegistered; }
  // The pid of the server that answers on the socket (0 when none does).
  static pid_t Pid() { return ServerPid(); }
  // The server killed (SIGKILL), and gone (waited for up to five seconds).
  static void Kill(pid_t pid) {
    EXPECT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(WaitGone(pid, 5000)) << "the data server outlived SIGKILL";
  }
  // The server told to stop, as at the end of its idle time, and gone.
  static void Stop(pid_t pid) {
    ZREvent stopper;
    stopper.OpenCreate("ZROva - OvaData Program Stopper", false, false);
    stopper.Set("zr::test::DataServerOn", __LINE__);
    EXPECT_TRUE(WaitGone(pid, 5000)) << "the data server did not stop";
  }

 private:
  static pid_t ServerPid() {
    int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
    if (fd < 0) return 0;
    zr::sys::PeerIdentity peer;
    pid_t pid = zr::sys::LocalPeer(fd, &peer) ? peer.pid : 0;
    zr::sys::CloseFd(fd);
    return pid;
  }
  static bool WaitGone(pid_t pid, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid > 0 && zr::sys::ProcessStartTime(pid) != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool m_bRegistered = false;
};

}  // namespace zr::test
