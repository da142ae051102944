// The process's event-log source (see ZREventSource.h).
#include "ZREventSource.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ZREventLog.h"
#include "ZRLibTrace.h"
#include "ZRRegistry.h"
#include "ZRSys.h"

using namespace zr::sys;

namespace {

constexpr const char* kDefaultSource = "Quillmere";
constexpr const char* kProductKey = "SOFTWARE\\Tessaron\\Quillmere";
constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr const char* kMessageFileName = "ZRLibEvent.dll";

struct Source {
  std::mutex lock;
  const void* owner = nullptr;
  std::string name, serviceName;
  bool noScm = false;
  bool registered = false;
  char installDir[288] = {};
};

Source& S() {
  static Source* source = new Source;  // never destroyed: threads report to the end
  return *source;
}

// The installation folder: the registry's "InstallDir" without one
// trailing separator, else the folder of the program file.
std::string FindInstallDir() {
  std::string dir;
  if (RegGetString(RegistryRoot::LocalMachine, kProductKey, "InstallDir", dir)) {
    if (dir.size() > 287) dir.resize(287);
    for (char& c : dir) {
      if (c == '\\') c = '/';
    }
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  }
  if (!dir.empty()) return dir;
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// The source's name for the registry or for an entry; whether entries are
// written.
std::string SourceName(bool forRegistry, bool* writes = nullptr) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (writes) *writes = !S().owner || !S().noScm;
    if (S().owner) return forRegistry ? S().name : S().serviceName;
  }
  WriteLogDll(__FILE__, __LINE__, "ZRService::RegisterEventLog", "Unable to Get Service Instance (Defaulting to Ova)");
  return kDefaultSource;
}

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRService::RegisterEventLog", "%s", text); }

}  // namespace

namespace ZREventSource {

void Name(const void* owner, const char* name, const char* serviceName, bool noScm) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().owner != owner) {
    S().registered = false;
    S().installDir[0] = '\0';
  }
  S().owner = owner;
  S().name = name ? name : "";
  S().serviceName = serviceName ? serviceName : "";
  S().noScm = noScm;
}

void Forget(const void* owner) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().owner == owner) S().owner = nullptr;
}

void Register() {
  static std::mutex once;
  std::lock_guard<std::mutex> serial(once);
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().registered) return;
    S().registered = true;
  }
  std::string source = SourceName(true);
  std::string dir = FindInstallDir();
  {
    std::lock_guard<std::mutex> guard(S().lock);
    snprintf(S().installDir, sizeof(S().installDir), "%s", dir.c_str());
  }
  std::string messageFile = JoinPath(dir, kMessageFileName);
  OpenEventLog(source);

  // The source's key; the first value that cannot be set ends it.
  std::string key = std::string(kEventLogKey) + "\\Application\\" + source;
  const RegistryRoot root = RegistryRoot::LocalMachine;
  if (!RegSetString(root, key, "EventMessageFile", messageFile, true)) {
    Log(RegKeyExists(root, key) ? "Could not set the event message file." : "Could not create the registry key.");
    return;
  }
  if (!RegSetDword(root, key, "TypesSupported", 7)) {
    Log("Could not set the supported types.");
    return;
  }
  if (!RegSetString(root, key, "CategoryMessageFile", messageFile, true)) {
    Log("Could not set the category message file.");
    return;
  }
  if (!RegSetDword(root, key, "CategoryCount", 1)) Log("Could not set the category count.");
}

void Report(uint16_t type, uint16_t category, uint32_t eventId, uint32_t errorCode, const char* text) {
  // Callers report the failure and then hand its code back: writing the
  // event must not change it.
  struct KeepLastError {
    uint32_t code = LastError();
    ~KeepLastError() { SetLastError(code); }
  } keep;
  Register();
  bool writes = true;
  std::string source = SourceName(false, &writes);
  if (!writes) return;
  // Only a failure names its error: "Error: 0" on every start and stop
  // reads as a failure in the journal.
  std::vector<std::string> strings = {source};
  if (errorCode != 0) {
    char error[32];
    snprintf(error, sizeof(error), "Error: %d", int(errorCode));
    strings.push_back(error);
  }
  strings.push_back(text ? text : "");
  if (!ReportEvent(source, type, category, eventId, strings))
    WriteLogDll(__FILE__, __LINE__, "ZRService::AddToMessageLog", "Unable to Register Event Source");
}

const char* InstallDirectory() { return S().installDir; }

}  // namespace ZREventSource
