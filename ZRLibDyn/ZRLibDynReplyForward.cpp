// The automatic reply and forward settings of a mailbox. Not built yet:
// each writes nothing and answers 0.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int ShowReplyMessage(ZRWebResponse*, const char*) {
  ZRLibDynEnter("ShowReplyMessage");
  return 0;
}

int ShowReplyEnable(ZRWebResponse*, const char*) {
  ZRLibDynEnter("ShowReplyEnable");
  return 0;
}

int SetReplyMessage(ZRWebResponse*, const char*, const char*) {
  ZRLibDynEnter("SetReplyMessage");
  return 0;
}

int SetReplyEnable(ZRWebResponse*, const char*, int) {
  ZRLibDynEnter("SetReplyEnable");
  return 0;
}

int ShowForwardEmail(ZRWebResponse*, const char*) {
  ZRLibDynEnter("ShowForwardEmail");
  return 0;
}

int SetForwardEmail(ZRWebResponse*, const char*, const char*) {
  ZRLibDynEnter("SetForwardEmail");
  return 0;
}
