// ZRTestThreadBase: one load-test thread of the desktop programs. It opens
// a number of client connections to one of the suite's servers (POP3,
// IMAP4 or SMTP: the three subclasses) and drives all of them through the
// protocol's short dialogue in lock-step: one step for every client before
// the next step. It counts the clients that got through (success) and
// those that failed (each once, at the step where it failed), measures its
// running time and reports its progress and last error to the owner that
// polls it (the load-test run, ZRLoadTestRun).
//
// Steps, for every client slot in order: progress + 1; a slot whose client
// failed is skipped; the command goes out with CR LF and, where the step
// says so, one reply is read and judged by the protocol (ReadResponse);
// a failure counts, closes and forgets the client; then the thread pauses
// for the delay. A read that brings nothing is tried once more after the
// retry delay. The elapsed time is the monotonic milliseconds of the
// dialogue minus every pause, never below 0.
//
// TLS: with the SSL flag the connection is TLS from the start; with the
// TLS flag a plain connection is upgraded after the greeting (STLS,
// STARTTLS). Load tests that log in send credentials: their TLS verifies
// the server's certificate and name unless the host is listed in "TLS
// Self-Signed Hosts" (SMTP settings); a failed handshake fails the client,
// so no password ever goes out in clear after a refused upgrade.
//
// Ownership and threads: the owner constructs, configures (setters), starts
// (Start, through a thread manager) and, after IsRunning turned false,
// reads the counters and deletes the object. The thread alone touches its
// connections; the last error and the progress are shared with the owner
// under an in-process mutex; the running flag is atomic. A stop request
// (ZRThread::Terminate) ends the dialogue between two clients.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZRGuiSettingsKeys.h"
#include "ZRThread.h"

class ZRSocketConnect;
class ZRThreadManager;

class ZRTestThreadBase : public ZRThread {
 public:
  static constexpr int kMaxClients = kZRLoadTestMost;
  static constexpr int kTextSize = 288;        // host, user, password, destination: 287 characters
  static constexpr int kErrorSize = 512;       // the last error: 511 characters
  static constexpr int kLineSize = 512;        // a reply line as judged
  static constexpr int kMaxUntagged = 100000;  // untagged IMAP lines read for one reply

  ZRTestThreadBase(ZRThreadManager* manager, int defaultPort);
  ~ZRTestThreadBase() override;

  void SetServer(const char* host, int delay, int retryDelay);
  void SetUserName(const char* name);
  void SetPassword(const char* password);
  void SetDestination(const char* address);
  void SetClientCount(int count);
  void SetPort(int port) { m_iPort = port; }
  void SetSSL(bool on) { m_bSSL = on; }
  void SetTLS(bool on) { m_bTLS = on; }
  void SetSimulate(bool on) { m_bSimulate = on; }

  // Starts the thread through the manager; it counts as running from here
  // until its dialogue has returned. A thread that cannot be started ends
  // at once with every client counted as failed.
  virtual bool Start(ZRThreadManager& manager);

  bool IsRunning() const { return m_bRunning.load(); }
  int GetProgress();
  // Copies the last error (at most size-1 characters) and clears it.
  void GetLastError(char* buffer, int size);
  // Read after the thread has ended.
  int GetSuccessCount() const { return m_iSuccess; }
  int GetFailureCount() const { return m_iFailure; }
  int GetElapsed() const { return m_iElapsed; }

  uint32_t OverridableExecution() override;

 protected:
  // The protocol's dialogue, built from the steps below.
  virtual void RunDialogue() = 0;
  // Judges one reply line (with its line end); 1 or more accepted, -1 refused.
  virtual int JudgeLine(const char* tag, const std::string& line) = 0;
  // Reads the reply to a step and judges it; the result is the line's
  // length when accepted, -1 when refused, 0 or below when nothing came.
  virtual int ReadResponse(ZRSocketConnect& client, const char* tag);
  // Whether the login credentials travel over the connections.
  virtual bool CredentialsFollow() const { return false; }

  // Step 1: connect every client and read its greeting (no pause).
  void OpenClients();
  // Step 2: the upgrade of every plain client, with its reply read.
  void UpgradeClients(const char* tag, const std::string& command);
  // One command (with CR LF added) to every live client, the reply read
  // when asked.
  void RunStep(const char* tag, const std::string& command, bool readReply);
  // One reply read from every live client.
  void ReadStep(const char* tag);
  // The pause between clients, taken off the elapsed time.
  void Pause();
  // Closes every live client, each a success.
  void CloseClients();
  // Deletes every client still held.
  void DeleteClients();

  // Writes command + CR LF; the reply's result when asked, else the write's.
  int WriteResponse(ZRSocketConnect& client, const char* tag, const std::string& command, bool readReply);
  // One whole reply line into line (its first kLineSize-1 characters): the
  // first read's result, after one retry when it brought nothing.
  int ReadLine(ZRSocketConnect& client, const char* tag, std::string& line);
  void SetLastError(const std::string& text);
  // For a subclass that measures nothing itself (a stand-in thread).
  void SetResults(int success, int failure, int elapsed, int progress);
  void Fail(int slot);
  bool StopWanted() { return IsStopRequested(); }

  std::string m_Host;
  std::string m_UserName;
  std::string m_Password;
  std::string m_Destination;
  int m_iClientCount = 0;
  int m_iPort;
  bool m_bSSL = false;
  bool m_bTLS = false;
  bool m_bSimulate = false;
  int m_iDelay = 20;
  int m_iRetryDelay = 10;

 private:
  void AddProgress();

  std::atomic<bool> m_bRunning{false};
  std::array<std::unique_ptr<ZRSocketConnect>, kMaxClients> m_Clients;
  int m_iSuccess = 0;
  int m_iFailure = 0;
  int m_iElapsed = 0;
  int64_t m_iPausedMs = 0;
  std::mutex m_Lock;  // guards the last error and the progress
  std::string m_LastError;
  int m_iProgress = 0;
};
