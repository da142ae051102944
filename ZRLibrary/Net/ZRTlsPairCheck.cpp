// A service's certificate and key pairs at start (see ZRTlsPairCheck.h).
#include "ZRTlsPairCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ZREventSource.h"
#include "ZRLibOutput.h"
#include "ZRSSLContext.h"

namespace {

constexpr uint16_t kWarningType = 0x0002;
constexpr uint32_t kEventTlsPairUnusable = 0x80020019;

// "" when the file opens for reading, else the system's reason.
std::string OpenProblem(const std::string& path, bool* missing) {
  *missing = false;
  if (path.empty()) {
    *missing = true;
    return "no file named";
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    return std::string();
  }
  int error = errno;
  *missing = error == ENOENT;
  return strerror(error);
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
    bool absent = false;
    std::string problem = ZRTlsPairProblem(pair, &absent);
    if (problem.empty()) continue;
    ++unusable;
    std::string line = std::string("TLS: ") + pair.protocol + " without TLS: " + problem;
    ZRLibWriteLog(__FILE__, __LINE__, "ZRCheckTlsPairs", "%s", line.c_str());
    if (!absent) ZREventSource::Report(kWarningType, 0, kEventTlsPairUnusable, 0, line.c_str());
  }
  return unusable;
}
