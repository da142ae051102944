// Settings of the file, directory, thread and command classes (see
// ZRLibrarySettings.h).
#include "ZRLibrarySettings.h"

#include <atomic>
#include <mutex>

#include "ZRProgramIdentity.h"
#include "ZRThreadSys.h"

namespace {

// Keeps the process-wide settings in one object that V() builds on first use and hands to the
// accessors below. Numbers, flags and the stop function are separate atomics, so each read or
// write stands alone and a pair of settings changed together can be seen half changed. The two
// texts share textLock and are returned as copies, which stay valid after a later set. The
// defaults here are repeated in ResetDefaults, so the two places must change together.
struct Values {
  std::atomic<int> cacheLife{120};
  std::atomic<int> entriesCount{512};
  std::atomic<int> tableCount{512};
  std::atomic<int> extraTimeOut{5};
  std::atomic<size_t> stack{zr::sys::kDefaultThreadStack};
  std::atomic<ZRLibrarySettings::StopCheck> stopCheck{nullptr};
  std::atomic<bool> automaticLock{true};
  std::atomic<bool> activeTemplate{false};
  std::mutex textLock;
  std::string extraCommand;
  std::string owner;
};

Values& V() {
  static Values* values = new Values;  // never destroyed: threads read it to the end
  return *values;
}

}  // namespace

int ZRLibrarySettings::DirectoryCacheLife() { return V().cacheLife; }
void ZRLibrarySettings::SetDirectoryCacheLife(int seconds) { V().cacheLife = seconds; }
int ZRLibrarySettings::DirectoryEntriesCount() { return V().entriesCount; }
// A count below 1 is stored as 1, so 0 or -5 reads back as 1. The cache life and the time-out are
// stored as given.
void ZRLibrarySettings::SetDirectoryEntriesCount(int count) { V().entriesCount = count < 1 ? 1 : count; }
int ZRLibrarySettings::DirectoryTableCount() { return V().tableCount; }
void ZRLibrarySettings::SetDirectoryTableCount(int count) { V().tableCount = count < 1 ? 1 : count; }

std::string ZRLibrarySettings::ExtraCommand() {
  std::lock_guard<std::mutex> guard(V().textLock);
  return V().extraCommand;
}
void ZRLibrarySettings::SetExtraCommand(const char* program) {
  std::lock_guard<std::mutex> guard(V().textLock);
  // Null clears the command. A longer text is cut without notice: 300 bytes are kept as the first
  // 287.
  V().extraCommand = program ? std::string(program).substr(0, 287) : std::string();
}
int ZRLibrarySettings::ExtraCommandTimeOut() { return V().extraTimeOut; }
void ZRLibrarySettings::SetExtraCommandTimeOut(int seconds) { V().extraTimeOut = seconds; }

size_t ZRLibrarySettings::ThreadStackSize() { return V().stack; }
void ZRLibrarySettings::SetThreadStackSize(size_t bytes) { V().stack = bytes; }

std::string ZRLibrarySettings::ChangeEventOwner() {
  {
    // The inner block releases textLock before the fallback below runs, so the identity lookup
    // never happens under this lock.
    std::lock_guard<std::mutex> guard(V().textLock);
    if (!V().owner.empty()) return V().owner;
  }
  return ZRProgramEventOwner();
}
void ZRLibrarySettings::SetChangeEventOwner(const char* owner) {
  std::lock_guard<std::mutex> guard(V().textLock);
  V().owner = owner ? owner : "";
}

bool ZRLibrarySettings::StopThreadsSet() {
  // The pointer is loaded once into a local. Testing and calling the atomic separately could let
  // another thread set null in between.
  StopCheck check = V().stopCheck;
  return check && check();
}
void ZRLibrarySettings::SetStopThreadsCheck(StopCheck check) { V().stopCheck = check; }

bool ZRLibrarySettings::UseAutomaticLock() { return V().automaticLock; }
void ZRLibrarySettings::SetUseAutomaticLock(bool on) { V().automaticLock = on; }
// Relaxed order is enough for a lone flag, but a reader must not conclude from it that other data
// written before the switch is visible.
bool ZRLibrarySettings::UseActiveTemplate() { return V().activeTemplate.load(std::memory_order_relaxed); }
void ZRLibrarySettings::SetUseActiveTemplate(bool on) { V().activeTemplate = on; }

void ZRLibrarySettings::ResetDefaults() {
  // Each setter takes effect by itself, so a thread reading meanwhile can see old and default
  // values mixed.
  SetDirectoryCacheLife(120);
  SetDirectoryEntriesCount(512);
  SetDirectoryTableCount(512);
  SetExtraCommand("");
  SetExtraCommandTimeOut(5);
  SetThreadStackSize(zr::sys::kDefaultThreadStack);
  SetChangeEventOwner("");
  SetStopThreadsCheck(nullptr);
  SetUseAutomaticLock(true);
  SetUseActiveTemplate(false);
}
