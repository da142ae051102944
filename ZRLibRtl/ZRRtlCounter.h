// Run-time library: the installation's unique-number counter.
//
// The counter is the 4-byte file "Count.dat" (unsigned 32-bit, little
// endian), read and rewritten under the machine-wide named mutex
// "Global\ZROva - Counter Mutex", so every process of the installation
// draws different numbers. Its path is the caller's, or, once a call has
// asked for the default, "<program folder>/Config/Count.dat" for the rest of
// the process.
//
// The counter's values are 1 to ZR_UNIQUE_NUMBER_MAX (nine digits): after
// the last the next is 1 again, so every unique text has its 23 digits and
// every reader of message names parses it. A file holding a value above
// the last (written by hand or an older build) goes on at 1. Writers that
// need numbers to grow (the mailbox store) start a folder afresh when the
// counter wrapped below it.
//
// Failures are silent by design: when the mutex cannot be had within 60 s
// or the file can be neither opened nor created, the process's last value
// plus 1 is returned. Callers that name files after the number therefore
// create them exclusively and draw again on a clash. A mutex abandoned by a
// dead holder is taken over (the file is always written in one write) and
// released before returning. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRExport.h"

// The last value of the counter; the next one is 1.
inline constexpr uint32_t ZR_UNIQUE_NUMBER_MAX = 999999999u;

extern "C" {

// With increment set: the file's value plus 1, written back. With it clear:
// the file's value, unchanged (binds the path and loads the last value).
ZR_EXPORT uint32_t ZRGetUniqueNumberI(const char* counterPath, bool increment);
// Writes value as the counter, under the counter mutex, so that the next
// numbers follow it (renumbering tools); creates the file when missing.
// False when the mutex cannot be had or the file cannot be written.
ZR_EXPORT bool ZRSetUniqueNumberI(const char* counterPath, uint32_t value);
// The next number as "YYYYMMDDhhmmss" (local time, read after the number
// was taken) followed by the number in at least nine digits; returns target.
ZR_EXPORT char* ZRGetUniqueNumber(char* target, size_t capacity, const char* counterPath);
// The same text with the next value of an in-process sequence (first 1):
// unique within the process only.
ZR_EXPORT char* ZRGetUniqueNumberNS(char* target, size_t capacity);

// Tests: the wait for the counter mutex in milliseconds (default 60000).
ZR_EXPORT void ZRSetUniqueNumberWait(int32_t timeoutMs);

}  // extern "C"
