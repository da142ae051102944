// ZRHttpText: one parsed HTTP request of the mail-access program's HTTP
// server, held as rows of (name, value, type): the request line
// ("COMMAND"), the header lines ("HEADER"), the cookies ("COOKIE") and the
// form fields of the query string or urlencoded body ("DATA"), in the
// order they arrived. The session fills it while reading a request and
// then asks for values by name (without case; the last row wins).
//
// Names and values split at the first separator only, so "Host: h:8080"
// keeps its port and "s=YWJj==" its padding; blanks around both are
// removed; values are stored as they arrive (no '+' or %-decoding).
//
// It is an in-memory configuration table "HTTP Text" of three columns
// ("Name", "Value", "Type"), handler model 1 (always local), never
// registered, loaded or saved; the rows, their keys and the by-index reads
// are the table engine's. Rows are added without the table's system-wide
// semaphore: the rows live in this object alone, so only the engine's
// in-process lock guards them.
//
// Ownership: the object owns its rows. One HTTP session uses an object.
// Failures: a row beyond kRowLimit is dropped (SetCommand returns 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRAbstractHandler.h"

class ZRHttpText : public ZRAbstractHandler {
 public:
  // The table's shape, as the table engine takes it.
  static constexpr const char* kTableName = "HTTP Text";
  static constexpr int32_t kHandlerModel = 1;  // always local
  static constexpr int32_t kCapacity = 1024;
  static constexpr int32_t kColumns = 3;
  static constexpr int32_t kRowLimit = 262144;
  static constexpr int32_t kColumnName = 0;
  static constexpr int32_t kColumnValue = 1;
  static constexpr int32_t kColumnType = 2;
  static const ZRColumnDef kColumnTable[kColumns];

  ZRHttpText();
  ~ZRHttpText() override;

  // Adds ("COMMAND", line, "COMMAND"); returns the row key.
  uint32_t SetCommand(const char* line);
  // A header line; a "Cookie:" line gives one row per cookie.
  void SetHeader(const char* line);
  // "a=1&b=2" pieces of a cookie value.
  void SetCookie(const char* text);
  // A form text (query string or urlencoded body).
  void SetData(const char* text);

  // Copies the value of the last row of that name and type (at most size-1
  // characters); true when the buffer is not empty.
  bool FindValue(const char* name, const char* type, char* buffer, size_t size);
  bool GetData(const char* name, char* buffer, size_t size);
  bool GetCookie(const char* name, char* buffer, size_t size);
  bool GetHeader(const char* name, char* buffer, size_t size);
  bool GetCommand(char* buffer, size_t size);

 private:
  uint32_t AddRow(const std::string& name, const std::string& value, const char* type);
  void AddPairs(const std::string& text, const char* type);
};
