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
// A keyword table (spam and friend keywords) matches its key as a piece of
// a text: there the blanks around a keyword are part of it (" win " is not
// "window"), so its key keeps them and may be as long as its column is
// wide (the Rule with keepBlanks). Only the trimming and the limit differ.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a table's key column reads its keys: names (the default) lose the
// blanks around them and hold at most 255 bytes (ZRTableKey::kLimit);
// keywords keep their blanks and hold as many bytes as their column is wide.
struct ZRTableKeyRule {
  bool keepBlanks = false;
  size_t limit = 255;
};

class ZRTableKey {
 public:
  // The longest key: a login names its mailbox folder (255 bytes on the
  // file systems the suite runs on), and no domain name or mail address
  // (RFC 5321) is longer.
  static constexpr size_t kLimit = 255;
  static_assert(ZRTableKeyRule{}.limit == kLimit);

  using Rule = ZRTableKeyRule;

  enum class Fault {
    kNone,
    kEmpty,    // nothing but blanks and tabs
    kControl,  // a control character inside
    kTooLong,  // more than kLimit bytes
    kTaken,    // another row holds it (decided by the table, not by Check)
  };

  // The key as the table keeps it: text without the blanks and tabs
  // around it (a view into text).
  static std::string_view Form(std::string_view text, Rule rule = {});
  // What is wrong with the form of text as a key (kNone: nothing). A key
  // of blanks only is empty under either rule.
  static Fault Check(std::string_view text, Rule rule = {});
  // True when a and b name one key: their forms are equal ignoring case.
  static bool Same(std::string_view a, std::string_view b, Rule rule = {});
  // The key as a refusal shows it: control characters as \xNN, at most 64
  // characters, then "...".
  static std::string Shown(std::string_view text);
  // The sentence of a refusal, naming the key: "Key 'x' Already Exists",
  // "Key '' Is Empty", "Key 'a\x01b' Holds a Control Character", "Key
  // '...' Is Longer Than 255 Characters" ("" for kNone).
  static std::string Refusal(std::string_view text, Fault fault, Rule rule = {});
};
