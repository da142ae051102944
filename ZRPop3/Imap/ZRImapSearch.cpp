// IMAP SEARCH and UID SEARCH (see ZRThreadImap.h).
#include "ZRThreadImap.h"

bool ZRThreadImap::SearchResponse(const ZRImapCommand& command, bool uid) {
  (void)command;
  (void)uid;
  return Tagged("NO", "SEARCH is not available");
}
