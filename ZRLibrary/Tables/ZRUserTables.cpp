// The user tables read fresh before a pass (see ZRUserTables.h).
#include "ZRUserTables.h"

#include "ZRDispatchingRules.h"
#include "ZRGenericHandlerContext.h"
#include "ZRLibOutput.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailboxLock.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"

uint64_t ZRUserTables::FreshView() {
  // The count first: a change that ends after it is newer than every
  // table read below, and refuses the decisions made from them.
  uint64_t generation = ZRMailboxLock::Generation();
  ZRAbstractHandler* tables[] = {&ZRTableRegistry::Get<ZRLocalUsersPop3>(), &ZRTableRegistry::Get<ZRLocalUsersSmtp>(),
                                 &ZRTableRegistry::Get<ZRLocalUsersRetr>(), &ZRTableRegistry::Get<ZRDispatchingRules>(),
                                 &ZRTableRegistry::Get<ZRLocalUserMailbox>()};
  for (ZRAbstractHandler* table : tables) {
    if (table->RunsRemotely() || !table->FileChangedSinceLoad()) continue;
    ZRLibWriteLog(__FILE__, __LINE__, "ZRUserTables", "GHD: Table %s Changed On Disk, Read Again",
                  table->GetFilePath().c_str());
    ZRGenericHandlerContext context;
    table->Reload(&context);
  }
  return generation;
}
