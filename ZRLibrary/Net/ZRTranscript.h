// ZRTranscript: a session's transcript file (the record of what a client
// sent and was answered, written when a protocol's debug setting is on).
//
// Bounded: a transcript never grows past its limit (SetLimit, given as the
// "Mail Debug Maximum Size" setting is: 0 or less, none).
// The write that would pass it leaves instead one line saying the rest of
// the session was left out, and nothing more is written until the file is
// closed; the line fits within the limit, so a file never ends over it.
//
// Held writes (SetHeld): writes collect in memory and reach the file in one
// write when Flush is called (a session flushes before it waits for its
// client, so one answer costs one write of the transcript), when kHeldBytes
// are collected, and at the close. Otherwise every write reaches the file
// at once, as ZRFile's writes do.
//
// The file is opened through ZRFile (by the session, or by a spool pair
// that names it after its message); FileClose flushes first and starts the
// count anew for the next file. The count is of the bytes handed to the
// file (a text-mode file writes a line end as CR LF: a little more).
//
// Ownership and threads: one session thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRFile.h"

class ZRTranscript : public ZRFile {
 public:
  static constexpr int64_t kDefaultLimit = int64_t(16) << 20;
  static constexpr size_t kHeldBytes = 64 * 1024;

  ZRTranscript() { SetLimit(kDefaultLimit); }
  ~ZRTranscript() override;

  void SetLimit(int64_t bytes);
  void SetHeld(bool on);

  // Writes (or collects) length bytes; the count handed on, which is
  // length unless the limit cut them (0) or the file failed.
  size_t Write(const char* data, size_t length);
  // Sends what was collected to the file; false when that failed.
  bool Flush();
  // Flushes, closes, and forgets the count; false when nothing was open.
  bool FileClose();

 private:
  uint64_t m_Limit = 0;
  std::string m_CutLine;  // the line that ends a transcript cut at its limit
  uint64_t m_Written = 0;
  bool m_bCut = false;
  bool m_bHeld = false;
  std::string m_Held;
};
