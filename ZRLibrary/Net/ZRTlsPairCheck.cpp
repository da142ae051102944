// A service's certificate and key pairs at start (see ZRTlsPairCheck.h).
#include "ZRTlsPairCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "ZREventSource.h"
#include "ZRFileSys.h"
#include "ZRGlobalData.h"
#include "ZRLibOutput.h"
#include "ZRSSLContext.h"
#include "ZRSys.h"

namespace {

constexpr uint16_t kWarningType = 0x0002;
constexpr uint16_t kInformationType = 0x0004;
constexpr uint32_t kEventTlsPairUnusable = 0x80020019;
constexpr uint32_t kEventTlsPairUsable = 0x4002001A;
constexpr int64_t kLookAgainMs = 1000;

// The last look at each protocol's pair.
struct Look {
  ZRTlsPairState state = ZRTlsPairState::kAbsent;
  int64_t atMs = 0;
};

struct Looks {
  std::mutex lock;
  std::map<std::string, Look> byProtocol;
};

Looks& TheLooks() {
  static Looks* looks = new Looks;  // never freed: sessions ask until the end
  return *looks;
}

ZRTlsPairState StateOf(const ZRTlsPair& pair, std::string* problem) {
  bool absent = false;
  *problem = ZRTlsPairProblem(pair, &absent);
  if (problem->empty()) return ZRTlsPairState::kUsable;
  return absent ? ZRTlsPairState::kAbsent : ZRTlsPairState::kUnusable;
}

// The line that says a pair cannot be used, and what that withholds.
std::string UnusableLine(const ZRTlsPair& pair, const std::string& problem, bool withholds) {
  std::string line = std::string("TLS: ") + pair.protocol + " without TLS: " + problem;
  if (withholds && pair.withheld) line += std::string("; ") + pair.withheld + " not offered outside the loopback";
  return line;
}

void SayState(const ZRTlsPair& pair, ZRTlsPairState state, const std::string& problem, bool withholds) {
  std::string line;
  if (state == ZRTlsPairState::kUsable) {
    line = std::string("TLS: ") + pair.protocol + " with TLS again: certificate '" + pair.certificateFile +
           "' and key '" + pair.keyFile + "' can be used";
    ZRLibWriteLog(__FILE__, __LINE__, "ZRTlsPairNow", "%s", line.c_str());
    ZREventSource::Report(kInformationType, 0, kEventTlsPairUsable, 0, line.c_str());
    return;
  }
  line = UnusableLine(pair, problem, withholds);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRTlsPairNow", "%s", line.c_str());
  if (state != ZRTlsPairState::kAbsent || withholds)
    ZREventSource::Report(kWarningType, 0, kEventTlsPairUnusable, 0, line.c_str());
}

void Remember(const char* protocol, ZRTlsPairState state) {
  Looks& looks = TheLooks();
  std::lock_guard<std::mutex> guard(looks.lock);
  looks.byProtocol[protocol] = Look{state, zr::sys::MonotonicMs()};
}

// "" when the file opens for reading as a regular file (a FIFO put in its
// place is refused without waiting), else the reason.
std::string OpenProblem(const std::string& path, bool* missing) {
  *missing = false;
  if (path.empty()) {
    *missing = true;
    return "no file named";
  }
  int fd = zr::sys::OpenRegularFile(path, true);
  if (fd >= 0) {
    close(fd);
    return std::string();
  }
  int error = errno;
  *missing = error == ENOENT;
  // Links are followed here: ELOOP is a loop of links, not a link refused.
  return error == ELOOP ? std::string(strerror(error)) : zr::sys::OpenRegularFileError(error);
}

}  // namespace

std::string ZRTlsPairProblem(const ZRTlsPair& pair, bool* absent) {
  *absent = false;
  bool certificateMissing = false, keyMissing = false;
  std::string certificate = OpenProblem(pair.certificateFile, &certificateMissing);
  std::string key = OpenProblem(pair.keyFile, &keyMissing);
  if (certificateMissing && keyMissing) {
    *absent = true;
    return "certificate '" + pair.certificateFile + "' and key '" + pair.keyFile + "' not found";
  }
  if (!certificate.empty()) return "cannot read the certificate '" + pair.certificateFile + "': " + certificate;
  if (!key.empty()) return "cannot read the key '" + pair.keyFile + "': " + key;
  ZRSSLContext context;
  if (context.InitServer(pair.certificateFile.c_str(), pair.keyFile.c_str(), true)->IsValid())
    return std::string();
  return "cannot load the certificate '" + pair.certificateFile + "' with the key '" + pair.keyFile +
         "': " + context.GetErrorText();
}

int ZRCheckTlsPairs(std::span<const ZRTlsPair> pairs) {
  int unusable = 0;
  for (const ZRTlsPair& pair : pairs) {
    std::string problem;
    ZRTlsPairState state = StateOf(pair, &problem);
    // The sessions' looks start from this one: only a change is said again.
    Remember(pair.protocol, state);
    if (state == ZRTlsPairState::kUsable) continue;
    ++unusable;
    // At start a pair with neither file is no TLS at all: nothing held.
    bool absent = state == ZRTlsPairState::kAbsent;
    std::string line = UnusableLine(pair, problem, !absent);
    ZRLibWriteLog(__FILE__, __LINE__, "ZRCheckTlsPairs", "%s", line.c_str());
    if (!absent) ZREventSource::Report(kWarningType, 0, kEventTlsPairUnusable, 0, line.c_str());
  }
  return unusable;
}

ZRTlsNow ZRTlsPairNow(const ZRTlsPair& pair, int32_t startTlsField, const char* startTlsKey) {
  ZRTlsNow now;
  now.wanted = startTlsField == 1 || ZRGlobalData::TlsWithheld(startTlsKey);
  Looks& looks = TheLooks();
  std::unique_lock<std::mutex> guard(looks.lock);
  int64_t at = zr::sys::MonotonicMs();
  auto known = looks.byProtocol.find(pair.protocol);
  if (known != looks.byProtocol.end() && at - known->second.atMs < kLookAgainMs) {
    now.state = known->second.state;
    return now;
  }
  // One look at a time per process: the others take its answer.
  std::string problem;
  ZRTlsPairState state = StateOf(pair, &problem);
  bool changed = known != looks.byProtocol.end() && known->second.state != state;
  looks.byProtocol[pair.protocol] = Look{state, at};
  guard.unlock();
  now.state = state;
  if (changed) SayState(pair, state, problem, now.Broken());
  return now;
}

