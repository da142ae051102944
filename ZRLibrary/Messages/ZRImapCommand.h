// ZRImapCommand: reading an IMAP4rev1 command from a client (its grammar:
// RFC 3501 section 9) and the message sets of its arguments.
//
// A command is one line (CR LF or LF removed) continued by literals: a line
// ending in "{n}" is followed by exactly n octets, then the rest of the
// command on a further line. ZRReadImapCommand reads the whole command
// through a ZRImapInput and splits it into its tag, its name (upper case;
// "UID" joined with the word after it) and its arguments:
//   atom     any run of characters other than SP, '(', ')', '"', CTL; a '['
//            after BODY, BODY.PEEK or BINARY[.PEEK|.SIZE] runs to its ']'
//            (BODY[HEADER.FIELDS (A B)] is one atom), anywhere else it is
//            an atom character like '}' (RFC 3501 9);
//   string   a quoted string ('\"' and '\\' unescaped; any other '\', an
//            8-bit character, NUL or CR makes the line BAD; a TAB or another
//            control character is text, RFC 3501 TEXT-CHAR) or a literal
//            (a NUL in it makes the command BAD, except in APPEND);
//   list     '(' arguments ')', nested at most kMaxDepth deep.
//
// Bounds, checked before anything is allocated: a line holds at most
// kMaxLine octets (a longer one is discarded to its end by the input and
// answered BAD once, with the tag its beginning shows); a literal's n is at most the caller's limit (the
// command name is known before: APPEND may take larger ones), else the
// command is BAD and no "+" is sent; a command holds at most kMaxCommand
// octets and kMaxLiterals literals outside APPEND; a tag is at most
// kMaxTag characters and never cut.
//
// A refused command's octets are never read as commands (RFC 7888 4, RFC
// 3501 7.5). When the last line read of a command the reader refuses (for
// any reason: a bound, its syntax, a line too long) announces a literal,
// the client may still send it:
//   "{n+}"  non-synchronising: it comes whatever the answer, so its n
//           octets are read and dropped (ZRImapInput::Skip), and the rest
//           of the command after them too, literal by literal; when they
//           cannot be (the input's bound or time limit), the command is
//           kBadClose: answered BAD, then the session ends;
//   "{n}"   synchronising: no "+" was sent, so a client that waits sends
//           nothing of it. A literal refused for its size outside APPEND
//           is kBadClose all the same (no command a client sends is that
//           large, and one that did not wait would have its octets read
//           as commands); an APPEND's message refused for its size (the
//           session's NO [TOOBIG]) and a command refused for its syntax
//           before the literal leave the session going.
//
// Sequence sets (ParseUID, CheckUID): "1,3:5,7:*"; numbers 1 to
// 4294967295; "*" (kept as kZRImapStar) stands for the largest number in
// use, n:m is m:n; 0 and malformed sets are refused.
//
// Pure functions and plain data; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the command reader gets its input (the session's socket; a string in
// tests and fuzzing).
class ZRImapInput {
 public:
  enum class Line { kOk, kTooLong, kClosed };
  virtual ~ZRImapInput() = default;
  // One line without its end. kTooLong: the line passed max octets and was
  // discarded up to its end (or the input gave up, kClosed); line then
  // keeps the line's first octets (at least kMaxTag + 1 of them), where
  // its tag stands, followed by its last ZRImapReader::kKeptTail octets,
  // where a literal marker would stand.
  virtual Line ReadLine(std::string& line, size_t max) = 0;
  // Exactly n octets appended to out; false when the input ended first.
  virtual bool ReadLiteral(size_t n, std::string& out) = 0;
  // Sends the continuation request for a synchronising literal.
  virtual bool Continue() = 0;
  // Reads and drops exactly n octets (a refused literal the client sends
  // whatever the answer); false when they were not (the input ended, or
  // n or the time they take passed the input's own bounds).
  virtual bool Skip(size_t n) = 0;
};

struct ZRImapArg {
  enum class Kind { kAtom, kString, kList };
  Kind kind = Kind::kAtom;
  std::string text;             // atom or string
  std::vector<ZRImapArg> list;  // list items
  bool literal = false;         // a string sent as a literal
};

struct ZRImapCommand {
  std::string tag;
  std::string name;  // upper case, "UID FETCH" for the UID forms
  std::vector<ZRImapArg> args;
};

enum class ZRImapRead {
  kOk,       // a command
  kEmpty,    // an empty line or one without a blank: nothing to answer
  kBad,      // answer "<tag> BAD <error>" (tag "*" when none was read)
  kTooLong,  // a line over kMaxLine: answered BAD (tagged when the tag was read), the session goes on
  kClosed,   // the input ended
  kBadClose,  // answer as kBad, then end the session: the client may still send a refused literal's octets
};

class ZRImapReader {
 public:
  static constexpr size_t kMaxLine = 32767;
  static constexpr size_t kMaxCommand = 65536;
  static constexpr size_t kMaxLiterals = 16;
  static constexpr size_t kMaxTag = 64;
  static constexpr int kMaxDepth = 16;
  // The end of an over-long line an input keeps (ZRImapInput::ReadLine).
  static constexpr size_t kKeptTail = 32;

  // The largest literal a command may carry, by its name (upper case).
  using LiteralLimit = size_t (*)(std::string_view name);
  static size_t DefaultLimit(std::string_view name);

  static ZRImapRead Read(ZRImapInput& input, ZRImapCommand* out, std::string* error,
                         LiteralLimit limit = &DefaultLimit);
};

// "*" in a message set: 0 is never a number of one.
inline constexpr uint32_t kZRImapStar = 0;

// One range of a message set.
struct ZRImapRange {
  uint32_t low = 0;
  uint32_t high = 0;
};
using ZRImapSet = std::vector<ZRImapRange>;

// Parses a sequence set; false for a malformed one (0, empty parts, a
// number over 32 bits).
bool ParseUID(std::string_view text, ZRImapSet* out);
// True when value lies in the set; largest is the number "*" stands for
// (the highest sequence number or UID in use).
bool CheckUID(const ZRImapSet& set, uint32_t value, uint32_t largest);

// True for an atom character of RFC 3501 (no SP, CTL, '(', ')', '{', '%',
// '*', '"', '\\', ']').
bool ZRIsImapAtomChar(char c);
