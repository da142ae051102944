// ReadOnlyFile: a file opened for reading at known offsets, with what one
// look at the open file tells (its size and its last-write time), so a
// reader that wants a file's bytes, its size and its date asks the system
// for them in as few calls as the file's size needs: open and fstat once,
// then one pread per block the caller asks for, then close. Message files
// of the mailbox store are read this way by the access protocols.
//
// A file that shrinks while it is read gives short reads; nothing waits.
//
// Ownership: the object owns its descriptor (closed by Close or the
// destructor); it moves but does not copy. One thread at a time per object.
// Failures: Open returns false with errno as the system left it; ReadAt
// returns the count read (short at the end of the file or on an error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

class ZR_EXPORT ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens path for reading (close-on-exec, the access time left alone
  // where the process may ask so) and takes its size and last-write time.
  // False for a missing file, one that cannot be read, or a folder.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }

  // As the file was when it was opened.
  int64_t Size() const { return m_Size; }
  int64_t WriteTime() const { return m_WriteTime; }

  // Up to size bytes from offset into buffer; the count read.
  size_t ReadAt(int64_t offset, void* buffer, size_t size) const;
  // Appends up to size bytes from offset to out (grown once); the count.
  size_t AppendAt(int64_t offset, size_t size, std::string& out) const;

 private:
  int m_Fd = -1;
  int64_t m_Size = 0;
  int64_t m_WriteTime = 0;
};

// The size and last-write time of an existing file in one look (symlinks
// followed); false when it cannot be looked at.
ZR_EXPORT bool SizeAndWriteTime(const std::string& path, int64_t* size, int64_t* writeTime);

}  // namespace zr::sys
