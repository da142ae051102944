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
// It is an in-memory table "HTTP Text" of three columns ("Name", "Value",
// "Type"), local, never registered, loaded or saved. Until the table
// engine is in the class library, the rows live in the small store below
// (AddRow and the row reads are the only places that touch it); a table of
// handler model 1 takes the in-process lock only, never a system-wide
// semaphore.
//
// Ownership: the object owns its rows. One HTTP session uses an object.
// Failures: a row beyond kMaxRows is dropped (AddRow returns 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRObject.h"

class ZRHttpText : public ZRObject {
 public:
  // The table's shape, as the table engine takes it.
  static constexpr const char* kTableName = "HTTP Text";
  static constexpr int kHandlerModel = 1;  // always local
  static constexpr int kCapacity = 1024;
  static constexpr int kColumns = 3;
  static constexpr int kMaxRows = 262144;
  struct Column {
    const char* name;
    int width;
    const char* help;
  };
  static const Column kColumnTable[kColumns];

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
  bool FindValue(const char* name, const char* type, char* buffer, size_t size) const;
  bool GetData(const char* name, char* buffer, size_t size) const;
  bool GetCookie(const char* name, char* buffer, size_t size) const;
  bool GetHeader(const char* name, char* buffer, size_t size) const;
  bool GetCommand(char* buffer, size_t size) const;

  size_t GetCount() const { return m_Rows.size(); }
  // The cell of a row (column 0 name, 1 value, 2 type), or null.
  const char* GetCell(size_t row, int column) const;

 private:
  struct Row {
    uint32_t key;
    std::string cells[kColumns];
  };
  uint32_t AddRow(std::string name, std::string value, const char* type);
  void AddPairs(const std::string& text, const char* type);

  std::vector<Row> m_Rows;
  uint32_t m_LastKey = 0;
};
