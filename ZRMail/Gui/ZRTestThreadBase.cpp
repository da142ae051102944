// The lock-step engine of the load-test threads (see ZRTestThreadBase.h).
#include "ZRTestThreadBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZRGlobalSmtp.h"
#include "ZRSocketConnect.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRThreadManager.h"

namespace {

// Drives a set of client connections through a protocol dialogue one step at a time and counts how
// they fare. Start launches the thread, OverridableExecution takes the time and calls the
// subclass's RunDialogue, and that calls the step methods, which walk m_Clients. An empty slot
// marks a client that is out, so later steps pass it by. Replies go through ReadResponse to the
// subclass's JudgeLine, and a result below 1 leads to Fail. OpenClients must run first and
// CloseClients last, since only the latter counts successes in a dialogue.
std::string Cut(const char* text, size_t most) {
  std::string value = text ? text : "";
  if (value.size() > most) value.resize(most);
  return value;
}

}  // namespace

ZRTestThreadBase::ZRTestThreadBase(ZRThreadManager* manager, int defaultPort)
    : ZRThread(manager, false), m_iPort(defaultPort) {}

// Defined here because unique_ptr needs the complete ZRSocketConnect to delete it.
ZRTestThreadBase::~ZRTestThreadBase() { DeleteClients(); }

void ZRTestThreadBase::SetServer(const char* host, int delay, int retryDelay) {
  m_Host = Cut(host, kTextSize - 1);
  m_iDelay = std::max(0, delay);
  m_iRetryDelay = std::max(0, retryDelay);
}

void ZRTestThreadBase::SetUserName(const char* name) { m_UserName = Cut(name, kTextSize - 1); }
void ZRTestThreadBase::SetPassword(const char* password) { m_Password = Cut(password, kTextSize - 1); }
void ZRTestThreadBase::SetDestination(const char* address) { m_Destination = Cut(address, kTextSize - 1); }
// The clamp keeps slot indexes inside the fixed m_Clients array.
void ZRTestThreadBase::SetClientCount(int count) { m_iClientCount = std::clamp(count, 0, kMaxClients); }

bool ZRTestThreadBase::Start(ZRThreadManager& manager) {
  // Set before the thread exists, so an owner that polls at once does not take it for finished.
  m_bRunning = true;
  SetManager(&manager);
  if (manager.CreateUsingManager(this)) return true;
  m_iFailure = m_iClientCount;
  SetLastError("Thread Start Fails\r\n");
  m_bRunning = false;
  return false;
}

int ZRTestThreadBase::GetProgress() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_iProgress;
}

void ZRTestThreadBase::GetLastError(char* buffer, int size) {
  if (!buffer || size < 1) return;
  // Zeroing first leaves the copy terminated, as at most size - 1 bytes follow: a size of 10 takes
  // 9 characters of the error.
  memset(buffer, 0, size_t(size));
  std::lock_guard<std::mutex> guard(m_Lock);
  memcpy(buffer, m_LastError.data(), std::min(m_LastError.size(), size_t(size - 1)));
  m_LastError.clear();
}

void ZRTestThreadBase::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_LastError = text.substr(0, kErrorSize - 1);
}

void ZRTestThreadBase::SetResults(int success, int failure, int elapsed, int progress) {
  m_iSuccess = success;
  m_iFailure = failure;
  m_iElapsed = elapsed;
  // The lock covers only the progress, which the owner polls during a run; the counters are read
  // after it.
  std::lock_guard<std::mutex> guard(m_Lock);
  m_iProgress = progress;
}

void ZRTestThreadBase::AddProgress() {
  std::lock_guard<std::mutex> guard(m_Lock);
  ++m_iProgress;
}

uint32_t ZRTestThreadBase::OverridableExecution() {
  m_bRunning = true;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_iProgress = 0;
  }
  m_iPausedMs = 0;
  int64_t start = zr::sys::MonotonicMs();
  RunDialogue();
  DeleteClients();
  // A run of 900 ms with 30 pauses of 20 ms gives 300.
  int64_t elapsed = zr::sys::MonotonicMs() - start - m_iPausedMs;
  m_iElapsed = int(std::clamp<int64_t>(elapsed, 0, INT32_MAX));
  // Cleared last: once the owner sees false it reads the plain counters and may delete this
  // object.
  m_bRunning = false;
  return 0;
}

void ZRTestThreadBase::Pause() {
  if (m_iDelay <= 0) return;
  StopSleep(m_iDelay);
  // Adds the full delay even if the sleep ends early, so without its clamp the elapsed time could
  // fall below 0.
  m_iPausedMs += m_iDelay;
}

void ZRTestThreadBase::Fail(int slot) {
  ++m_iFailure;
  if (m_Clients[size_t(slot)]) m_Clients[size_t(slot)]->CloseSocketConnect();
  m_Clients[size_t(slot)].reset();
}

void ZRTestThreadBase::OpenClients() {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  for (int slot = 0; slot < m_iClientCount && !StopWanted(); ++slot) {
    AddProgress();
    auto client = std::make_unique<ZRSocketConnect>();
    if (client->Connect(m_iPort, m_Host.c_str(), m_bSSL, smtp.m_SmtpTimeOutTestRecv, smtp.m_SmtpTimeOutTestSend,
                        ZRSocket::kRestrictNone, CredentialsFollow())) {
      m_Clients[size_t(slot)] = std::move(client);
    } else {
      // Counted here rather than through Fail, since the slot was never filled and there is
      // nothing to close.
      ++m_iFailure;
      SetLastError("Connect Fails\r\n");
    }
    AddProgress();
    if (m_Clients[size_t(slot)] && ReadResponse(*m_Clients[size_t(slot)], "[ANNOUNCE]") < 1) Fail(slot);
  }
}

void ZRTestThreadBase::UpgradeClients(const char* tag, const std::string& command) {
  for (int slot = 0; slot < m_iClientCount && !StopWanted(); ++slot) {
    AddProgress();
    ZRSocketConnect* client = m_Clients[size_t(slot)].get();
    // A client already on TLS needs no upgrade; its progress step has still been counted.
    if (!client || client->GetSSL()) continue;
    // A refused upgrade drops the client, so no login step writes to it in clear.
    if (WriteResponse(*client, tag, command, true) < 1) {
      Fail(slot);
    } else if (!client->SwitchToTLS(CredentialsFollow())) {
      SetLastError(std::string(tag) + " - TLS Handshake Fails\r\n");
      Fail(slot);
    }
    Pause();
  }
}

void ZRTestThreadBase::RunStep(const char* tag, const std::string& command, bool readReply) {
  for (int slot = 0; slot < m_iClientCount && !StopWanted(); ++slot) {
    // Counted before the check for an empty slot, so failed clients do not hold the total back: 10
    // IMAP4 clients without the upgrade reach 60 either way.
    AddProgress();
    ZRSocketConnect* client = m_Clients[size_t(slot)].get();
    if (!client) continue;
    if (WriteResponse(*client, tag, command, readReply) < 1) Fail(slot);
    Pause();
  }
}

void ZRTestThreadBase::ReadStep(const char* tag) {
  for (int slot = 0; slot < m_iClientCount && !StopWanted(); ++slot) {
    AddProgress();
    ZRSocketConnect* client = m_Clients[size_t(slot)].get();
    if (!client) continue;
    if (ReadResponse(*client, tag) < 1) Fail(slot);
    Pause();
  }
}

void ZRTestThreadBase::CloseClients() {
  for (int slot = 0; slot < m_iClientCount && !StopWanted(); ++slot) {
    AddProgress();
    ZRSocketConnect* client = m_Clients[size_t(slot)].get();
    if (!client) continue;
    client->CloseSocketConnect();
    Pause();
    // A stop request ends the loop early, so clients still open then count neither as success nor
    // as failure.
    ++m_iSuccess;
  }
}

void ZRTestThreadBase::DeleteClients() {
  for (auto& client : m_Clients) client.reset();
}

int ZRTestThreadBase::WriteResponse(ZRSocketConnect& client, const char* tag, const std::string& command,
                                    bool readReply) {
  int written = client.WriteLine((command + "\r\n").c_str());
  if (written <= 0) {
    char text[kErrorSize];
    snprintf(text, sizeof text, "%s - Write: %d - WSAError: %d\r\n", tag, written, zr::sys::LastSocketError());
    SetLastError(text);
    return written;
  }
  return readReply ? ReadResponse(client, tag) : written;
}

int ZRTestThreadBase::ReadLine(ZRSocketConnect& client, const char* tag, std::string& line) {
  char buffer[kLineSize];
  int result = client.ReadLine(buffer, sizeof buffer);
  // Only 0 is tried again; a negative result is final.
  if (result == 0) {
    StopSleep(m_iRetryDelay);
    result = client.ReadLine(buffer, sizeof buffer);
  }
  if (result <= 0) {
    char text[kErrorSize];
    snprintf(text, sizeof text, "%s - Read: %d - WSAError: %d\n", tag, result, zr::sys::LastSocketError());
    SetLastError(text);
    line.clear();
    return result;
  }
  line.assign(buffer, size_t(result));
  // The rest of an over-long line is read and dropped: it is no reply of its own.
  ZRStreamInSocket* input = client.GetInputStream();
  // At most 1024 further pieces are dropped, so an endless line cannot hold the thread here.
  for (int piece = 0; input && !input->LastLineComplete() && piece < 1024; ++piece) {
    if (client.ReadLine(buffer, sizeof buffer) <= 0) break;
  }
  return result;
}

int ZRTestThreadBase::ReadResponse(ZRSocketConnect& client, const char* tag) {
  std::string line;
  int result = ReadLine(client, tag, line);
  if (result <= 0) return result;
  // A refusal becomes -1, while an accepted line keeps its length.
  return JudgeLine(tag, line) < 1 ? -1 : result;
}
