// ZRRuleSyntaxMessages: the numbered texts a rule compile reports.
//
// Each failure of the rule compiler has one number; its text is what the
// status of the compile shows, what the daily log records and what the
// rules editor and the compile command print. The numbers and texts are
// fixed (administrators and tools read them), so they are kept here as one
// table of rows, in number order.
//
// Thread-safe (constant data).
#pragma once

#include <cstddef>

struct ZRRuleSyntaxMessage {
  int number;
  const char* text;
};

// The texts in number order.
const ZRRuleSyntaxMessage* ZRRuleSyntaxMessages(size_t* count);
// The text of a number; null for a number that has none.
const char* ZRRuleSyntaxMessageText(int number);
