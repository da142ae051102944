// The row record of a data-server call (see ZRItemDataBstr.h).
#include "ZRItemDataBstr.h"

#include <algorithm>

#include "ZRGenericHandler.h"

ZRItemDataBstr::ZRItemDataBstr(ZRGenericHandler& table, const ZRGenericItem& item) : m_Table(table) {
  m_Record = ZRGenericItemDataIDL{};
  VariantInit(&m_Record.m_Property);
  // The row's own columns, without asking the table's column count (for a
  // table in the data server a round trip of its own): the server fills
  // only its table's columns and leaves the rest of the array as sent, so
  // the caller's columns beyond the table's come back as they were.
  m_iCount = std::max(0, std::min(item.GetColumnCount(), int32_t(ZRGenericItem::kMaxColumns)));
  m_pArray = SafeArrayCreateVector(uint32_t(m_iCount));
  for (int32_t c = 0; m_pArray && c < m_iCount; ++c) {
    std::string_view text = item.View(c);
    m_pArray->pvData[c] = SysAllocString(text);
  }
  m_Record.m_iKey = item.GetKey();
  m_Record.m_iRow = item.GetIndex();
  m_Record.m_Property.vt = VT_ARRAY;
  m_Record.m_Property.parray = m_pArray;
  m_Record.m_iMaxCols = item.GetColumnCount();
  m_Record.m_iModel = 0;
}

ZRItemDataBstr::~ZRItemDataBstr() {
  // The array the record holds now: its own, unless a call changed it.
  if ((m_Record.m_Property.vt & VT_ARRAY) && m_Record.m_Property.parray != m_pArray)
    SafeArrayDestroy(m_Record.m_Property.parray);
  SafeArrayDestroy(m_pArray);
}

bool ZRItemDataBstr::TakeBack(ZRGenericItem& item) {
  if (m_Record.m_Property.vt != VT_ARRAY || !m_Record.m_Property.parray) return false;
  SAFEARRAY* array = m_Record.m_Property.parray;
  item.SetKey(m_Record.m_iKey);
  item.SetIndex(m_Record.m_iRow);
  item.SetHandler(&m_Table);
  int32_t n = std::min(m_iCount, int32_t(array->cElements));
  for (int32_t c = 0; c < n; ++c) item.Set(c, ZRBstrView(array->pvData[c]));
  return true;
}
