// INI private-profile files with the Windows lookup rules, safe beside other
// processes.
//
// Lookup: sections and keys match without regard to case, names and values
// are trimmed, one pair of enclosing quotes is stripped from a value, a read
// is cut at the caller's buffer. A file name without '/' resolves to EtcDir()
// (the Windows-directory substitute).
//
// Writers take flock on "<file>.lock" beside the file, re-read it, change
// what they change, write a temporary file and rename it into place, so
// readers never see half a file and concurrent writers of different keys
// lose nothing. A file that is there but cannot be read is never replaced:
// the write fails (kErrorAccessDenied). Only a regular file (a link to one
// counts) of at most kIniMaxBytes is read: a FIFO or device is opened
// without waiting and refused, and a larger file is not read at all, so a
// file another account put there can hold no reader. Values holding CR, LF or NUL and keys holding '=', '[' or ']'
// are refused (false, LastError() kErrorInvalidParameter).
//
// Thread-safe. Failures return false / the default.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

// The largest INI file read (settings files are some ten kilobytes).
inline constexpr size_t kIniMaxBytes = 1 << 20;

// The path an INI file name resolves to.
ZR_EXPORT std::string IniPath(const std::string& file);

// GetPrivateProfileString: copies the value (or the default) into buffer,
// cut at size-1, and returns the number of characters copied.
ZR_EXPORT uint32_t IniGetString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, uint32_t size, const std::string& file);
// The whole value, uncut; nullopt-like: returns false when the key is absent.
ZR_EXPORT bool IniGet(const std::string& section, const std::string& key, std::string& value,
                      const std::string& file);
// GetPrivateProfileInt: the leading decimal number of the value, else the default.
ZR_EXPORT int32_t IniGetInt(const char* section, const char* key, int32_t defaultValue,
                            const std::string& file);
// WritePrivateProfileString; a null value deletes the key.
[[nodiscard]] ZR_EXPORT bool IniPutString(const char* section, const char* key, const char* value,
                            const std::string& file);
[[nodiscard]] ZR_EXPORT bool IniPutInt(const char* section, const char* key, int32_t value,
                         const std::string& file);
[[nodiscard]] ZR_EXPORT bool IniDeleteKey(const char* section, const char* key, const std::string& file);
// True when the file is absent, or readable and made only of blank lines,
// comments, whole section headers and keys within sections; otherwise false
// with the reason in problem (the system's words for a file that cannot be
// read, "line <n> is no section, key or comment" and the like).
ZR_EXPORT bool IniCheckFile(const std::string& file, std::string* problem);
// The keys of a section in file order (empty when none).
ZR_EXPORT std::vector<std::string> IniListKeys(const std::string& section, const std::string& file);

// Reads and writes many keys of one file under one lock with one commit.
// While a batch is open, the same thread must not write that file through
// the single-key functions (they would wait for the batch's own lock).
// Begin() takes the lock and reads the file; Get/Put work on the copy in
// memory; Commit() writes it back (only when something changed) and releases
// the lock; the destructor releases without writing.
class ZR_EXPORT IniBatch {
 public:
  explicit IniBatch(const std::string& file);
  ~IniBatch();
  IniBatch(const IniBatch&) = delete;
  IniBatch& operator=(const IniBatch&) = delete;

  bool Begin();
  bool Get(const std::string& section, const std::string& key, std::string& value) const;
  [[nodiscard]] bool Put(const std::string& section, const std::string& key, const std::string& value);
  bool Delete(const std::string& section, const std::string& key);
  std::vector<std::string> Keys(const std::string& section) const;
  [[nodiscard]] bool Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zr::sys
