// ZRStreamOut: collects output text and sends it to a sink (a socket or a
// TLS session) once a line is complete.
//
// WriteLine appends a text (no delimiter is added: callers pass whole
// lines ending in "\r\n") and sends everything collected as soon as it
// holds the output delimiter ("\n" unless set), in one write; until then it
// returns the text's length and sends nothing. WriteBlock sends what was
// collected and the block at once. What was handed to the sink leaves the
// buffer whether or not the write succeeded.
//
// Held output (SetHeld): WriteLine and WriteBlock only collect (and return
// the length they took) until the buffer is full, which sends it; Flush
// sends the rest. A session that holds its output flushes before it waits
// for its client, so an answer of many lines leaves in one write.
//
// Thread-safety: one thread at a time. Failure form: -1 (and the log line
// "OS: m_InternalBlock Is NULL" from WriteLine) without a buffer; otherwise
// the sink's result.
#pragma once

#include "ZRStream.h"

class ZRBlock;
class ZRMem;

class ZRStreamOut : public ZRStream {
 public:
  static constexpr int kDelimiterSize = 16;

  explicit ZRStreamOut(size_t size);
  ~ZRStreamOut() override;

  virtual int WriteLine(ZRBlock& block);
  virtual int WriteLine(ZRMem& text);
  virtual int WriteLine(const char* text);
  virtual int WriteBlock(ZRMem& block);
  virtual int WriteBlock(const char* data, int size);
  // One write to the sink.
  virtual int Write(const char* data, int size) = 0;

  void SetOutDelimiters(const char* delimiters);
  const char* GetOutDelimiters() const { return m_szDelimiter; }

  // See above; switching it off sends what was held.
  void SetHeld(bool on);
  // Sends what is collected: the sink's result, 0 when nothing was.
  int Flush();

 private:
  bool Append(const char* data, size_t size);
  // Held output: appends, sending first what would not fit.
  int Hold(const char* data, size_t size);

  char m_szDelimiter[kDelimiterSize] = "\n";
  char m_cDelimiter = '\n';
  size_t m_iDelimiterLength = 1;
  bool m_bHeld = false;
};
