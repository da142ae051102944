// ZRItemDataBstr: the row record (ZRGenericItemDataIDL) of one data-server
// call, built from a caller's row and taken back into it.
//
// Building: n = the row's column count (the server fills the cells of its
// table's columns and leaves the others as sent, so what the row gets back
// is the same as with the table's column count, without asking the server
// for it first); the record holds the row's key and index, the row's
// column count, item model 0, and a VARIANT of vt VT_ARRAY with a vector of
// n BSTR, the row's texts of columns 0..n-1.
// Taking back: when the VARIANT's vt is still exactly VT_ARRAY, the row's
// key and index become the record's, its table this table, and its texts
// of columns 0..n-1 the array's elements; its other columns keep their
// texts. Otherwise nothing is taken (false).
//
// Ownership: the object owns the record and its array. Not thread-safe
// (one object per call).
#pragma once

#include <cstdint>

#include "ZRComTypes.h"
#include "ZRGenericItem.h"
#include "ZRObject.h"

class ZRGenericHandler;

class ZRItemDataBstr : public ZRObject {
 public:
  ZRItemDataBstr(ZRGenericHandler& table, const ZRGenericItem& item);
  ~ZRItemDataBstr() override;
  ZRItemDataBstr(const ZRItemDataBstr&) = delete;
  ZRItemDataBstr& operator=(const ZRItemDataBstr&) = delete;

  ZRGenericItemDataIDL* Get() { return &m_Record; }
  int32_t GetCount() const { return m_iCount; }
  bool TakeBack(ZRGenericItem& item);

 private:
  ZRGenericHandler& m_Table;
  int32_t m_iCount = 0;
  SAFEARRAY* m_pArray = nullptr;  // the array the record was built with
  ZRGenericItemDataIDL m_Record;
};
