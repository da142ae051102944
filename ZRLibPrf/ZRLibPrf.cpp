// Resource tracking (see ZRLibPrf.h).
#include "ZRLibPrf.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Keeps one table per resource kind, mapping a pointer or socket number to the place that added
// it. The exported calls turn their argument into an integer key and go through Add or Remove,
// which do nothing until PurifyActivate has set g_active. One mutex guards the tables and the
// unmatched counts, and PurifyListReference prints both while holding it.
enum Kind { kPointer, kHandle, kFile, kSocket, kReference, kThread, kKinds };

// Indexed by Kind, so the order must follow the enum.
const char* const kKindNames[kKinds] = {"Pointer", "Handle", "File", "Socket", "Reference",
                                        "Thread"};

struct Origin {
  const char* file;  // callers pass __FILE__, which lives as long as the program
  int line;
};

struct Tracker {
  std::mutex lock;
  std::unordered_map<uintptr_t, Origin> live[kKinds];
  long unmatched[kKinds] = {};
};

std::atomic<bool> g_active{false};

// Never destroyed: resources are still removed while static objects of the
// program are torn down.
Tracker& GetTracker() {
  static Tracker* tracker = new Tracker;
  return *tracker;
}

bool SwitchedOnByEnvironment() {
  const char* v = getenv("ZR_PRF");
  return v && strcmp(v, "1") == 0;
}

// Keeps what follows the last slash: "src/net/Link.cpp" gives "Link.cpp", and a name without a
// slash comes back whole.
const char* BaseName(const char* file) {
  if (!file) return "?";
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

int Add(Kind kind, uintptr_t resource, const char* file, int line) {
  // Tested before the lock, so callers do not contend for the mutex while tracking is off.
  if (!g_active.load(std::memory_order_relaxed)) return 0;
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  t.live[kind][resource] = Origin{file, line};
  return 1;
}

int Remove(Kind kind, uintptr_t resource) {
  if (!g_active.load(std::memory_order_relaxed)) return 0;
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.live[kind].erase(resource) == 0) {
    ++t.unmatched[kind];
    return 0;
  }
  return 1;
}

uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// A socket is an integer; it shares no space with pointers since kinds are
// kept apart.
uintptr_t Key(int socket) { return static_cast<uintptr_t>(static_cast<unsigned>(socket)); }

}  // namespace

extern "C" {

int PurifyAddPointer(const void* b, const char* f, int l) { return Add(kPointer, Key(b), f, l); }
int PurifyRemovePointer(const void* b, const char*, int) { return Remove(kPointer, Key(b)); }
int PurifyAddHandle(const void* h, const char* f, int l) { return Add(kHandle, Key(h), f, l); }
int PurifyRemoveHandle(const void* h, const char*, int) { return Remove(kHandle, Key(h)); }
int PurifyAddFile(const void* s, const char* f, int l) { return Add(kFile, Key(s), f, l); }
int PurifyRemoveFile(const void* s, const char*, int) { return Remove(kFile, Key(s)); }
int PurifyAddSocket(int s, const char* f, int l) { return Add(kSocket, Key(s), f, l); }
int PurifyRemoveSocket(int s, const char*, int) { return Remove(kSocket, Key(s)); }
int PurifyAddReference(const void* o, const char* f, int l) { return Add(kReference, Key(o), f, l); }
int PurifyRemoveReference(const void* o, const char*, int) { return Remove(kReference, Key(o)); }
int PurifyAddThread(const void* t, const char* f, int l) { return Add(kThread, Key(t), f, l); }
int PurifyRemoveThread(const void* t, const char*, int) { return Remove(kThread, Key(t)); }

int PurifyActivate(int on) {
  // The environment is read again on each call; without ZR_PRF=1 even a non-zero argument takes
  // the branch that switches off and clears.
  bool active = on != 0 && SwitchedOnByEnvironment();
  if (!active) {
    // Records taken before are stale once removals stop being seen.
    Tracker& t = GetTracker();
    std::lock_guard<std::mutex> guard(t.lock);
    g_active.store(false);
    for (int k = 0; k < kKinds; ++k) {
      t.live[k].clear();
      t.unmatched[k] = 0;
    }
    return 0;
  }
  // Switching on while already on keeps the existing records and counts.
  g_active.store(true);
  return 1;
}

int PurifyListReference() {
  if (!g_active.load()) return 0;
  Tracker& t = GetTracker();
  // Held through the printing, so counts and records agree; tracked adds and removes in other
  // threads wait until the listing ends.
  std::lock_guard<std::mutex> guard(t.lock);
  int total = 0;
  for (int k = 0; k < kKinds; ++k) {
    fprintf(stderr, "PRF: %s live %zu unmatched removes %ld\n", kKindNames[k], t.live[k].size(),
            t.unmatched[k]);
    for (const auto& [resource, origin] : t.live[k])
      fprintf(stderr, "PRF: + %s 0x%" PRIxPTR " from %s(%d)\n", kKindNames[k], resource,
              BaseName(origin.file), origin.line);
    total += static_cast<int>(t.live[k].size());
  }
  fflush(stderr);
  return total;
}

}  // extern "C"
