// ZRMessagesTable: the numbered reply texts of every server of the suite.
//
// Every reply line is fetched by number with the caller's built-in text
// alongside. An administrator replaces texts through the reply-text file
// ("Messages Filename", lines "<number>,<text>" with the escapes \n, \r and
// \t); each service writes back at stop a catalogue of the built-in texts it
// used (<file>.smtp.txt, <file>.pop3.txt) so the administrator can see what
// there is to replace.
//
// Texts are printf formats filled with the caller's values, so an
// administrator's text is used only when its conversions match the built-in
// text's (the same conversions in the same order; %n never, no width or
// precision above 1000): otherwise the
// built-in text is used and the mismatch logged once. FormatReply does the
// lookup and the formatting in one checked step.
//
// Numbers above kMaxNumber are ignored with a log line.
//
// Ownership: one table per process (GetInstance), never freed; entries live
// as long as the table, so returned texts stay valid. Thread-safety:
// ReadEntries runs at start before session threads; GetMessage and
// FormatReply are safe from any thread (the first use of a number creates
// its entry atomically, one entry survives); SaveEntries runs at stop.
// Failures: a file that cannot be read or written is skipped (false).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "ZRExport.h"

struct ZRMessagesEntry {
  std::string text;
  bool loaded = false;            // from the administrator's file
  std::atomic<int> verdict{0};    // administrator's text: 0 unchecked, 1 usable, 2 refused
};

class ZRMessagesTable {
 public:
  static constexpr int kInitialSize = 4000;
  static constexpr int kMaxNumber = 65535;
  static constexpr size_t kMaxLine = 510;

  static ZRMessagesTable* GetInstance();

  ZRMessagesTable();
  ~ZRMessagesTable();
  ZRMessagesTable(const ZRMessagesTable&) = delete;
  ZRMessagesTable& operator=(const ZRMessagesTable&) = delete;

  // The reply-text file ("Messages Filename").
  void SetFileName(const std::string& path);
  // The file for a suffix: the extension of the file name is replaced by
  // suffix + ".txt" ("" gives the file itself).
  std::string FileName(const char* suffix) const;

  // Reads the file for the suffix into the numbers that have no text yet,
  // creating the file empty when missing. False when it cannot be read.
  bool ReadEntries(const char* suffix, bool loaded);

  // The text to use for a number: the administrator's when usable, else
  // the built-in one (the use is recorded for the catalogue).
  const char* GetMessage(int number, const char* builtin);

  // GetMessage, then formatted with the values.
  std::string FormatReply(int number, const char* builtin, ...) ZR_PRINTF(3, 4);

  // Writes the catalogue of recorded built-in texts (temporary file, then
  // rename). False when it cannot be written.
  [[nodiscard]] bool SaveEntries(const char* suffix);

  size_t Size() const { return m_Size; }

  // True when text takes the same values as builtin (and no %n).
  static bool SameConversions(const char* builtin, const char* text);

 private:
  void Grow(int number);
  void Store(int number, std::string text, bool loaded);
  bool Usable(int number, ZRMessagesEntry& entry, const char* builtin);

  std::unique_ptr<std::atomic<ZRMessagesEntry*>[]> m_Entries;
  size_t m_Size = 0;
  std::string m_FileName;
};
