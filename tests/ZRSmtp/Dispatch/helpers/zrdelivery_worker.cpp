// Runs dispatcher and mover passes in this test installation (ZR_HOME),
// each on its own thread as in the program (the mover's takings from Mails
// overlap the dispatcher's passes), until Received holds no recipients
// file and Mails no message, or for ever with "loop" (the crash test kills
// it at random moments). Exit 0 when the spool drained.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZRDirList.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRSmtpDispatcher.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpMover.h"

namespace {

bool Any(const std::string& folder, const char* pattern, bool recursive) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  for (const auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (e.attributes & zr::sys::kAttributeDirectory) {
      if (recursive && Any(folder + "/" + e.name, pattern, false)) return true;
    } else if (e.name[0] != '.' && zr::sys::MatchFileName(pattern, e.name.c_str())) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool loop = argc > 1 && std::string(argv[1]) == "loop";
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
  zrsmtp::LoadFiles("ZRPop3Server", false, "ZRSmtpServer", true);
  ZRSmtpDispatcher dispatcher(-1, "ZRSmtpServer", nullptr, false);
  ZRSmtpMover mover(-1, "ZRSmtpServer", nullptr, false);
  auto drained = [smtp] {
    return !Any(smtp->m_ReceivedDirectory, "*.rcpt", false) && !Any(smtp->m_MailsDirectory, "*.in*", true);
  };
  std::atomic<bool> done{false};
  std::thread moving([&] {
    while (!done.load()) {
      mover.ExecutionLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Until drained (at most two minutes), or for ever.
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool empty = false;
  while (loop || std::chrono::steady_clock::now() < end) {
    dispatcher.ExecutionLoop();
    if (!loop && (empty = drained())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done.store(true);
  moving.join();
  return empty ? 0 : 1;
}
