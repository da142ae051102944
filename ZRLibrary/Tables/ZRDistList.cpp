// Distribution lists and aliases (see ZRDistList.h).
#include "ZRDistList.h"

#include "ZRGenericItem.h"
#include "ZRTableChecksRemote.h"
#include "ZRTableMatch.h"

int32_t ZRDistList::Find(ZRGenericHandlerContext* context, const char* name, bool hostLocal, bool lock) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().DistListFind(name, hostLocal);
  return Next(context, name, hostLocal, -1, lock);
}

int32_t ZRDistList::Next(ZRGenericHandlerContext*, const char* name, bool hostLocal, int32_t last, bool) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().DistListNext(name, hostLocal, last);
  if (!name || last < -1) return -1;
  return ScanRows(last + 1, [&](const ZRGenericItem& row) {
    int32_t usage = row.GetInt(kColumnUsage);
    bool applies = hostLocal ? (usage == 0 || usage == 1) : (usage == 1 || usage == 2);
    return !(applies && ZRMatchWhole(name, row.View(kColumnName)));
  });
}
