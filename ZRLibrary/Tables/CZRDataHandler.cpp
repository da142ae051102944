// The data server's side of IZRDataHandler (see CZRDataHandler.h).
#include "CZRDataHandler.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRChangeMaker.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRLibOutput.h"
#include "ZRPathCheck.h"
#include "ZRSmtpServer.h"
#include "ZRTableRegistry.h"

namespace {

std::atomic<int16_t> g_initialized{0};
std::atomic<ZRDataChecks*> g_checks{nullptr};
std::atomic<ZRDataDispatcher*> g_dispatcher{nullptr};

// A BSTR argument as text (null: "").
std::string Text(BSTR text) { return std::string(ZRBstrView(text)); }

ZRGenericHandler* FindTable(BSTR name) {
  std::string text = Text(name);
  return ZRAbstractHandler::GetHandler(text.c_str());
}

// Cells of a row object: the table's column count, 1024 when that is out
// of bounds.
int32_t RowColumns(ZRGenericHandler& table) {
  int32_t columns = table.GetMaxCols();
  return (columns < 1 || columns > ZRGenericItem::kMaxColumns) ? ZRGenericItem::kMaxColumns : columns;
}

bool RecordOk(const ZRGenericItemDataIDL* record) {
  return record && record->m_Property.vt == VT_ARRAY && record->m_Property.parray;
}

bool ArrayOk(const VARIANT* value) { return value && value->vt == VT_ARRAY && value->parray; }

// A text result through a BSTR*: the string it held is freed first.
void PutText(BSTR* out, std::string_view text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(text);
}

// The row's cells into the caller's array, from element 0, as far as the
// array reaches.
void PutCells(SAFEARRAY* array, const ZRGenericItem& row) {
  int32_t n = std::min<int32_t>(row.GetColumnCount(), int32_t(array->cElements));
  for (int32_t i = 0; i < n; ++i) ZRSafeArrayPutText(array, i, row.View(i));
}

// The record after a row operation: key, index and column count always,
// the cells when a row was found.
void WriteBack(ZRGenericItemDataIDL* record, const ZRGenericItem& row, bool found) {
  record->m_iKey = row.GetKey();
  record->m_iMaxCols = row.GetColumnCount();
  record->m_iRow = row.GetIndex();
  if (found) PutCells(record->m_Property.parray, row);
}

using RowFind = bool (ZRGenericHandler::*)(ZRGenericHandlerContext*, int32_t, const char*, ZRGenericItem*, bool);

HRESULT FindOnRecord(int32_t* pBool, BSTR dataSet, int32_t column, BSTR name, ZRGenericItemDataIDL* record,
                     RowFind find) {
  if (!RecordOk(record) || !pBool || !name) return S_FALSE;
  ZRGenericHandler* table = FindTable(dataSet);
  if (!table) return S_FALSE;
  ZRGenericItem row(table, RowColumns(*table), 0);
  row.SetKey(record->m_iKey);
  row.SetIndex(record->m_iRow);
  ZRGenericHandlerContext context;
  std::string text = Text(name);
  bool found = (table->*find)(&context, column, text.c_str(), &row, false);
  WriteBack(record, row, found);
  *pBool = found ? 1 : 0;
  return S_OK;
}

HRESULT FindOnVariant(int32_t* pBool, BSTR dataSet, int32_t column, BSTR name, VARIANT* item, uint32_t key,
                      RowFind find) {
  if (!ArrayOk(item) || !pBool) return S_FALSE;
  ZRGenericHandler* table = FindTable(dataSet);
  if (!table) return S_FALSE;
  ZRGenericItem row(table, RowColumns(*table), 0);
  row.SetKey(key);
  ZRGenericHandlerContext context;
  std::string text = Text(name);
  bool found = (table->*find)(&context, column, text.c_str(), &row, false);
  if (found) PutCells(item->parray, row);
  *pBool = found ? 1 : 0;
  return S_OK;
}

// A flag of a table: the getter's value, or the setter's previous one.
template <typename Apply>
HRESULT Flag(int32_t* pBool, BSTR dataSet, Apply apply) {
  if (!pBool) return S_FALSE;
  ZRGenericHandler* table = FindTable(dataSet);
  if (!table) return S_FALSE;
  *pBool = apply(*table) ? 1 : 0;
  return S_OK;
}

// A by-key value: needs its out pointer; answer for an unknown table.
template <typename Value, typename Read>
HRESULT KeyValue(Value* out, BSTR dataSet, HRESULT missing, Read read) {
  if (!out) return S_FALSE;
  ZRGenericHandler* table = FindTable(dataSet);
  if (!table) return missing;
  ZRGenericHandlerContext context;
  *out = read(*table, context);
  return S_OK;
}

// A by-key change: *pBool = the row exists.
template <typename Apply>
HRESULT KeyChange(int32_t* pBool, BSTR dataSet, HRESULT missing, Apply apply) {
  if (!pBool) return S_FALSE;
  ZRGenericHandler* table = FindTable(dataSet);
  if (!table) return missing;
  ZRGenericHandlerContext context;
  *pBool = apply(*table, context) ? 1 : 0;
  return S_OK;
}

// The file a table may be loaded from or saved to: its own (an empty
// name), or one in the configuration directory. Anything else is refused
// with a log line.
bool FileAllowed(const char* routine, const std::string& file) {
  if (file.empty()) return true;
  std::string config = ZRGlobalData::ConfigDirectory();
  if (!config.empty() && zr::sys::PathWithin(file, config)) return true;
  ZRLibWriteLog(__FILE__, __LINE__, routine, "DTT: %s Refused for File '%s' outside '%s'", routine, file.c_str(),
                config.c_str());
  return false;
}

// The folders the dispatching rules may touch: the spool and the mailboxes.
std::vector<std::string> DispatchRoots() {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  return {smtp->m_Pop3Directory,        pop3->m_MailDirectory,         smtp->m_IncomingDirectory,
          smtp->m_ReceivedDirectory,    smtp->m_SmtpDoneDirectory,     smtp->m_MailsDirectory,
          smtp->m_DomainsDirectory,     smtp->m_DomainsMail1Directory, smtp->m_DomainsMail2Directory,
          smtp->m_DomainsMail3Directory, smtp->m_DomainsMail4Directory, smtp->m_DomainsMail5Directory,
          smtp->m_DomainsRetryDirectory, smtp->m_Pop3ExternalDirectory, smtp->m_Pop3RetrieverDirectory,
          smtp->m_WorkingDirectory};
}

bool UnderDispatchRoots(const std::string& path) {
  if (path.empty()) return false;
  for (const std::string& root : DispatchRoots())
    if (!root.empty() && zr::sys::PathWithin(path, root)) return true;
  return false;
}

bool DispatchAllowed(const char* routine, const std::string& file, const std::string& root) {
  if (UnderDispatchRoots(file) && UnderDispatchRoots(root)) return true;
  ZRLibWriteLog(__FILE__, __LINE__, routine, "DTT: %s Refused for '%s' under '%s': outside the spool and mailboxes",
                routine, file.c_str(), root.c_str());
  return false;
}

ZRDataChecks* Checks() { return g_checks.load(); }

// A keyword check slot.
HRESULT Keyword(int32_t* pBool, BSTR searched, int32_t* piKey, ZRDataChecks::Keyword kind) {
  if (!pBool || !piKey) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string text = Text(searched);
  int32_t row = 0;
  bool matched = checks->KeywordCheck(kind, text.c_str(), &row);
  *pBool = matched ? 1 : 0;
  *piKey = matched ? row : 0;
  return S_OK;
}

// A slot that fills a row object of a fixed table.
template <typename Table, typename Run>
HRESULT OnFixedRow(int32_t* pBool, ZRGenericItemDataIDL* record, Run run) {
  if (!RecordOk(record) || !pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  Table& table = ZRTableRegistry::Get<Table>();
  ZRGenericItem row(&table, RowColumns(table), 0);
  row.SetKey(record->m_iKey);
  row.SetIndex(record->m_iRow);
  bool found = run(*checks, &row);
  WriteBack(record, row, found);
  *pBool = found ? 1 : 0;
  return S_OK;
}

}  // namespace

void CZRDataHandler::SetChecks(ZRDataChecks* checks) { g_checks.store(checks); }
void CZRDataHandler::SetDispatcher(ZRDataDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
void CZRDataHandler::ResetInitialization() { g_initialized.store(0); }

// --- the initialisation flag and the stubs -------------------------------------------------

HRESULT CZRDataHandler::Init() {
  if (g_initialized.exchange(1) != 0)
    ZRLibWriteLog(__FILE__, __LINE__, "CZRDataHandler::Init", "DTT: Initialisation of Instances Already Done");
  return S_OK;
}

HRESULT CZRDataHandler::get_m_InitializationDone(int16_t* pVal) {
  if (!pVal) return S_FALSE;
  *pVal = g_initialized.load();
  return S_OK;
}

HRESULT CZRDataHandler::put_m_InitializationDone(int16_t unnamed) {
  g_initialized.store(unnamed);
  return S_OK;
}

HRESULT CZRDataHandler::UnExpected() {
  ZRLibWriteLog(__FILE__, __LINE__, "CZRDataHandler::UnExpected", "UnExpected Call");
  return S_FALSE;
}

HRESULT CZRDataHandler::NotImplemented() {
  ZRLibWriteLog(__FILE__, __LINE__, "CZRDataHandler::NotImplemented", "Not Implemented Call");
  return S_FALSE;
}

// --- finding rows ----------------------------------------------------------------------------

HRESULT CZRDataHandler::FindIVar(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName, VARIANT* pvItem) {
  return FindOnVariant(pBool, bstrDataSet, lColumn, bstrName, pvItem, 0, &ZRGenericHandler::FindI);
}

HRESULT CZRDataHandler::NextIVar(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName, VARIANT* pvItem,
                                 uint32_t ulKey) {
  return FindOnVariant(pBool, bstrDataSet, lColumn, bstrName, pvItem, ulKey, &ZRGenericHandler::NextI);
}

HRESULT CZRDataHandler::FindIStr(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName, int32_t lRetCol,
                                 BSTR* pbstrResult) {
  if (!pBool || !bstrName) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericItem row(table, RowColumns(*table), 0);
  ZRGenericHandlerContext context;
  std::string text = Text(bstrName);
  bool found = table->FindI(&context, lColumn, text.c_str(), &row, false);
  *pBool = found ? 1 : 0;
  // A column the row does not have gives "".
  if (found) PutText(pbstrResult, row.View(lRetCol));
  return S_OK;
}

HRESULT CZRDataHandler::FindI(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName,
                              ZRGenericItemDataIDL* itemTag) {
  return FindOnRecord(pBool, bstrDataSet, lColumn, bstrName, itemTag, &ZRGenericHandler::FindI);
}

HRESULT CZRDataHandler::NextI(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName,
                              ZRGenericItemDataIDL* itemTag) {
  return FindOnRecord(pBool, bstrDataSet, lColumn, bstrName, itemTag, &ZRGenericHandler::NextI);
}

HRESULT CZRDataHandler::FindW(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName,
                              ZRGenericItemDataIDL* itemTag) {
  return FindOnRecord(pBool, bstrDataSet, lColumn, bstrName, itemTag, &ZRGenericHandler::FindW);
}

HRESULT CZRDataHandler::NextW(int32_t* pBool, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName,
                              ZRGenericItemDataIDL* itemTag) {
  return FindOnRecord(pBool, bstrDataSet, lColumn, bstrName, itemTag, &ZRGenericHandler::NextW);
}

HRESULT CZRDataHandler::GetByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, ZRGenericItemDataIDL* itemTag) {
  if (!RecordOk(itemTag) || !pBool) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericItem row(table, RowColumns(*table), 0);
  row.SetKey(itemTag->m_iKey);
  row.SetIndex(itemTag->m_iRow);
  ZRGenericHandlerContext context;
  bool found = table->GetByKey(&context, uKey, &row, false);
  WriteBack(itemTag, row, found);
  *pBool = found ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::GetByKeyStr(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol,
                                    BSTR* pbstrResult) {
  if (!pBool) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  char buffer[4096];
  bool found = table->GetByKey(&context, uKey, iCol, buffer, sizeof buffer, false);
  *pBool = found ? 1 : 0;
  PutText(pbstrResult, found ? buffer : "");
  return S_OK;
}

HRESULT CZRDataHandler::CountI(int32_t* piCount, BSTR bstrDataSet, int32_t lColumn, BSTR bstrName) {
  if (!piCount) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  std::string text = Text(bstrName);
  *piCount = table->CountI(&context, lColumn, text.c_str(), false);
  return S_OK;
}

// --- counts, keys and the table's shape --------------------------------------------------------

HRESULT CZRDataHandler::InitializeSemaphoreLock(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.InitializeSemaphoreLock(); });
}

HRESULT CZRDataHandler::GetCount(BSTR bstrDataSet, int32_t* pCount) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_OK;
  ZRGenericHandlerContext context;
  if (pCount) *pCount = table->GetCount(&context);
  return S_OK;
}

HRESULT CZRDataHandler::GetKey(BSTR bstrDataSet, int32_t iX, uint32_t* puKey) {
  if (!puKey) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  *puKey = table->GetKey(&context, iX, false);
  return S_OK;
}

HRESULT CZRDataHandler::GetMaxCols(BSTR bstrDataSet, int32_t* pCount) {
  if (!pCount) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  *pCount = table->GetMaxCols();
  return S_OK;
}

HRESULT CZRDataHandler::GetMaxRows(int32_t* piCol, BSTR bstrDataSet) {
  if (!piCol) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  *piCol = table->GetMaxRows();
  return S_OK;
}

HRESULT CZRDataHandler::SetMaxCols(BSTR bstrDataSet, int32_t iCols) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  table->SetMaxCols(iCols);
  return S_OK;
}

HRESULT CZRDataHandler::SetLimit(BSTR bstrDataSet, int32_t iLimit) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  table->SetLimit(iLimit);
  return S_OK;
}

// --- cells by key ---------------------------------------------------------------------------------

HRESULT CZRDataHandler::GetLongByKey(int32_t* pLong, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  return KeyValue(pLong, bstrDataSet, S_OK, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.GetLongByKey(&c, uKey, iCol, false);
  });
}

HRESULT CZRDataHandler::GetULongByKey(uint32_t* pLong, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  return KeyValue(pLong, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.GetULongByKey(&c, uKey, iCol, false);
  });
}

HRESULT CZRDataHandler::GetFloatByKey(float* pFloat, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  return KeyValue(pFloat, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.GetFloatByKey(&c, uKey, iCol, false);
  });
}

HRESULT CZRDataHandler::GetDoubleByKey(double* pDouble, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_OK;
  ZRGenericHandlerContext context;
  if (pDouble) *pDouble = table->GetDoubleByKey(&context, uKey, iCol, false);
  return S_OK;
}

HRESULT CZRDataHandler::GetLLongByKey(int64_t* pLong, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  // All 64 bits of the cell: time cells hold dates past 2038 and -1.
  return KeyValue(pLong, bstrDataSet, S_OK, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.GetTimeByKey(&c, uKey, iCol, false);
  });
}

HRESULT CZRDataHandler::SetLongByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol, int32_t lValue) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetLongByKey(&c, uKey, iCol, lValue, false);
  });
}

HRESULT CZRDataHandler::SetULongByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol,
                                      uint32_t lValue) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetULongByKey(&c, uKey, iCol, lValue, false);
  });
}

HRESULT CZRDataHandler::SetFloatByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol, float lValue) {
  return KeyChange(pBool, bstrDataSet, S_OK, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetFloatByKey(&c, uKey, iCol, lValue, false);
  });
}

HRESULT CZRDataHandler::SetDoubleByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol,
                                       double lValue) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetDoubleByKey(&c, uKey, iCol, lValue, false);
  });
}

HRESULT CZRDataHandler::SetLLongByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol,
                                      int64_t lValue) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetTimeByKey(&c, uKey, iCol, lValue, false);
  });
}

HRESULT CZRDataHandler::IncrementIntByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.IncrementIntByKey(&c, uKey, iCol, false);
  });
}

HRESULT CZRDataHandler::DecrementIntByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_OK;
  ZRGenericHandlerContext context;
  bool done = table->DecrementIntByKey(&context, uKey, iCol, false);
  if (pBool) *pBool = done ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::SetStringByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey, int32_t iCol,
                                       BSTR bstrValue) {
  std::string text = Text(bstrValue);
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.SetByKey(&c, uKey, iCol, text.c_str(), false);
  });
}

HRESULT CZRDataHandler::DelByKey(int32_t* pBool, BSTR bstrDataSet, uint32_t uKey) {
  return KeyChange(pBool, bstrDataSet, S_FALSE, [&](ZRGenericHandler& t, ZRGenericHandlerContext& c) {
    return t.Del(&c, uKey, false);
  });
}

// --- rows as a whole -----------------------------------------------------------------------------------

HRESULT CZRDataHandler::Add(uint32_t* puKey, BSTR bstrDataSet, VARIANT* pvItem) {
  if (!pvItem || pvItem->vt != VT_ARRAY || !puKey) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  if (!pvItem->parray) return S_FALSE;
  int32_t upper = int32_t(pvItem->parray->cElements) - 1;
  // 1 to 15 texts make a row; none, or 16 and more, add nothing.
  if (upper < 0 || upper > 14) return S_OK;
  std::vector<std::string> texts;
  for (int32_t i = 0; i <= upper; ++i) texts.emplace_back(ZRBstrView(pvItem->parray->pvData[i]));
  std::vector<const char*> cells;
  for (const std::string& text : texts) cells.push_back(text.c_str());
  ZRGenericHandlerContext context;
  uint32_t key = table->Add(&context, cells.data(), cells.size(), false);
  *puKey = key;
  return S_OK;
}

HRESULT CZRDataHandler::ReplaceRows(int32_t* pCount, BSTR bstrDataSet, int32_t iCol, BSTR bstrOld, BSTR bstrNew) {
  if (!pCount) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  std::string before = Text(bstrOld), after = Text(bstrNew);
  *pCount = table->ReplaceRows(&context, iCol, before.c_str(), after.c_str(), false);
  return S_OK;
}

HRESULT CZRDataHandler::DeleteRows(int32_t* piCol, BSTR bstrDataSet, int32_t iCol, BSTR bstrText) {
  if (!piCol) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  std::string text = Text(bstrText);
  *piCol = table->DeleteRows(&context, iCol, text.c_str(), false);
  return S_OK;
}

// --- sorting ----------------------------------------------------------------------------------------------

HRESULT CZRDataHandler::SetSort(BSTR bstrDataSet, int32_t iCol) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  table->SetSort(iCol);
  return S_OK;
}

HRESULT CZRDataHandler::GetSort(int32_t* piCol, BSTR bstrDataSet) {
  if (!piCol) return S_FALSE;
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  *piCol = table->GetSort();
  return S_OK;
}

HRESULT CZRDataHandler::SortTemp(BSTR bstrDataSet, int32_t iCol, int32_t iDirection) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  table->SortTemp(&context, iCol, iDirection, false);
  return S_OK;
}

HRESULT CZRDataHandler::Sort(BSTR bstrDataSet, int32_t iCol) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  table->Sort(&context, iCol, false);
  return S_OK;
}

// --- flags ----------------------------------------------------------------------------------------------------

HRESULT CZRDataHandler::LoadedOnce(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.LoadedOnce(); });
}

HRESULT CZRDataHandler::SetLoadedOnce(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) { return t.SetLoadedOnce(lBool != 0); });
}

HRESULT CZRDataHandler::GetReadOnly(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetReadOnly(); });
}

HRESULT CZRDataHandler::SetReadOnly(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) { return t.SetReadOnly(lBool != 0); });
}

HRESULT CZRDataHandler::GetStatistics(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetStatistics(); });
}

HRESULT CZRDataHandler::SetStatistics(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) { return t.SetStatistics(lBool != 0); });
}

HRESULT CZRDataHandler::GetAutoRefresh(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetAutoRefresh(); });
}

HRESULT CZRDataHandler::SetAutoRefresh(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) { return t.SetAutoRefresh(lBool != 0); });
}

// The unique setters answer the flag's previous value, as the others do.
HRESULT CZRDataHandler::GetUnique(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetUnique(); });
}

HRESULT CZRDataHandler::SetUnique(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) {
    bool previous = t.GetUnique();
    t.SetUnique(lBool != 0);
    return previous;
  });
}

HRESULT CZRDataHandler::GetUniqW(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetUniqW(); });
}

HRESULT CZRDataHandler::SetUniqW(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) {
    bool previous = t.GetUniqW();
    t.SetUniqW(lBool != 0);
    return previous;
  });
}

HRESULT CZRDataHandler::GetUniqI(int32_t* pBool, BSTR bstrDataSet) {
  return Flag(pBool, bstrDataSet, [](ZRGenericHandler& t) { return t.GetUniqI(); });
}

HRESULT CZRDataHandler::SetUniqI(int32_t* pBool, BSTR bstrDataSet, int32_t lBool) {
  return Flag(pBool, bstrDataSet, [&](ZRGenericHandler& t) {
    bool previous = t.GetUniqI();
    t.SetUniqI(lBool != 0);
    return previous;
  });
}

// --- the file ---------------------------------------------------------------------------------------------------

HRESULT CZRDataHandler::GetFilename(BSTR bstrDataSet, BSTR* pbstrResult) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  std::string path = table->GetFilename(&context);
  if (!path.empty()) PutText(pbstrResult, path);
  return S_OK;
}

HRESULT CZRDataHandler::Load(BSTR bstrDataSet) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  ZRGenericHandlerContext context;
  table->Load(&context);
  return S_OK;
}

HRESULT CZRDataHandler::LoadFromFile(BSTR bstrDataSet, BSTR bstrFilename, BSTR bstrAppl) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  std::string file = Text(bstrFilename), application = Text(bstrAppl);
  if (!FileAllowed("CZRDataHandler::LoadFromFile", file)) return S_OK;
  ZRGenericHandlerContext context;
  table->LoadFromFile(&context, file.empty() ? nullptr : file.c_str(), application.c_str());
  return S_OK;
}

HRESULT CZRDataHandler::Save(BSTR bstrDataSet, BSTR bstrFilename) {
  ZRGenericHandler* table = FindTable(bstrDataSet);
  if (!table) return S_FALSE;
  std::string file = Text(bstrFilename);
  if (!FileAllowed("CZRDataHandler::Save", file)) return S_OK;
  ZRGenericHandlerContext context;
  if (!file.empty()) return table->Save(&context, file.c_str()) ? S_OK : STG_E_WRITEFAULT;
  // A client's save after its changes: the file holds them before the
  // answer goes, or the client is told it does not, and then no program
  // may go on seeing them (nor may a later save write them): that
  // client's changes since the file was last written are taken back, and
  // only those; the other clients' stay for the next save.
  if (table->SaveIfModified(&context, true, __FILE__, __LINE__)) return S_OK;
  if (!table->IsModified()) return S_OK;
  table->UndoChangesOf(&context, ZRChangeMaker::Current());
  return STG_E_WRITEFAULT;
}

HRESULT CZRDataHandler::SaveTogether(BSTR bstrDataSets, BSTR* pbstrFailed, BSTR* pbstrNotPutBack) {
  std::vector<ZRGenericHandler*> tables;
  std::string names = Text(bstrDataSets);
  for (size_t start = 0; start < names.size();) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) {
      std::string name = names.substr(start, end - start);
      ZRGenericHandler* table = ZRAbstractHandler::GetHandler(name.c_str());
      if (!table) return S_FALSE;
      tables.push_back(table);
    }
    start = end + 1;
  }
  if (tables.empty()) return S_FALSE;
  ZRGenericHandlerContext context;
  std::string failed;
  std::vector<std::string> notPutBack;
  if (ZRGenericHandler::SaveTogether(tables, &context, &failed, &notPutBack)) return S_OK;
  // As a failed Save: no program goes on seeing changes whose maker was
  // told they were not saved, in any of the tables; a file that could not
  // be put back holds its table's rows, which stay.
  std::string kept;
  for (const std::string& path : notPutBack) kept.append(path).append("\n");
  for (ZRGenericHandler* table : tables) {
    if (std::find(notPutBack.begin(), notPutBack.end(), table->GetFilePath()) != notPutBack.end()) continue;
    if (table->IsModified()) table->UndoChangesOf(&context, ZRChangeMaker::Current());
  }
  PutText(pbstrFailed, failed);
  PutText(pbstrNotPutBack, kept);
  return STG_E_WRITEFAULT;
}

// --- checks of particular tables --------------------------------------------------------------------------------

HRESULT CZRDataHandler::DKCheck(int32_t* pBool, BSTR bstrSearched, int32_t* piKey) {
  return Keyword(pBool, bstrSearched, piKey, ZRDataChecks::Keyword::Denied);
}

HRESULT CZRDataHandler::DKCheckSmart(int32_t* pBool, BSTR bstrSearched, int32_t* piKey) {
  return Keyword(pBool, bstrSearched, piKey, ZRDataChecks::Keyword::DeniedSmart);
}

HRESULT CZRDataHandler::DKCheckStart(int32_t* pBool, BSTR bstrSearched, int32_t* piKey) {
  return Keyword(pBool, bstrSearched, piKey, ZRDataChecks::Keyword::DeniedStart);
}

HRESULT CZRDataHandler::FKCheck(int32_t* pBool, BSTR bstrSearched, int32_t* piKey) {
  return Keyword(pBool, bstrSearched, piKey, ZRDataChecks::Keyword::Friend);
}

HRESULT CZRDataHandler::FKCheckStart(int32_t* pBool, BSTR bstrSearched, int32_t* piKey) {
  return Keyword(pBool, bstrSearched, piKey, ZRDataChecks::Keyword::FriendStart);
}

HRESULT CZRDataHandler::DLFind(int32_t* pReturn, BSTR bstrName, int32_t bHostLocal) {
  if (!pReturn) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string name = Text(bstrName);
  *pReturn = checks->DistListFind(name.c_str(), bHostLocal != 0);
  return S_OK;
}

HRESULT CZRDataHandler::DLNext(int32_t* pReturn, BSTR bstrName, int32_t bHostLocal, int32_t iLast) {
  if (!pReturn) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string name = Text(bstrName);
  *pReturn = checks->DistListNext(name.c_str(), bHostLocal != 0, iLast);
  return S_OK;
}

HRESULT CZRDataHandler::DBCheck(int32_t* pBool, BSTR bstrAddress, BSTR* pbstrReturn) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string address = Text(bstrAddress);
  char report[128] = {};
  *pBool = checks->DnsBlockCheck(address.c_str(), report, sizeof report) ? 1 : 0;
  PutText(pbstrReturn, report);
  return S_OK;
}

HRESULT CZRDataHandler::DBCheckIP(int32_t* pBool, uint32_t ulAddress, BSTR* pbstrReturn) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  char report[128] = {};
  *pBool = checks->DnsBlockCheckIP(ulAddress, report, sizeof report) ? 1 : 0;
  PutText(pbstrReturn, report);
  return S_OK;
}

HRESULT CZRDataHandler::P3CheckUserAndPassword(int32_t* pBool, BSTR bstrUsername, BSTR bstrPassword) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string user = Text(bstrUsername), password = Text(bstrPassword);
  *pBool = checks->CheckUserAndPassword(user.c_str(), password.c_str()) ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::P3CheckUserCRAMMD5(int32_t* pBool, BSTR bstrUsername, BSTR bstrText, BSTR bstrDigest) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string user = Text(bstrUsername), text = Text(bstrText), digest = Text(bstrDigest);
  *pBool = checks->CheckUserCRAMMD5(user.c_str(), text.c_str(), digest.c_str()) ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::P3CheckUserMD5(int32_t* pBool, BSTR bstrUsername, BSTR bstrText, BSTR bstrDigest) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string user = Text(bstrUsername), text = Text(bstrText), digest = Text(bstrDigest);
  *pBool = checks->CheckUserMD5(user.c_str(), text.c_str(), digest.c_str()) ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::P3CheckUserDigestMD5(int32_t* pBool, BSTR bstrServerText, BSTR bstrClientText,
                                             BSTR* pbstrServerResponse) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  // Writable copies of the two texts, as the check edits them in place.
  std::string server = Text(bstrServerText), client = Text(bstrClientText);
  std::vector<char> serverText(server.begin(), server.end()), clientText(client.begin(), client.end());
  serverText.push_back('\0');
  clientText.push_back('\0');
  char response[1024] = {};
  *pBool = checks->CheckUserDigestMD5(serverText.data(), clientText.data(), response, sizeof response) ? 1 : 0;
  PutText(pbstrServerResponse, response);
  return S_OK;
}

HRESULT CZRDataHandler::P3CalcUserCRAMMD5(int32_t* pBool, BSTR bstrUsername, BSTR bstrPassword, BSTR bstrText,
                                          BSTR* pbstrDigest) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string user = Text(bstrUsername), password = Text(bstrPassword), text = Text(bstrText);
  char digest[128] = {};
  *pBool = checks->CalcUserCRAMMD5(user.c_str(), password.c_str(), text.c_str(), digest, sizeof digest) ? 1 : 0;
  PutText(pbstrDigest, digest);
  return S_OK;
}

HRESULT CZRDataHandler::DRDispatchOneMessage(BSTR bstrFilename, BSTR bstrRootDir, BSTR bstrUser, BSTR bstrMbx,
                                             BSTR bstrPhase, int32_t bInbox) {
  ZRDataDispatcher* dispatcher = g_dispatcher.load();
  if (!dispatcher) return E_NOTIMPL;
  std::string file = Text(bstrFilename), root = Text(bstrRootDir);
  if (!DispatchAllowed("CZRDataHandler::DRDispatchOneMessage", file, root)) return S_OK;
  std::string user = Text(bstrUser), mailbox = Text(bstrMbx), phase = Text(bstrPhase);
  dispatcher->DispatchOneMessage(file.c_str(), root.c_str(), user.c_str(), mailbox.c_str(), phase.c_str(),
                                 bInbox != 0);
  return S_OK;
}

HRESULT CZRDataHandler::DRDispatchRcptMessage(BSTR bstrRootDir, BSTR bstrFilename, BSTR bstrEmail, BSTR bstrMbx) {
  ZRDataDispatcher* dispatcher = g_dispatcher.load();
  if (!dispatcher) return E_NOTIMPL;
  std::string file = Text(bstrFilename), root = Text(bstrRootDir);
  if (!DispatchAllowed("CZRDataHandler::DRDispatchRcptMessage", file, root)) return S_OK;
  std::string address = Text(bstrEmail), mailbox = Text(bstrMbx);
  dispatcher->DispatchRcptMessage(root.c_str(), file.c_str(), address.c_str(), mailbox.c_str());
  return S_OK;
}

HRESULT CZRDataHandler::SSSearchOrAdd(int32_t* pBool, BSTR bstrDomain, BSTR bstrRouter,
                                      ZRGenericItemDataIDL* itemTag) {
  std::string domain = Text(bstrDomain), router = Text(bstrRouter);
  return OnFixedRow<ZRSmtpServer>(pBool, itemTag, [&](ZRDataChecks& checks, ZRGenericItem* row) {
    return checks.SearchOrAdd(domain.c_str(), router.c_str(), row);
  });
}

HRESULT CZRDataHandler::IRCheckAction(int32_t* pBool, BSTR bstrAddress, uint8_t charAction) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string address = Text(bstrAddress);
  *pBool = checks->RangeCheckAction(address.c_str(), char(charAction)) ? 1 : 0;
  return S_OK;
}

HRESULT CZRDataHandler::IRGetAction(int32_t* pBool, BSTR bstrAddress, BSTR* pbstrAction) {
  if (!pBool) return S_FALSE;
  ZRDataChecks* checks = Checks();
  if (!checks) return E_NOTIMPL;
  std::string address = Text(bstrAddress);
  char action[64] = {};
  *pBool = checks->RangeGetAction(address.c_str(), action, sizeof action) ? 1 : 0;
  PutText(pbstrAction, action);
  return S_OK;
}

HRESULT CZRDataHandler::IRCheckAddress(int32_t* pBool, BSTR bstrAdcdress, ZRGenericItemDataIDL* itemTag) {
  std::string address = Text(bstrAdcdress);
  return OnFixedRow<ZRInternicRanges>(pBool, itemTag, [&](ZRDataChecks& checks, ZRGenericItem* row) {
    return checks.RangeCheckAddress(address.c_str(), row);
  });
}

HRESULT CZRDataHandler::IRFind(int32_t* pBool, BSTR bstrAdcdress, ZRGenericItemDataIDL* itemTag) {
  std::string address = Text(bstrAdcdress);
  return OnFixedRow<ZRInternicRanges>(pBool, itemTag, [&](ZRDataChecks& checks, ZRGenericItem* row) {
    return checks.RangeFind(address.c_str(), row);
  });
}
