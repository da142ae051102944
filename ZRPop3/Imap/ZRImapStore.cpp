// IMAP STORE, COPY and APPEND, and their UID forms (see ZRThreadImap.h).
#include "ZRThreadImap.h"

bool ZRThreadImap::UidStoreResponse(const ZRImapCommand& command, bool uid) {
  (void)command;
  (void)uid;
  return Tagged("NO", "STORE is not available");
}

bool ZRThreadImap::UidCopyResponse(const ZRImapCommand& command, bool uid) {
  (void)command;
  (void)uid;
  return Tagged("NO", "COPY is not available");
}

bool ZRThreadImap::AppendResponse(const ZRImapCommand& command) {
  (void)command;
  return Tagged("NO", "APPEND is not available");
}
