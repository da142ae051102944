// Append-only text files for logs and journals.
//
// - AppendFile owns one descriptor opened O_APPEND, never through a symbolic
//   link, created with mode 0640 when missing. A line handed to Write in one
//   buffer lands in one write(2), so lines of several threads and processes
//   appending to the same file never interleave.
//   (The fallback log folder, where no other local user may plant a file
//   or a link, is made with EnsurePrivateFolder of ZRFileSys.h.)
// - FileExists tells whether a path names an existing entry.
//
// An AppendFile is not locked: its owner serialises Open/Close against
// Write. Failures are results (false, -1); errno tells why.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

class ZR_EXPORT AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (creating when missing) the file; closes a file open before.
  bool Open(const std::string& path, mode_t mode = 0640);
  // Writes the whole buffer; false when the file is not open or a write fails.
  bool Write(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }

 private:
  int m_fd = -1;
};

// True when the path names an existing entry (links are not followed).
ZR_EXPORT bool FileExists(const std::string& path);

}  // namespace zr::sys
