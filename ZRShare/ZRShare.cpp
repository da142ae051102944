// The shared counters and address tables (see ZRShare.h).
#include "ZRShare.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ZRSharedMapGuard.h"
#include "ZRSharedSection.h"

namespace {

constexpr char kSignature[] = "4.9.07.020";

// The layout of the section. Its size is part of the file name, so builds
// with different layouts never share one file.
struct ZRSharedSection {
  char signature[64];
  uint8_t initialised;
  int32_t ipCount[ZR_SHARE_TABLES];
  char ip[ZR_SHARE_TABLES][ZR_SHARE_SLOTS][ZR_SHARE_ITEM_SIZE];
  int32_t vision[ZR_SHARE_COUNTERS];
  int32_t current[ZR_SHARE_COUNTERS];
  int32_t total[ZR_SHARE_COUNTERS];
  int32_t maximum[ZR_SHARE_COUNTERS];
};

ZRSharedSection* Attach() {
  std::string name = "ZRShared." + std::to_string(sizeof(ZRSharedSection));
  bool fresh = false;
  void* block = zr::sys::AttachSharedSection(name, sizeof(ZRSharedSection), &fresh);
  auto* section = static_cast<ZRSharedSection*>(block);
  if (!section) {
    fprintf(stderr, "ZRShare: shared section %s not attached; counting in this process only\n",
            name.c_str());
    section = static_cast<ZRSharedSection*>(calloc(1, sizeof(ZRSharedSection)));
    if (!section) abort();
    fresh = true;
  }
  if (fresh) memcpy(section->signature, kSignature, sizeof(kSignature));
  return section;
}

// Attached on first use and never detached (counters are used by objects
// that live until the process ends).
ZRSharedSection& Section() {
  static ZRSharedSection* section = Attach();
  // A section file another process replaced raises no fault: looked at
  // once a second, so this process knows (and says) it counts alone.
  static std::atomic<int64_t> lastLook{0};
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  int64_t second = int64_t(now.tv_sec);
  int64_t seen = lastLook.load(std::memory_order_relaxed);
  if (second != seen && lastLook.compare_exchange_strong(seen, second, std::memory_order_relaxed))
    zr::sys::CheckSharedMapping(section);
  return *section;
}

bool IdOk(int32_t id) { return id >= 0 && id < ZR_SHARE_COUNTERS; }
bool TableOk(int32_t t) { return t >= 0 && t < ZR_SHARE_TABLES; }
bool SlotOk(int32_t s) { return s >= 0 && s < ZR_SHARE_SLOTS; }

std::atomic_ref<int32_t> At(int32_t& value) { return std::atomic_ref<int32_t>(value); }

void RaiseTo(int32_t& value, int32_t candidate) {
  auto ref = At(value);
  int32_t seen = ref.load(std::memory_order_relaxed);
  while (candidate > seen && !ref.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

constexpr const char* kProtocolLabels[16] = {
    "SHARE_POP3_TABLE",       "SHARE_IMAP_TABLE",      "SHARE_NEWS_TABLE",
    "SHARE_HTTP_TABLE",       "SHARE_TUNL_TABLE",      "SHARE_SMTP_TABLE",
    "SHARE_LDAP_TABLE",       nullptr,                 "SHARE_RETR_TRIED_TABLE",
    "SHARE_RETR_DONE_TABLE",  "SHARE_MAIL_TRIED_TABLE", "SHARE_MAIL_DONE_TABLE",
    nullptr,                  nullptr,                 nullptr,
    "SHARE_DUMMY_TABLE",
};

constexpr int kKinds = 13;
constexpr const char* kResourceLabels[3][kKinds] = {
    {"SHARE_SMTP_BASTHREAD_TABLE", "SHARE_SMTP_MUTEX_TABLE", "SHARE_SMTP_EVENT_TABLE",
     "SHARE_SMTP_SEMA_TABLE", "SHARE_SMTP_FILE_TABLE", "SHARE_SMTP_THREAD_TABLE",
     "SHARE_SMTP_ACCEPT_TABLE", "SHARE_SMTP_SOCKET_TABLE", "SHARE_SMTP_MANAGER_TABLE",
     "SHARE_SMTP_MANAGED_TABLE", "SHARE_SMTP_DIRECT_TABLE", "SHARE_SMTP_SECTION_TABLE",
     "SHARE_SMTP_CONNECT_TABLE"},
    {"SHARE_POP3_BASTHREAD_TABLE", "SHARE_POP3_MUTEX_TABLE", "SHARE_POP3_EVENT_TABLE",
     "SHARE_POP3_SEMA_TABLE", "SHARE_POP3_FILE_TABLE", "SHARE_POP3_THREAD_TABLE",
     "SHARE_POP3_ACCEPT_TABLE", "SHARE_POP3_SOCKET_TABLE", "SHARE_POP3_MANAGER_TABLE",
     "SHARE_POP3_MANAGED_TABLE", "SHARE_POP3_DIRECT_TABLE", "SHARE_POP3_SECTION_TABLE",
     "SHARE_POP3_CONNECT_TABLE"},
    {"SHARE_GUI_BASTHREAD_TABLE", "SHARE_GUI_MUTEX_TABLE", "SHARE_GUI_EVENT_TABLE",
     "SHARE_GUI_SEMA_TABLE", "SHARE_GUI_FILE_TABLE", "SHARE_GUI_THREAD_TABLE",
     "SHARE_GUI_ACCEPT_TABLE", "SHARE_GUI_SOCKET_TABLE", "SHARE_GUI_MANAGER_TABLE",
     "SHARE_GUI_MANAGED_TABLE", "SHARE_GUI_DIRECT_TABLE", "SHARE_GUI_SECTION_TABLE",
     "SHARE_GUI_CONNECT_TABLE"},
};

void ZeroCounters(ZRSharedSection& s) {
  for (int32_t i = 0; i < ZR_SHARE_COUNTERS; ++i) {
    At(s.vision[i]).store(0, std::memory_order_relaxed);
    At(s.current[i]).store(0, std::memory_order_relaxed);
    At(s.total[i]).store(0, std::memory_order_relaxed);
    At(s.maximum[i]).store(0, std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {

void ZRShareIncrement(int32_t id) {
  if (!IdOk(id)) return;
  ZRSharedSection& s = Section();
  int32_t now = At(s.current[id]).fetch_add(1, std::memory_order_relaxed) + 1;
  At(s.total[id]).fetch_add(1, std::memory_order_relaxed);
  At(s.vision[id]).fetch_add(1, std::memory_order_relaxed);
  RaiseTo(s.maximum[id], now);
}

void ZRShareDecrement(int32_t id) {
  if (!IdOk(id)) return;
  At(Section().current[id]).fetch_sub(1, std::memory_order_relaxed);
}

int32_t ZRShareGetCounter(int32_t id) {
  return IdOk(id) ? At(Section().current[id]).load(std::memory_order_relaxed) : 0;
}

int32_t ZRShareGetTotal(int32_t id) {
  return IdOk(id) ? At(Section().total[id]).load(std::memory_order_relaxed) : 0;
}

int32_t ZRShareGetMaximum(int32_t id) {
  return IdOk(id) ? At(Section().maximum[id]).load(std::memory_order_relaxed) : 0;
}

int32_t* ZRShareGetCounterAddress(int32_t id) { return IdOk(id) ? &Section().current[id] : nullptr; }
int32_t* ZRShareGetTotalAddress(int32_t id) { return IdOk(id) ? &Section().total[id] : nullptr; }
int32_t* ZRShareGetMaximumAddress(int32_t id) { return IdOk(id) ? &Section().maximum[id] : nullptr; }

int32_t ZRShareGetVision(int32_t id) {
  if (!IdOk(id)) return 0;
  ZRSharedSection& s = Section();
  int32_t current = At(s.current[id]).load(std::memory_order_relaxed);
  return At(s.vision[id]).exchange(current, std::memory_order_relaxed);
}

void ZRShareSetVision(int32_t id, int32_t value) {
  if (IdOk(id)) At(Section().vision[id]).store(value, std::memory_order_relaxed);
}

void ZRShareSetCounter(int32_t id, int32_t value) {
  if (IdOk(id)) At(Section().current[id]).store(value, std::memory_order_relaxed);
}

void ZRShareResetVision(int32_t id) { ZRShareSetVision(id, 0); }
void ZRShareResetCounter(int32_t id) { ZRShareSetCounter(id, 0); }

const char* ZRShareGetProtocol(int32_t id) {
  if (id >= 0 && id < 16 && kProtocolLabels[id]) return kProtocolLabels[id];
  return "NOT KNOWN";
}

const char* ZRShareGetLabel(int32_t id) {
  for (int family = 0; family < 3; ++family) {
    int32_t kind = id - (family + 1) * 16;
    if (kind >= 0 && kind < kKinds) return kResourceLabels[family][kind];
  }
  return ZRShareGetProtocol(id);
}

int32_t ZRShareSetIp(int32_t table, const char* text) {
  if (!TableOk(table) || !text || !*text) return -1;
  ZRSharedSection& s = Section();
  for (int32_t slot = 0; slot < ZR_SHARE_SLOTS; ++slot) {
    char* item = s.ip[table][slot];
    std::atomic_ref<char> first(item[0]);
    char expected = 0;
    if (first.load(std::memory_order_relaxed) != 0) continue;
    // Claiming the first byte reserves the slot against every other
    // thread and process scanning at the same moment.
    if (!first.compare_exchange_strong(expected, text[0], std::memory_order_acq_rel)) continue;
    size_t length = strnlen(text, ZR_SHARE_ITEM_SIZE - 1);
    memset(item + 1, 0, ZR_SHARE_ITEM_SIZE - 1);
    if (length > 1) memcpy(item + 1, text + 1, length - 1);
    RaiseTo(s.ipCount[table], slot + 1);
    return slot;
  }
  return -1;
}

const char* ZRShareGetIp(int32_t table, int32_t slot) {
  if (!TableOk(table) || !SlotOk(slot)) return "OOB";
  return Section().ip[table][slot];
}

void ZRShareResetIp(int32_t table, int32_t slot) {
  if (!TableOk(table) || !SlotOk(slot)) return;
  char* item = Section().ip[table][slot];
  // The rest first, the first byte last: the slot becomes free only once
  // it is clean, so a new owner never finds old characters in it.
  memset(item + 1, 0, ZR_SHARE_ITEM_SIZE - 1);
  std::atomic_ref<char>(item[0]).store(0, std::memory_order_release);
}

int32_t ZRShareGetIpsCount(int32_t table) {
  return TableOk(table) ? At(Section().ipCount[table]).load(std::memory_order_relaxed) : 0;
}

int32_t ZRShareGetItemSize() { return ZR_SHARE_ITEM_SIZE; }

const char* ZRShareGetSignature() { return Section().signature; }

void ZRShareZeroes() {
  ZRSharedSection& s = Section();
  for (int32_t t = 0; t < ZR_SHARE_TABLES; ++t) {
    At(s.ipCount[t]).store(0, std::memory_order_relaxed);
    for (int32_t slot = 0; slot < ZR_SHARE_SLOTS; ++slot) ZRShareResetIp(t, slot);
  }
  ZeroCounters(s);
}

void ZRShareInitialize() {
  ZRSharedSection& s = Section();
  std::atomic_ref<uint8_t> flag(s.initialised);
  uint8_t expected = 0;
  if (flag.compare_exchange_strong(expected, 1)) ZRShareZeroes();
}

}  // extern "C"
