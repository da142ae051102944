// libFuzzer target for the input streams: ReadLine, ReadImapLine and
// ReadBlock over a source that hands the input out in chunks the input
// itself chooses.
//
// Input: byte 0 picks the delimiter ("\n" or "\r\n"), the remove-NUL
// option, the reading (lines, IMAP lines, or a mix with blocks) and the
// caller's buffer size; byte 1 seeds the chunk sizes; the rest is what the
// peer sends. Reading lines alone, the pieces handed out must add up to
// exactly what was sent (NUL bytes dropped when the option is on).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZRMem.h"
#include "ZRStreamIn.h"

namespace {

class ChunkedSource : public ZRStreamIn {
 public:
  ChunkedSource(size_t size, const uint8_t* data, size_t count, uint32_t seed)
      : ZRStreamIn(size), data_(data), count_(count), state_(seed | 1) {}
  int Read(char* buffer, int size) override {
    if (at_ >= count_) return 0;
    state_ = state_ * 1103515245u + 12345u;
    size_t chunk = 1 + (state_ >> 16) % 97;
    if (chunk > size_t(size)) chunk = size_t(size);
    if (chunk > count_ - at_) chunk = count_ - at_;
    memcpy(buffer, data_ + at_, chunk);
    at_ += chunk;
    return int(chunk);
  }
  int ReadFixed(char* buffer, int size) override {
    int total = TakeHeld(buffer, size);
    while (total < size) {
      int n = Read(buffer + total, size - total);
      if (n <= 0) break;
      total += n;
    }
    return total;
  }

 private:
  const uint8_t* data_;
  size_t count_;
  size_t at_ = 0;
  uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const bool crlf = control & 1;
  const bool removeNul = control & 2;
  const int reading = (control >> 2) % 3;
  static const int kSizes[] = {2, 3, 16, 64, 1024, 40000};
  const int callerSize = kSizes[(control >> 4) % 6];
  const uint8_t* body = data + 2;
  const size_t count = size - 2;

  ChunkedSource in(64, body, count, data[1]);
  in.SetInpDelimiters(crlf ? "\r\n" : "\n");
  in.SetRemoveNullChars(removeNul);

  std::string expected(reinterpret_cast<const char*>(body), count);
  if (removeNul) expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());

  std::string got;
  std::vector<char> buffer(size_t(callerSize) + 1);
  ZRMem imap(static_cast<size_t>(callerSize));
  for (size_t guard = 0; guard <= count + 2; ++guard) {
    int n;
    if (reading == 1) {
      n = in.ReadImapLine(imap);
      if (n > 0 && size_t(n) > imap.GetSize()) abort();
    } else if (reading == 2 && guard % 2) {
      n = in.ReadBlock(buffer.data(), callerSize);
      if (n > callerSize) abort();
      if (n > 0) got.append(buffer.data(), size_t(n));
    } else {
      n = in.ReadLine(buffer.data(), callerSize);
      if (n >= callerSize || (n >= 0 && buffer[size_t(n)] != 0)) abort();
      if (n > 0) got.append(buffer.data(), size_t(n));
    }
    if (n <= 0) break;
  }
  // Every byte sent comes out once, in order, whatever the chunking.
  if (reading != 1 && got != expected) abort();
  return 0;
}
