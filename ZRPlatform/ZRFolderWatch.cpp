// Folder change notice over one inotify instance per process (see
// ZRFolderWatch.h).
#include "ZRFolderWatch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zr::sys {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

void Wake(int event) {
  uint64_t one = 1;
  // A full counter is already a wake-up: nothing to add.
  while (write(event, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The process's inotify instance, the event descriptors of the watches of
// each folder, and the thread that reads the events. It lives to the end of
// the process (its thread blocks in read).
class Hub {
 public:
  static Hub& Get() {
    static Hub* hub = new Hub;  // lives to the end
    return *hub;
  }

  // The watch descriptor of folder with event added to it; -1 (errno set)
  // when the folder cannot be watched.
  int Add(const std::string& folder, int event) {
    std::lock_guard<std::mutex> lock(m_Guard);
    if (!Start()) return -1;
    int watch = inotify_add_watch(m_iNotify, folder.c_str(), kMask);
    if (watch < 0) return -1;
    m_Watches[watch].push_back(event);
    return watch;
  }

  void Remove(int watch, int event) {
    std::lock_guard<std::mutex> lock(m_Guard);
    auto found = m_Watches.find(watch);
    if (found == m_Watches.end()) return;  // the folder went away
    std::vector<int>& events = found->second;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i] != event) continue;
      events.erase(events.begin() + long(i));
      break;
    }
    if (!events.empty()) return;
    inotify_rm_watch(m_iNotify, watch);
    m_Watches.erase(found);
  }

 private:
  // Under m_Guard.
  bool Start() {
    if (m_iNotify >= 0) return true;
    m_iNotify = inotify_init1(IN_CLOEXEC);
    if (m_iNotify < 0) return false;
    std::thread([this] { Run(); }).detach();
    return true;
  }

  void Run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(m_iNotify, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(m_Guard);
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          // Events were lost: every watch looks again.
          for (auto& [watch, events] : m_Watches)
            for (int event : events) Wake(event);
          continue;
        }
        auto found = m_Watches.find(e->wd);
        if (found == m_Watches.end()) continue;
        bool hidden = e->len > 0 && e->name[0] == '.';
        if (!hidden || (e->mask & IN_IGNORED))
          for (int event : found->second) Wake(event);
        // The folder is gone: its watch with it.
        if (e->mask & IN_IGNORED) m_Watches.erase(found);
      }
    }
  }

  std::mutex m_Guard;
  int m_iNotify = -1;
  std::map<int, std::vector<int>> m_Watches;
};

}  // namespace

FolderWatch::~FolderWatch() { Close(); }

bool FolderWatch::Open(const std::string& folder) {
  Close();
  int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) return false;
  int watch = Hub::Get().Add(folder, event);
  if (watch < 0) {
    int error = errno;
    close(event);
    errno = error;
    return false;
  }
  m_iEvent = event;
  m_iWatch = watch;
  return true;
}

void FolderWatch::Close() {
  if (m_iEvent < 0) return;
  Hub::Get().Remove(m_iWatch, m_iEvent);
  close(m_iEvent);
  m_iEvent = -1;
  m_iWatch = -1;
}

bool FolderWatch::TakeChanged() {
  if (m_iEvent < 0) return false;
  uint64_t count = 0;
  ssize_t n;
  do {
    n = read(m_iEvent, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == ssize_t(sizeof count) && count > 0;
}

}  // namespace zr::sys
