// Buffered file streams with the behaviour files have on Windows.
//
// - OpenStream opens a stdio stream close-on-exec, without sharing limits.
//   A mode without 'b' is a text mode: the Text* functions then store every
//   line feed written as CR LF and give CR LF read back as a single line
//   feed, as Windows programs see their text files. The stream itself stays
//   raw, so tell and seek are byte offsets of the file and callers that use
//   the FILE* directly get the bytes as they are on disk. A 'p' in the
//   mode makes the file private: created (or, when it exists, changed to)
//   mode 0600, never through a symbolic link (transcripts, files that
//   hold what a client read or sent).
// - FileTimes / SetFileWriteTime read and change a file's dates (creation
//   is the birth time where the file system keeps one, else the last write).
//
// Ownership: the caller closes what OpenStream returns (fclose). Thread-safety
// is stdio's. Failures: null, false or a short count; errno tells why.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

// Opens path with a C mode ("r", "a+", "wb", "rt"...); 't' is dropped,
// 'e' (close-on-exec) added. *textMode tells whether the mode had no 'b'.
ZR_EXPORT FILE* OpenStream(const char* path, const char* mode, bool* textMode);

// Writes size bytes; in text mode each '\n' goes out as "\r\n". Returns the
// number of caller bytes written (size on success).
ZR_EXPORT size_t StreamWrite(FILE* stream, const void* data, size_t size, bool textMode);

// Formats and writes as StreamWrite does. Returns the caller's character
// count, or -1 on a format or write error.
ZR_EXPORT int StreamPrintV(FILE* stream, bool textMode, const char* format, va_list args)
    ZR_PRINTF(3, 0);

// fgets with text-mode translation: reads at most limit-1 characters (as
// delivered, after translation) up to and including a line feed, then
// terminates. Null at end of file or error when nothing was read.
ZR_EXPORT char* StreamGets(char* buffer, int limit, FILE* stream, bool textMode);

// fread of up to size bytes with text-mode translation. Returns the count
// delivered.
ZR_EXPORT size_t StreamRead(void* buffer, size_t size, FILE* stream, bool textMode);

// Seconds and nanoseconds since 1970 of a file's dates.
struct FileStamp {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};
struct FileDates {
  FileStamp created;   // birth time, or the last write when none is kept
  FileStamp accessed;
  FileStamp written;
  FileStamp changed;   // the last change of the file or its name: a write, a rename, a date set
};

// The dates of an existing file (symlinks followed). False when it cannot
// be read.
ZR_EXPORT bool GetFileDates(const char* path, FileDates* dates);
// The byte size of an existing file (symlinks followed), or -1.
ZR_EXPORT int64_t FileSize(const std::string& path);
// Sets the last-write time of an existing file; the access time stays.
ZR_EXPORT bool SetFileWriteTime(const char* path, int64_t seconds);

}  // namespace zr::sys
