// The mail-exchanger cache (see ZRSmtpServer.h).
#include "ZRSmtpServer.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ZRAutomaticLock.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibrarySettings.h"
#include "ZRSys.h"
#include "ZRTableChecksRemote.h"
#include "ZRTableResolver.h"

bool ZRSmtpServer::SearchOrAdd(ZRGenericHandlerContext* context, const char* domain, const char* excludedName,
                               ZRGenericItem* row) {
  if (!domain || !*domain || !row) return false;
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().SearchOrAdd(domain, excludedName, row);
  ZRGenericHandlerContext own;
  if (!context) context = &own;
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  const bool semaphore = ZRLibrarySettings::UseAutomaticLock();
  ZRAutomaticLock held(this);
  if (semaphore && !held.LockOrReturn(context, GetName(), __LINE__, LockTimeOut(), true)) return false;
  // A cache that is not written is only asked again.
  if (smtp.m_CacheSmtpServers != 0) (void)SaveIfModified(context, false, __FILE__, __LINE__);

  int64_t now = zr::sys::Now();
  bool found = FindI(context, kColumnDomain, domain, row, false);
  if (found && !row->View(kColumnServers).empty() && row->GetTime(kColumnTime) > now) {
    IncrementIntByKey(context, row->GetKey(), kColumnCount, false);
    GetByKey(context, row->GetKey(), row, false);
    return true;
  }
  uint32_t key = found ? row->GetKey() : 0;

  // Never hold the lock during the lookup: the other domains go on.
  if (semaphore) held.UnLock();
  std::string servers =
      ZRGetTableResolver().SmtpServers(domain, excludedName, smtp.m_DnsServer1.c_str(), smtp.m_DnsServer2.c_str());
  if (servers.size() > 1023) servers.resize(1023);  // the list's room
  if (semaphore && !held.LockOrReturn(context, GetName(), __LINE__, LockTimeOut(), true)) return false;
  if (servers.empty()) return false;

  int64_t expiry = now + smtp.m_SmtpServerValidity;
  // The row may have moved or gone, or another thread added the domain
  // meanwhile: by its key first, then by the domain.
  if (key == 0 || !GetByKey(context, key, row, false)) key = FindI(context, kColumnDomain, domain, row, false) ? row->GetKey() : 0;
  if (key != 0) {
    SetByKey(context, key, kColumnServers, servers.c_str(), false);
    SetIntByKey(context, key, kColumnCount, 0, false);
    SetTimeByKey(context, key, kColumnTime, expiry, false);
    return GetByKey(context, key, row, false);
  }
  char time[32];
  snprintf(time, sizeof(time), "%" PRId64, expiry);
  Add(context, {domain, servers.c_str(), "0", time}, false);
  return FindI(context, kColumnDomain, domain, row, false) && !row->View(kColumnServers).empty();
}
