// The settings editor's page. Not built yet: it writes nothing and
// answers 0.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int ShowSettings(ZRWebResponse*, const char*, const char*, const char*, const char*) {
  ZRLibDynEnter("ShowSettings");
  return 0;
}
