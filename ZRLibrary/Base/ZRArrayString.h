// ZRArrayString: a ZRArray of strings; SetAt stores a copy of the string.
#pragma once

#include "ZRArray.h"
#include "ZRString.h"

class ZRArrayString : public ZRArray {
 public:
  explicit ZRArrayString(int count) : ZRArray(count) {}

  using ZRArray::SetAt;
  // Stores a copy of the string; false past the end.
  bool SetAt(int index, const ZRString& text);
  // The string at the index, or null.
  ZRString* GetStringAt(int index) const;
};
