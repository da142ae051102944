// ZRStreamIn: reads lines, IMAP command lines with their literals, and
// blocks from a source (a socket, a TLS session, a text in memory) through
// the stream's buffer.
//
// Lines. ReadLine hands out one line with its delimiter (input delimiter
// "\n" unless set: strict CRLF sessions set "\r\n") and returns its length;
// the caller's buffer gets the line and one NUL after it, nothing more. The
// source is read only when the buffer holds no complete line. A line longer
// than the caller's buffer (size-1 characters) comes out in pieces of
// size-1 characters; LastLineComplete() tells whether the last piece ended
// its line, so that a protocol never takes a continuation piece for a
// command or a terminator. When the peer ends the connection, what is left
// comes out as a last piece, then 0; a failed read gives its negative
// result. Every byte is data, NUL included: lines are found and copied by
// length, never as C texts, so a NUL can neither hide a delimiter nor stall
// a reader. With the remove-NUL option on, NULs are dropped as they arrive
// (logged once per received chunk: "STRIN: NULL character Found in Text
// Line - Removing It", with a dump when "Dump Bad Block" is on).
//
// IMAP lines. ReadImapLine joins a command line that ends in a literal
// marker "{n}" with the next line, repeatedly, growing the caller's buffer
// as the counts announce. A count above the literal bound (kMaxLiteral
// unless the session sets its own, say its largest message for APPEND) is
// not trusted with an allocation: the line is returned as read and the
// session refuses it.
//
// Blocks. ReadBlock hands out what is buffered (reading the source once
// when less than asked is held), ReadFixed exactly the count asked (held
// bytes first, then the source, until the count arrived or the source
// ended), ReadAvailable what is held or else one read of the source.
//
// Thread-safety: one thread at a time. Failure form: -1 without a buffer.
#pragma once

#include <cstddef>
#include <span>

#include "ZRStream.h"

class ZRBlock;
class ZRMem;

class ZRStreamIn : public ZRStream {
 public:
  static constexpr int kDelimiterSize = 16;
  // The largest literal ReadImapLine makes room for.
  static constexpr int kMaxLiteral = 1 << 20;

  explicit ZRStreamIn(size_t size);
  ~ZRStreamIn() override;

  // The (pointer, size) form with the object's length as size; -1 for an
  // object without data.
  virtual int ReadLine(ZRBlock& block);
  virtual int ReadLine(ZRMem& line);
  virtual int ReadLine(char* buffer, int size);
  // Into the first half of the span.
  virtual int ReadLine(std::span<char> buffer);
  virtual int ReadImapLine(ZRMem& line);
  virtual int ReadBlock(ZRMem& block);
  virtual int ReadBlock(char* buffer, int size);
  virtual int ReadFixed(char* buffer, int size) = 0;
  // One read of the source (the stream's buffer is not involved).
  virtual int Read(char* buffer, int size) = 0;

  // The largest literal count ReadImapLine makes room for.
  void SetMaxLiteral(int count) { m_iMaxLiteral = count; }
  int GetMaxLiteral() const { return m_iMaxLiteral; }

  // At most 15 characters.
  void SetInpDelimiters(const char* delimiters);
  const char* GetInpDelimiters() const { return m_szDelimiter; }

  // True when the last line read ended with the delimiter.
  bool LastLineComplete() const { return m_bLineComplete; }
  // Bytes received and not yet handed out.
  size_t Buffered() const { return m_iEnd - m_iStart; }
  // Drops the bytes received and not yet handed out (a switch to TLS must
  // never run plaintext that arrived before the handshake).
  void DiscardBuffered();
  // Held bytes first (up to size), else one read of the source.
  int ReadAvailable(char* buffer, int size);
  // One read of the source into the buffer (bytes kept for the next read):
  // the count received, 0 at the end of the connection, negative on error.
  int Fill();

 protected:
  // Copies up to size held bytes out; the count.
  int TakeHeld(char* buffer, int size);

 private:
  // Finds the delimiter in the held bytes, searching only what was not
  // searched before; the offset just past it.
  bool FindDelimiter(size_t* lineEnd);
  // The length of an unfinished piece of count held bytes: without a
  // trailing start of a two-byte delimiter.
  size_t PieceLength(size_t count) const;
  // Hands out count held bytes as a line (or piece) and terminates it.
  int HandOut(char* buffer, size_t count, bool complete);
  // Grow, keeping what is known to hold no delimiter.
  bool GrowKeepingScan(size_t size);
  // Drops the NUL bytes of the count new bytes at the end (remove-NUL).
  size_t RemoveNulls(size_t first, size_t count);

  char m_szDelimiter[kDelimiterSize] = "\n";
  char m_cDelimiter = '\n';
  size_t m_iDelimiterLength = 1;
  // Held bytes before this offset hold no delimiter.
  size_t m_iScan = 0;
  bool m_bLineComplete = false;
  int m_iMaxLiteral = kMaxLiteral;
};
