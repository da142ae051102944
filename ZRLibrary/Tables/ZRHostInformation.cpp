// The host-name cache (see ZRHostInformation.h).
#include "ZRHostInformation.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "ZRAutomaticLock.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRProgramIdentity.h"
#include "ZRRtlNet.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTableResolver.h"

namespace {

constexpr const char* kWhere = "ZRHostInformation::GetHostByName";

std::string Dotted(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  return ZRInetNtoA(a);
}

// The address a cell holds, when it holds one.
bool CellAddress(const ZRGenericItem& row, uint32_t* address) {
  uint32_t value = ZRInetAddr(row.Text(ZRHostInformation::kColumnIPv4));
  if (value == INADDR_NONE) return false;
  *address = value;
  return true;
}

void Write(void* target, int32_t* length, uint32_t address) {
  std::memcpy(target, &address, 4);
  *length = 4;
}

}  // namespace

bool ZRHostInformation::GetHostByName(ZRGenericHandlerContext* context, const char* host, void* address,
                                      int32_t* length, bool update) {
  if (!host || !*host || !address || !length) return false;
  // Checked before anything is written: a smaller buffer would overflow.
  if (*length < 4) {
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "HST: Address Length is Too Small '%d'", int(*length));
    return false;
  }
  std::memset(address, 0, size_t(*length));
  ZRGenericHandlerContext own;
  if (!context) context = &own;

  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  const bool caching = smtp.m_EnableHostCaching != 0;
  const bool semaphore = caching && ZRLibrarySettings::UseAutomaticLock();
  // A lock that times out is no error: the steps then run without it.
  ZRAutomaticLock held(this);
  bool locked = semaphore && held.LockOrReturn(context, GetName(), __LINE__, LockTimeOut(), true);

  ZRGenericItem row(this, GetMaxCols());
  bool found = FindI(context, kColumnName, host, &row, false);
  uint32_t cached = 0;
  if (caching && found && row.GetTime(kColumnDate) > zr::sys::Now() && CellAddress(row, &cached)) {
    Write(address, length, cached);
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "HST: Host '%s' Address [%s] Used", host, Dotted(cached).c_str());
    return true;
  }

  // Never hold the lock during the query: a slow DNS server must not stop
  // the other lookups.
  if (locked) held.UnLock();
  uint32_t resolved = 0;
  bool ok = ZRGetTableResolver().HostByName(host, &resolved);
  if (semaphore) locked = held.LockOrReturn(context, GetName(), __LINE__, LockTimeOut(), true);
  // The row may have moved or gone meanwhile: find it again by its key.
  if (found) found = GetByKey(context, row.GetKey(), &row, false);

  auto store = [&](uint32_t value) {
    if (!caching || !update) return;
    uint32_t key = found ? row.GetKey() : 0;
    if (!found) {
      if (ZRIsIPNumeric(host)) return;
      // Another thread may have added the host meanwhile.
      ZRGenericItem other(this, GetMaxCols());
      key = FindI(context, kColumnName, host, &other, false) ? other.GetKey() : Add(context, host, false);
      if (key == 0) return;
    }
    SetByKey(context, key, kColumnIPv4, Dotted(value).c_str(), false);
    SetByKey(context, key, kColumnIPv6, "", false);
    SetTimeByKey(context, key, kColumnDate, zr::sys::Now() + smtp.m_HostInformationValidity, false);
    // Without the lock (it timed out) the save waits for the next call; a
    // cache that is not written is only asked again.
    if (locked || !semaphore) (void)SaveIfModified(context, false, __FILE__, __LINE__);
  };

  if (ok) {
    Write(address, length, resolved);
    store(resolved);
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "HST: Host '%s' Address [%s] Found", host, Dotted(resolved).c_str());
    return true;
  }
  uint32_t numeric = ZRInetAddr(host);
  if (numeric == INADDR_NONE) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, "HST: ZRGetHostByName");
    if (found && CellAddress(row, &cached)) {
      Write(address, length, cached);
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "HST: Host '%s' Address [%s] Failover", host,
                    Dotted(cached).c_str());
      return true;
    }
    return false;
  }
  Write(address, length, numeric);
  store(numeric);
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "HST: Host '%s' Numeric", host);
  return true;
}

ZRHostInformation& ZRHostInformation::ForProgram() {
  ZRAbstractHandler* table = GetHandler(ZRGetProgramIdentity().hostInformationTable);
  if (table) return static_cast<ZRHostInformation&>(*table);
  return ZRTableRegistry::Get<ZRHostInformationMail>();
}

bool ZRHostInformation::GetHostByName(const char* host, void* address, int32_t* length) {
  ZRGenericHandlerContext context;
  return ForProgram().GetHostByName(&context, host, address, length, true);
}

bool ZRHostInformation::GetDottedAddress(const char* host, char* address, size_t capacity) {
  if (!host || !*host || !address || capacity < INET_ADDRSTRLEN) return false;
  in_addr a{};
  int32_t length = int32_t(sizeof a);
  if (!GetHostByName(host, &a, &length) || length != int32_t(sizeof a) || a.s_addr == 0) return false;
  return inet_ntop(AF_INET, &a, address, socklen_t(capacity)) != nullptr;
}
