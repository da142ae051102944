// Mailbox messages: delete, file as spam, load for a reply, send, collect
// and whois. Not built yet: each answers 0 (nothing done), which the pages
// report as a failure.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int DeleteMessage(ZRWebResponse*, const char*, const char*, const char*) {
  ZRLibDynEnter("DeleteMessage");
  return 0;
}

int SpamMessage(ZRWebResponse*, const char*, const char*, const char*) {
  ZRLibDynEnter("SpamMessage");
  return 0;
}

int LoadMessage(ZRMessage*, const char*, const char*, const char*) {
  ZRLibDynEnter("LoadMessage");
  return 0;
}

int SendMailMessage(const char*, const char*, const char*, const char*, const char*, const char*, const char*) {
  ZRLibDynEnter("SendMailMessage");
  return 0;
}

int SendMailHtmlMessage(const char*, const char*, const char*, const char*, const char*, const char*, const char*) {
  ZRLibDynEnter("SendMailHtmlMessage");
  return 0;
}

int CollectMessages() {
  ZRLibDynEnter("CollectMessages");
  return 0;
}

int GetWhoIs(ZRWebResponse*, ZRReplyWhoIs*, const char*, const char*, const char*, const char*) {
  ZRLibDynEnter("GetWhoIs");
  return 0;
}
