// Reloading of changed tables between connections: ZRGlobalPop3 and
// ZRGlobalSmtp::ReLoadIfEvent.
//
// Declared with their settings objects, defined here, where both things
// they need are visible: the count of connected protocol clients (a table
// never changes under a session's feet: nothing reloads while one is
// connected) and the tables themselves. Each table's change event is reset
// by the first reload that sees it, so a table loads once per signal.
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRNetTables.h"
#include "ZRThreadProtocol.h"

namespace {
// Reload kinds of the table registry: 1 mail-access side, 2 SMTP side,
// 9 both, 0 never.
constexpr int kReloadPop3 = 1;
constexpr int kReloadSmtp = 2;

void ReloadKind(int kind) {
  if (ZRThreadProtocol::ConnectedClients() > 0) return;
  ZRGetNetTables().ReloadChangedTables(kind);
}
}  // namespace

void ZRGlobalPop3::ReLoadIfEvent() { ReloadKind(kReloadPop3); }
void ZRGlobalSmtp::ReLoadIfEvent() { ReloadKind(kReloadSmtp); }
