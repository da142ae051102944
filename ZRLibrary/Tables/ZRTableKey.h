// ZRTableKey: the one rule of what a configuration table takes as the key
// of a row (the text of its key column, ZRGenericHandler::KeyColumn, the
// cell the table keeps one row of), in the form the services read it.
//
// Every add and every rename of a key asks it, whatever the path: the
// table engine applies it in Add, in every setter of a key cell and in
// ReplaceRows, so the web editor, the desktop pages and users tree, the
// console tools, administration by mail and the data server (which runs
// the same engine) all keep one form:
//   - the key is the text without the blanks and tabs around it (Form): a
//     table file loses the leading ones when it is read, and a login typed
//     with a blank in front is the login without it;
//   - an empty key, a key holding a control character (below 0x20, or DEL)
//     and a key longer than kLimit bytes are refused (Check);
//   - two keys are one when their forms are equal ignoring ASCII case
//     (Same), as every lookup of the services compares them.
// A refusal names the key (Refusal; Shown writes control characters as
// \xNN and cuts a long key), so the person who typed it sees what the
// table read.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ZRTableKey {
 public:
  // The longest key: a login names its mailbox folder (255 bytes on the
  // file systems the suite runs on), and no domain name or mail address
  // (RFC 5321) is longer.
  static constexpr size_t kLimit = 255;

  enum class Fault {
    kNone,
    kEmpty,    // nothing but blanks and tabs
    kControl,  // a control character inside
    kTooLong,  // more than kLimit bytes
    kTaken,    // another row holds it (decided by the table, not by Check)
  };

  // The key as the table keeps it: text without the blanks and tabs
  // around it (a view into text).
  static std::string_view Form(std::string_view text);
  // What is wrong with the form of text as a key (kNone: nothing).
  static Fault Check(std::string_view text);
  // True when a and b name one key: their forms are equal ignoring case.
  static bool Same(std::string_view a, std::string_view b);
  // The key as a refusal shows it: control characters as \xNN, at most 64
  // characters, then "...".
  static std::string Shown(std::string_view text);
  // The sentence of a refusal, naming the key: "Key 'x' Already Exists",
  // "Key '' Is Empty", "Key 'a\x01b' Holds a Control Character", "Key
  // '...' Is Longer Than 255 Characters" ("" for kNone).
  static std::string Refusal(std::string_view text, Fault fault);
};
