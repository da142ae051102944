// The table editor's pages. Not built yet: each writes nothing and
// answers 0.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int ListDataFiles(ZRWebResponse*) {
  ZRLibDynEnter("ListDataFiles");
  return 0;
}

int ShowDataTable(ZRWebResponse*, const char*, const char*, const char*, int, const char* const*) {
  ZRLibDynEnter("ShowDataTable");
  return 0;
}
