// ZRStreamInMemory: an input stream whose source is a text held in memory,
// parsed with the same line logic as a socket (tests, and texts that
// arrive whole).
//
// Open copies the text; reads hand it out from a read offset until it is
// used up (then -1, as a closed source). Ownership: the stream owns its
// copy. Thread-safety: one thread at a time.
#pragma once

#include <string>

#include "ZRStreamIn.h"

class ZRStreamInMemory : public ZRStreamIn {
 public:
  explicit ZRStreamInMemory(size_t size);
  ~ZRStreamInMemory() override;

  // A copy of the text (up to its terminator).
  bool Open(const char* text);
  // A copy of count bytes, NULs included.
  bool Open(const char* data, size_t count);
  bool Close();

  int ReadFixed(char* buffer, int size) override;
  int Read(char* buffer, int size) override;

 private:
  std::string m_Text;
  size_t m_iOffset = 0;
  bool m_bOpen = false;
};
