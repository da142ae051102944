// The message view, the message as text and the attachments. Not built
// yet: each writes nothing and answers 0.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int ShowMessage(ZRWebResponse*, const char*, const char*) {
  ZRLibDynEnter("ShowMessage");
  return 0;
}

int ShowMessageComplex(ZRWebResponse*, ZRFile*, const char*, const char*, const char*, int64_t*, int) {
  ZRLibDynEnter("ShowMessageComplex");
  return 0;
}

int TextMessage(ZRWebResponse*, const char*, const char*) {
  ZRLibDynEnter("TextMessage");
  return 0;
}

int ExtractMessageAttachment(ZRWebResponse*, const char*, const char*, const char*, const char*, int64_t) {
  ZRLibDynEnter("ExtractMessageAttachment");
  return 0;
}

int ExtractMessageComplex(ZRWebResponse*, ZRFile*, ZRFile*, const char*, const char*, const char*, const char*,
                          int64_t, int64_t*, int) {
  ZRLibDynEnter("ExtractMessageComplex");
  return 0;
}
