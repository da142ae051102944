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

 private:
  // Sends what is collected; the sink's result.
  int Flush();
  bool Append(const char* data, size_t size);

  char m_szDelimiter[kDelimiterSize] = "\n";
  char m_cDelimiter = '\n';
  size_t m_iDelimiterLength = 1;
};
