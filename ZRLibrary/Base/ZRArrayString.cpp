// Arrays of strings (see ZRArrayString.h).
#include "ZRArrayString.h"

// Keeps strings as owned copies in the base array's slots, checking the index before copying;
// reading casts back to ZRString.
bool ZRArrayString::SetAt(int index, const ZRString& text) {
  if (index < 0 || index >= GetCount()) return false;
  return ZRArray::SetAt(index, std::make_unique<ZRString>(text));
}

ZRString* ZRArrayString::GetStringAt(int index) const {
  return dynamic_cast<ZRString*>(GetAt(index));
}
