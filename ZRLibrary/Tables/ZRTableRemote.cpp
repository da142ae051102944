// The data-server form of the table operations (see ZRTableRemote.h).
#include "ZRTableRemote.h"

#include <algorithm>
#include <vector>

#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRGenericHandler.h"
#include "ZRItemDataBstr.h"

namespace {

// One call's client and the table's name as a BSTR.
struct Call {
  // The members are initialized in the order they are declared, not as listed here: handler is
  // fetched from client, so client must stay declared before it.
  Call(const ZRGenericHandler& table, ZRGenericHandlerContext* context)
      : client(context), handler(client.GetDataHandler()), name(table.GetName()) {}
  // Lives as long as the Call, which each operation keeps on its stack until it returns; the
  // handler fetched from it is used only within that time.
  ZRCOMClient client;
  // Null when the client has no data handler to give. Every operation tests it before the first
  // use and then returns its failure value without a report of its own.
  IZRDataHandler* handler;
  ZRBstr name;
};

// The status of a call: true for S_OK; anything else is reported.
bool Succeeded(HRESULT status, const char* place, int line) {
  // Stricter than the usual COM test: S_FALSE and other positive codes also count as failures here
  // and are reported. Callers must then not use what the call wrote to its out values.
  if (status == S_OK) return true;
  ZRCOMClient::ReportError(place, line, status);
  return false;
}

using FindMethod = HRESULT (IZRDataHandler::*)(int32_t*, BSTR, int32_t, BSTR, ZRGenericItemDataIDL*);

// The shared path of FindI, NextI, FindW and NextW, which differ only in the server method and the
// name used in reports. The caller's item goes out as a record, the server fills that record, and
// TakeBack brings it into the item again.
bool RowCall(ZRGenericHandler& table, ZRGenericHandlerContext* context, ZRGenericItem* item, const char* place,
             int line, FindMethod method, int32_t column, const char* text) {
  // Tested before the Call is made, so a null item costs no client.
  if (!item) return false;
  Call call(table, context);
  if (!call.handler) return false;
  ZRBstr value(text);
  ZRItemDataBstr record(table, *item);
  int32_t found = 0;
  if (!Succeeded((call.handler->*method)(&found, call.name.GetBstr(), column, value.GetBstr(), record.Get()), place,
                 line))
    return false;
  // Runs whether or not a row was found. The call itself succeeded, so a record that cannot be
  // taken back is reported with S_OK as its status, and the result still follows found.
  if (!record.TakeBack(*item)) ZRCOMClient::ReportError(place, line, S_OK);
  return found != 0;
}

// A by-key value: the first value, or the one the server gave.
template <typename Value>
Value KeyValue(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key, int32_t column,
               HRESULT (IZRDataHandler::*method)(Value*, BSTR, uint32_t, int32_t), const char* place, int line) {
  // The caller cannot tell a failed call from a cell that holds zero: both give 0.
  Call call(table, context);
  Value value{};
  if (!call.handler) return value;
  // Kept apart from value, so that something written by a call that then failed is not returned.
  Value out{};
  if (!Succeeded((call.handler->*method)(&out, call.name.GetBstr(), key, column), place, line)) return value;
  return out;
}

// The server answers twice: the status says whether the call went through, done whether the value
// was set. Both must be good for true, so false alone does not tell which one failed.
template <typename Value>
bool KeySet(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key, int32_t column,
            Value value, HRESULT (IZRDataHandler::*method)(int32_t*, BSTR, uint32_t, int32_t, Value),
            const char* place, int line) {
  Call call(table, context);
  if (!call.handler) return false;
  int32_t done = 0;
  if (!Succeeded((call.handler->*method)(&done, call.name.GetBstr(), key, column, value), place, line)) return false;
  return done != 0;
}

// One row per flag: the pair of server methods and the names under which their failures are
// reported. With it GetFlag and SetFlag need no switch.
struct FlagMethods {
  HRESULT (IZRDataHandler::*get)(int32_t*, BSTR);
  HRESULT (IZRDataHandler::*set)(int32_t*, BSTR, int32_t);
  const char* getPlace;
  const char* setPlace;
};

// The flag's numeric value is the index, so the rows must stand in the order of the Flag
// enumerators, starting at 0. A new enumerator needs its row at the same place, or the flags after
// it would call the wrong methods.
const FlagMethods& MethodsOf(ZRTableRemote::Flag flag) {
  static const FlagMethods kFlags[] = {
      {&IZRDataHandler::GetReadOnly, &IZRDataHandler::SetReadOnly, "ZRGenericHandler::GetReadOnly",
       "ZRGenericHandler::SetReadOnly"},
      {&IZRDataHandler::GetStatistics, &IZRDataHandler::SetStatistics, "ZRGenericHandler::GetStatistics",
       "ZRGenericHandler::SetStatistics"},
      {&IZRDataHandler::GetAutoRefresh, &IZRDataHandler::SetAutoRefresh, "ZRGenericHandler::GetAutoRefresh",
       "ZRGenericHandler::SetAutoRefresh"},
      {&IZRDataHandler::GetUnique, &IZRDataHandler::SetUnique, "ZRGenericHandler::GetUnique",
       "ZRGenericHandler::SetUnique"},
      {&IZRDataHandler::GetUniqW, &IZRDataHandler::SetUniqW, "ZRGenericHandler::GetUniqW",
       "ZRGenericHandler::SetUniqW"},
      {&IZRDataHandler::GetUniqI, &IZRDataHandler::SetUniqI, "ZRGenericHandler::GetUniqI",
       "ZRGenericHandler::SetUniqI"},
      {&IZRDataHandler::LoadedOnce, &IZRDataHandler::SetLoadedOnce, "ZRGenericHandler::LoadedOnce",
       "ZRGenericHandler::SetLoadedOnce"},
  };
  // The array is static, so the reference stays good after the return.
  return kFlags[int(flag)];
}

}  // namespace

// One object can serve all tables and threads: the operations below read no member of it, and each
// builds its own client. The first call creates it, even when several threads come at once.
ZRTableRemote& ZRTableRemote::Default() {
  static ZRTableRemote* remote = new ZRTableRemote;  // never destroyed: tables live to the end
  return *remote;
}

// --- row operations ------------------------------------------------------------------

bool ZRTableRemote::FindI(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                          const char* text, ZRGenericItem* item) {
  // __LINE__ is taken here and passed down, so a report points to the operation and not to the
  // helper they share.
  return RowCall(table, context, item, "ZRGenericHandler::FindI", __LINE__, &IZRDataHandler::FindI, column, text);
}

// No position is kept on this side between FindI and NextI: the column, the text and the caller's
// item are all sent again.
bool ZRTableRemote::NextI(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                          const char* text, ZRGenericItem* item) {
  return RowCall(table, context, item, "ZRGenericHandler::NextI", __LINE__, &IZRDataHandler::NextI, column, text);
}

// Same path as FindI with another server method; the text is passed on as given and the matching
// is left to the server.
bool ZRTableRemote::FindW(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                          const char* text, ZRGenericItem* item) {
  return RowCall(table, context, item, "ZRGenericHandler::FindW", __LINE__, &IZRDataHandler::FindW, column, text);
}

bool ZRTableRemote::NextW(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                          const char* text, ZRGenericItem* item) {
  return RowCall(table, context, item, "ZRGenericHandler::NextW", __LINE__, &IZRDataHandler::NextW, column, text);
}

// Repeats the steps of RowCall, because the server method takes a key in place of a column and a
// text and so does not fit FindMethod.
bool ZRTableRemote::GetByKey(ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                             ZRGenericItem* item) {
  if (!item) return false;
  Call call(table, context);
  if (!call.handler) return false;
  ZRItemDataBstr record(table, *item);
  int32_t found = 0;
  if (!Succeeded(call.handler->GetByKey(&found, call.name.GetBstr(), key, record.Get()), "ZRGenericHandler::GetByKey",
                 __LINE__))
    return false;
  // As in RowCall, a record that cannot be taken back is reported but does not change the result.
  if (!record.TakeBack(*item)) ZRCOMClient::ReportError("ZRGenericHandler::GetByKey", __LINE__, S_OK);
  return found != 0;
}

// --- counts and keys ------------------------------------------------------------------

int32_t ZRTableRemote::GetCount(const ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  // An unreachable server and an empty table both give 0; only a failed call leaves a report. The
  // place of the out value differs between server methods: last here and in GetMaxCols, first in
  // GetMaxRows.
  Call call(table, context);
  int32_t count = 0;
  if (!call.handler) return 0;
  if (!Succeeded(call.handler->GetCount(call.name.GetBstr(), &count), "ZRGenericHandler::GetCount", __LINE__)) return 0;
  return count;
}

// All bits set means "no key". Add is different: its failure value is 0, so the two results need
// different tests.
uint32_t ZRTableRemote::GetKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t row) {
  Call call(table, context);
  uint32_t key = 0xFFFFFFFFu;
  if (!call.handler) return key;
  // The constant is returned again rather than key, since the failed call may have written to key.
  if (!Succeeded(call.handler->GetKey(call.name.GetBstr(), row, &key), "ZRGenericHandler::GetKey", __LINE__))
    return 0xFFFFFFFFu;
  return key;
}

// Takes no context, as do GetMaxRows and the property operations further down, so the client is
// made with a null one.
int32_t ZRTableRemote::GetMaxCols(const ZRGenericHandler& table) {
  Call call(table, nullptr);
  int32_t count = 0;
  if (!call.handler) return 0;
  if (!Succeeded(call.handler->GetMaxCols(call.name.GetBstr(), &count), "ZRGenericHandler::GetMaxCols", __LINE__))
    return 0;
  return count;
}

int32_t ZRTableRemote::GetMaxRows(const ZRGenericHandler& table) {
  Call call(table, nullptr);
  int32_t count = 0;
  if (!call.handler) return 0;
  if (!Succeeded(call.handler->GetMaxRows(&count, call.name.GetBstr()), "ZRGenericHandler::GetMaxRows", __LINE__))
    return 0;
  return count;
}

// 0 means that no row matched or that the call failed.
int32_t ZRTableRemote::CountI(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                              const char* text) {
  Call call(table, context);
  if (!call.handler) return 0;
  ZRBstr value(text);
  int32_t count = 0;
  if (!Succeeded(call.handler->CountI(&count, call.name.GetBstr(), column, value.GetBstr()), "ZRGenericHandler::CountI",
                 __LINE__))
    return 0;
  return count;
}

// --- cells by key ----------------------------------------------------------------------

int32_t ZRTableRemote::GetLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                    int32_t column) {
  // The template argument is written out and must agree with the server method's out type;
  // KeyValue supplies the zero that stands for a failure.
  return KeyValue<int32_t>(table, context, key, column, &IZRDataHandler::GetLongByKey,
                           "ZRGenericHandler::GetLongByKey", __LINE__);
}

uint32_t ZRTableRemote::GetULongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                      int32_t column) {
  return KeyValue<uint32_t>(table, context, key, column, &IZRDataHandler::GetULongByKey,
                            "ZRGenericHandler::GetULongByKey", __LINE__);
}

float ZRTableRemote::GetFloatByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                   int32_t column) {
  return KeyValue<float>(table, context, key, column, &IZRDataHandler::GetFloatByKey,
                         "ZRGenericHandler::GetFloatByKey", __LINE__);
}

double ZRTableRemote::GetDoubleByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                     int32_t column) {
  return KeyValue<double>(table, context, key, column, &IZRDataHandler::GetDoubleByKey,
                          "ZRGenericHandler::GetDoubleByKey", __LINE__);
}

// Failures are reported as GetTimeByKey, so that is the name to look for in the reports of 64-bit
// cells.
int64_t ZRTableRemote::GetLLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                     int32_t column) {
  return KeyValue<int64_t>(table, context, key, column, &IZRDataHandler::GetLLongByKey,
                           "ZRGenericHandler::GetTimeByKey", __LINE__);
}

// The fixed-buffer form of GetByKeyText. With a capacity of 4, the text "abcdef" leaves "abc" and
// a terminating zero; the cut is not reported, as the result only says whether the server found
// the cell. A null buffer or a capacity of 0 still makes the call and gives that answer.
bool ZRTableRemote::GetByKeyStr(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                int32_t column, char* buffer, size_t capacity) {
  // Cleared to its full length before the call, so a failure leaves an empty text, and the copy
  // below needs to add no terminator.
  if (buffer && capacity) std::fill(buffer, buffer + capacity, '\0');
  std::string value;
  bool found = GetByKeyText(table, context, key, column, &value);
  // The capacity test also guards the subtraction: with 0, capacity - 1 would wrap to the largest
  // size_t and the copy would run past the buffer.
  if (buffer && capacity) std::copy_n(value.data(), std::min(value.size(), capacity - 1), buffer);
  return found;
}

// out may be null when only the answer matters. It is emptied first, so no failure leaves an
// earlier text in it.
bool ZRTableRemote::GetByKeyText(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                 int32_t column, std::string* out) {
  if (out) out->clear();
  Call call(table, context);
  if (!call.handler) return false;
  int32_t found = 0;
  ZRBstr text;
  // The server writes a new string over the pointer that GetAddress exposes. What the wrapper
  // still held at that moment would be lost, so it is released before.
  text.FreeBstr();
  if (!Succeeded(call.handler->GetByKeyStr(&found, call.name.GetBstr(), key, column, text.GetAddress()),
                 "ZRGenericHandler::GetByKey", __LINE__))
    return false;
  // The view points into the string that text owns, so the characters are copied out before text
  // goes away at the return.
  if (out) out->assign(ZRBstrView(text.GetBstr()));
  return found != 0;
}

// The setters all go through KeySet, which takes the value type from the template argument; it
// must match the last parameter of the server method.
bool ZRTableRemote::SetLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                 int32_t column, int32_t value) {
  return KeySet<int32_t>(table, context, key, column, value, &IZRDataHandler::SetLongByKey,
                         "ZRGenericHandler::SetLongByKey", __LINE__);
}

bool ZRTableRemote::SetULongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                  int32_t column, uint32_t value) {
  return KeySet<uint32_t>(table, context, key, column, value, &IZRDataHandler::SetULongByKey,
                          "ZRGenericHandler::SetULongByKey", __LINE__);
}

bool ZRTableRemote::SetFloatByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                  int32_t column, float value) {
  return KeySet<float>(table, context, key, column, value, &IZRDataHandler::SetFloatByKey,
                       "ZRGenericHandler::SetFloatByKey", __LINE__);
}

bool ZRTableRemote::SetDoubleByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                   int32_t column, double value) {
  return KeySet<double>(table, context, key, column, value, &IZRDataHandler::SetDoubleByKey,
                        "ZRGenericHandler::SetDoubleByKey", __LINE__);
}

// The counterpart of GetLLongByKey, reported as SetTimeByKey in the same manner.
bool ZRTableRemote::SetLLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                  int32_t column, int64_t value) {
  return KeySet<int64_t>(table, context, key, column, value, &IZRDataHandler::SetLLongByKey,
                         "ZRGenericHandler::SetTimeByKey", __LINE__);
}

// Sent as one request instead of a read and a write from here, between which another client could
// change the cell.
bool ZRTableRemote::IncrementIntByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                      int32_t column) {
  Call call(table, context);
  if (!call.handler) return false;
  int32_t done = 0;
  if (!Succeeded(call.handler->IncrementIntByKey(&done, call.name.GetBstr(), key, column),
                 "ZRGenericHandler::IncrementIntByKey", __LINE__))
    return false;
  return done != 0;
}

// Same shape as IncrementIntByKey; true needs both a good status and a nonzero done.
bool ZRTableRemote::DecrementIntByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                      int32_t column) {
  Call call(table, context);
  if (!call.handler) return false;
  int32_t done = 0;
  if (!Succeeded(call.handler->DecrementIntByKey(&done, call.name.GetBstr(), key, column),
                 "ZRGenericHandler::DecrementIntByKey", __LINE__))
    return false;
  return done != 0;
}

// Has its own body because the text must first become a BSTR, which has to live until the call is
// over; KeySet passes plain values only. Reported as SetByKey.
bool ZRTableRemote::SetStringByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                   int32_t column, const char* text) {
  Call call(table, context);
  if (!call.handler) return false;
  ZRBstr value(text);
  int32_t done = 0;
  if (!Succeeded(call.handler->SetStringByKey(&done, call.name.GetBstr(), key, column, value.GetBstr()),
                 "ZRGenericHandler::SetByKey", __LINE__))
    return false;
  return done != 0;
}

// Reported as Del. False covers a failed call as well as a server that deleted nothing.
bool ZRTableRemote::DelByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key) {
  Call call(table, context);
  if (!call.handler) return false;
  int32_t done = 0;
  if (!Succeeded(call.handler->DelByKey(&done, call.name.GetBstr(), key), "ZRGenericHandler::Del", __LINE__))
    return false;
  return done != 0;
}

// --- rows as a whole ---------------------------------------------------------------------

uint32_t ZRTableRemote::Add(const ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* const* texts,
                            size_t count) {
  // The first text must be there, later ones may be null: {"a", null, "c"} is sent as "a", "",
  // "c", while {null, "b"} is refused before any client is made. 0 stands for every failure.
  if (count == 0 || !texts || !texts[0]) return 0;
  Call call(table, context);
  if (!call.handler) return 0;
  // One element per text, a null text as "": every text keeps its column.
  SAFEARRAY* array = SafeArrayCreateVector(uint32_t(count));
  if (!array) return 0;
  // Each element is a newly allocated string that belongs to the array from here on; nothing in
  // this function frees them one by one.
  for (size_t i = 0; i < count; ++i) array->pvData[i] = SysAllocString(texts[i] ? texts[i] : "");
  VARIANT row;
  VariantInit(&row);
  row.vt = VT_ARRAY;
  row.parray = array;
  uint32_t key = 0;
  HRESULT status = call.handler->Add(&key, call.name.GetBstr(), &row);
  // Releases the array together with its strings. It stands before the status test so that the
  // early return on a failure leaks nothing.
  VariantClear(&row);
  if (!Succeeded(status, "ZRGenericHandler::Add", __LINE__)) return 0;
  return key;
}

int32_t ZRTableRemote::ReplaceRows(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                                   const char* oldText, const char* newText) {
  Call call(table, context);
  if (!call.handler) return 0;
  ZRBstr before(oldText), after(newText);
  int32_t count = 0;
  // As specified, the status is not looked at: a failed call replaced nothing.
  HRESULT status = call.handler->ReplaceRows(&count, call.name.GetBstr(), column, before.GetBstr(), after.GetBstr());
  // Unlike DeleteRows, a failure leaves no report, so a caller that gets 0 has no trace of whether
  // the call failed or no row matched.
  return status == S_OK ? count : 0;
}

// Same failure value as ReplaceRows, but here a bad status is reported.
int32_t ZRTableRemote::DeleteRows(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                                  const char* text) {
  Call call(table, context);
  if (!call.handler) return 0;
  ZRBstr value(text);
  int32_t count = 0;
  if (!Succeeded(call.handler->DeleteRows(&count, call.name.GetBstr(), column, value.GetBstr()),
                 "ZRGenericHandler::DeleteRows", __LINE__))
    return 0;
  return count;
}

// There is no separate answer from the server: the status alone is the result. The same holds for
// SortTemp, Load, LoadFromFile and Save.
bool ZRTableRemote::Sort(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column) {
  Call call(table, context);
  if (!call.handler) return false;
  return Succeeded(call.handler->Sort(call.name.GetBstr(), column), "ZRGenericHandler::Sort", __LINE__);
}

// The direction goes to the server unchecked by this side, so its range is the server's matter.
bool ZRTableRemote::SortTemp(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                             int32_t direction) {
  Call call(table, context);
  if (!call.handler) return false;
  return Succeeded(call.handler->SortTemp(call.name.GetBstr(), column, direction), "ZRGenericHandler::SortTemp",
                   __LINE__);
}

// --- properties -------------------------------------------------------------------------------

bool ZRTableRemote::GetFlag(const ZRGenericHandler& table, Flag flag) {
  // A flag that is off and a call that failed both give false; only the failed call is reported.
  Call call(table, nullptr);
  if (!call.handler) return false;
  const FlagMethods& methods = MethodsOf(flag);
  int32_t value = 0;
  if (!Succeeded((call.handler->*methods.get)(&value, call.name.GetBstr()), methods.getPlace, __LINE__)) return false;
  return value != 0;
}

// The result is the number the server hands back, not on itself: switching a flag off can give
// true.
bool ZRTableRemote::SetFlag(const ZRGenericHandler& table, Flag flag, bool on) {
  Call call(table, nullptr);
  if (!call.handler) return false;
  const FlagMethods& methods = MethodsOf(flag);
  int32_t value = 0;
  if (!Succeeded((call.handler->*methods.set)(&value, call.name.GetBstr(), on ? 1 : 0), methods.setPlace, __LINE__))
    return false;
  return value != 0;
}

void ZRTableRemote::SetSort(const ZRGenericHandler& table, int32_t column) {
  Call call(table, nullptr);
  // Succeeded is called only for its report; its answer is dropped, so the caller does not learn
  // of a failure. SetLimit and SetMaxCols do the same.
  if (call.handler) Succeeded(call.handler->SetSort(call.name.GetBstr(), column), "ZRGenericHandler::SetSort", __LINE__);
}

// 0 is also the failure value, so it cannot be told apart from a server that answers 0.
int32_t ZRTableRemote::GetSort(const ZRGenericHandler& table) {
  Call call(table, nullptr);
  if (!call.handler) return 0;
  int32_t column = 0;
  if (!Succeeded(call.handler->GetSort(&column, call.name.GetBstr()), "ZRGenericHandler::GetSort", __LINE__)) return 0;
  return column;
}

// Returns nothing: without a handler the limit is silently not set.
void ZRTableRemote::SetLimit(const ZRGenericHandler& table, int32_t limit) {
  Call call(table, nullptr);
  if (call.handler) Succeeded(call.handler->SetLimit(call.name.GetBstr(), limit), "ZRGenericHandler::SetLimit", __LINE__);
}

void ZRTableRemote::SetMaxCols(const ZRGenericHandler& table, int32_t columns) {
  Call call(table, nullptr);
  if (call.handler)
    Succeeded(call.handler->SetMaxCols(call.name.GetBstr(), columns), "ZRGenericHandler::SetMaxCols", __LINE__);
}

// --- the file ------------------------------------------------------------------------------------

std::string ZRTableRemote::GetFilename(const ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  // An empty path stands for any failure, and also for a table whose path on the server is empty.
  Call call(table, context);
  if (!call.handler) return std::string();
  ZRBstr path;
  // Released before its address is handed out, for the reason given in GetByKeyText.
  path.FreeBstr();
  if (!Succeeded(call.handler->GetFilename(call.name.GetBstr(), path.GetAddress()), "ZRGenericHandler::GetFilename",
                 __LINE__))
    return std::string();
  return std::string(ZRBstrView(path.GetBstr()));
}

// The table is const and only its name is sent: the server loads its own copy, and no rows come
// back into this object.
bool ZRTableRemote::Load(const ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  Call call(table, context);
  if (!call.handler) return false;
  return Succeeded(call.handler->Load(call.name.GetBstr()), "ZRGenericHandler::Load", __LINE__);
}

// Sends the file name as text and not the file's content, so the name must make sense to the
// server.
bool ZRTableRemote::LoadFromFile(const ZRGenericHandler& table, ZRGenericHandlerContext* context,
                                 const char* fileName, const char* application) {
  Call call(table, context);
  if (!call.handler) return false;
  // Both strings are locals and stay alive until the call has returned.
  ZRBstr file(fileName), caller(application);
  return Succeeded(call.handler->LoadFromFile(call.name.GetBstr(), file.GetBstr(), caller.GetBstr()),
                   "ZRGenericHandler::LoadFromFile", __LINE__);
}

// Saves what the server holds; nothing of this table object but its name takes part.
bool ZRTableRemote::Save(const ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* fileName) {
  Call call(table, context);
  if (!call.handler) return false;
  ZRBstr file(fileName);
  return Succeeded(call.handler->Save(call.name.GetBstr(), file.GetBstr()), "ZRGenericHandler::Save", __LINE__);
}

// Sends all the names in one request instead of one Save per table. failed is overwritten and
// notPutBack appended to, neither being tested for null; with an empty list or no handler both
// stay as they were.
bool ZRTableRemote::SaveTogether(const std::vector<ZRGenericHandler*>& tables, ZRGenericHandlerContext* context,
                                 std::string* failed, std::vector<std::string>* notPutBack) {
  if (tables.empty()) return true;
  // The first table only serves to make the client. Its name in the Call is not used, because the
  // list below already contains it.
  Call call(*tables.front(), context);
  if (!call.handler) return false;
  // The data sets one a line (a name holds no line break).
  std::string names;
  // Every name gets its line break, the last one too: two tables A and B give "A\nB\n".
  for (const ZRGenericHandler* table : tables) names.append(table->GetName()).append("\n");
  ZRBstr sets(names.c_str()), failedFile, kept;
  // Both wrappers are emptied before the server writes its own strings into them.
  failedFile.FreeBstr();
  kept.FreeBstr();
  // Kept instead of returned at once: the failed file and the names left over matter most when the
  // save did not succeed, so they are read in either case.
  bool saved = Succeeded(call.handler->SaveTogether(sets.GetBstr(), failedFile.GetAddress(), kept.GetAddress()),
                         "ZRGenericHandler::SaveTogether", __LINE__);
  *failed = std::string(ZRBstrView(failedFile.GetBstr()));
  // Only a view into kept, which must outlive the loop; emplace_back makes the copies that the
  // caller keeps.
  std::string_view rest = ZRBstrView(kept.GetBstr());
  // Takes one line per turn. "A\n\nB" gives A, then an empty line that is skipped, then B, which
  // has no line break after it and so ends the loop.
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end != 0) notPutBack->emplace_back(rest.substr(0, end));
    // Without this exit, end + 1 would wrap to 0 for the last name, nothing would be removed and
    // the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return saved;
}

// Concerns no table, so it makes a bare client instead of a Call. It gives false on every path,
// even when the server's answer is S_OK, so the result says nothing about the call; place only
// names the caller in a report.
bool ZRTableRemote::UnExpected(const char* place) {
  ZRCOMClient client(nullptr);
  IZRDataHandler* handler = client.GetDataHandler();
  if (!handler) return false;
  Succeeded(handler->UnExpected(), place, __LINE__);
  return false;
}
