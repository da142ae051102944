// ZRTableRemote: the data-server form of the table operations: what a
// table's operation does when the table lives in the data server
// (ZRGenericHandler::RunsRemotely): one IZRDataHandler call naming the
// table by its data-set name.
//
// Every operation creates a ZRCOMClient on the caller's context, takes its
// interface, sets the out value to its first value (false, 0, 0xFFFFFFFF
// for GetKey, the caller's row unchanged), calls the method, and passes a
// status other than S_OK to ZRCOMClient::ReportError with the operation's
// name ("ZRGenericHandler::FindI") and a line; the operation then returns
// the first value. No call is retried. Row operations send the caller's
// row as a ZRItemDataBstr record and take the answer back into it; an
// answer whose VARIANT is no longer an array is reported with status 0 and
// leaves the row as it was.
//
// Values cross as the mends of the interface have them: time values in 64
// bits (SetLLongByKey / GetLLongByKey), a null text of Add as "" in its own
// element (so no later text moves up a column), a typed value of SetByKey
// as its text. Operations the server has no form for (SetValueOnItem, Add
// of typed values, SortGreater) call UnExpected: S_FALSE, reported, and
// nothing changes.
//
// Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"

class ZRGenericHandler;
class ZRGenericValue;

class ZRTableRemote {
 public:
  // The form the engine uses (ZRGenericHandler::SetRemote installs another).
  static ZRTableRemote& Default();
  virtual ~ZRTableRemote() = default;

  // Row operations.
  virtual bool FindI(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column, const char* text,
                     ZRGenericItem* item);
  virtual bool NextI(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column, const char* text,
                     ZRGenericItem* item);
  virtual bool FindW(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column, const char* text,
                     ZRGenericItem* item);
  virtual bool NextW(ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column, const char* text,
                     ZRGenericItem* item);
  virtual bool GetByKey(ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                        ZRGenericItem* item);

  // Counts and keys.
  virtual int32_t GetCount(const ZRGenericHandler& table, ZRGenericHandlerContext* context);
  virtual uint32_t GetKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t row);
  virtual int32_t GetMaxCols(const ZRGenericHandler& table);
  virtual int32_t GetMaxRows(const ZRGenericHandler& table);
  virtual int32_t CountI(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                         const char* text);

  // Cells by key.
  virtual int32_t GetLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                               int32_t column);
  virtual uint32_t GetULongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                 int32_t column);
  virtual float GetFloatByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                              int32_t column);
  virtual double GetDoubleByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                int32_t column);
  virtual int64_t GetLLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                int32_t column);
  virtual bool GetByKeyStr(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                           int32_t column, char* buffer, size_t capacity);
  // The same, the cell's whole text.
  virtual bool GetByKeyText(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                            int32_t column, std::string* out);
  virtual bool SetLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                            int32_t column, int32_t value);
  virtual bool SetULongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                             int32_t column, uint32_t value);
  virtual bool SetFloatByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                             int32_t column, float value);
  virtual bool SetDoubleByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                              int32_t column, double value);
  virtual bool SetLLongByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                             int32_t column, int64_t value);
  virtual bool IncrementIntByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                 int32_t column);
  virtual bool DecrementIntByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                                 int32_t column);
  virtual bool SetStringByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key,
                              int32_t column, const char* text);
  virtual bool DelByKey(const ZRGenericHandler& table, ZRGenericHandlerContext* context, uint32_t key);

  // Rows as a whole.
  virtual uint32_t Add(const ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* const* texts,
                       size_t count);
  virtual int32_t ReplaceRows(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                              const char* oldText, const char* newText);
  virtual int32_t DeleteRows(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                             const char* text);
  virtual bool Sort(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column);
  virtual bool SortTemp(const ZRGenericHandler& table, ZRGenericHandlerContext* context, int32_t column,
                        int32_t direction);

  // Properties. The flags are named by their interface slot.
  enum class Flag { ReadOnly, Statistics, AutoRefresh, Unique, UniqW, UniqI, LoadedOnce };
  virtual bool GetFlag(const ZRGenericHandler& table, Flag flag);
  // The previous value as the server reports it (false when it reports none).
  virtual bool SetFlag(const ZRGenericHandler& table, Flag flag, bool on);
  virtual void SetSort(const ZRGenericHandler& table, int32_t column);
  virtual int32_t GetSort(const ZRGenericHandler& table);
  virtual void SetLimit(const ZRGenericHandler& table, int32_t limit);
  virtual void SetMaxCols(const ZRGenericHandler& table, int32_t columns);

  // The file.
  // The server's path of the table's file ("" when the call fails).
  virtual std::string GetFilename(const ZRGenericHandler& table, ZRGenericHandlerContext* context);
  virtual bool Load(const ZRGenericHandler& table, ZRGenericHandlerContext* context);
  virtual bool LoadFromFile(const ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* fileName,
                            const char* application);
  virtual bool Save(const ZRGenericHandler& table, ZRGenericHandlerContext* context, const char* fileName);

  // One call that saves the tables together (ZRGenericHandler::SaveTogether
  // in the server); failed and notPutBack are the server's paths.
  virtual bool SaveTogether(const std::vector<ZRGenericHandler*>& tables, ZRGenericHandlerContext* context,
                            std::string* failed, std::vector<std::string>* notPutBack);

  // The server's stub for the operations it has no form for; false.
  virtual bool UnExpected(const char* place);
};
