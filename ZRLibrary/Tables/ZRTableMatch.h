// Text matching of table cells: the whole-text '*' pattern match that the
// tables' wildcard finds use (a cell such as "192.168.*" or "*.5" against
// an address), the case folding of their ignoring-case finds, and the
// hash their index keys on.
//
// A pattern matches when the whole text can be split into the pattern's
// literal parts in order, each '*' standing for any run of characters (an
// empty run included); letters compare without ASCII case. Each literal
// part is placed leftmost once, never tried again (a later place never
// gains a match), so the time is bounded by the text length times the
// pattern length and patterns from outside cannot make it slow.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

// True when pattern matches the whole of text (see above).
bool ZRMatchWhole(std::string_view text, std::string_view pattern);

// True when pattern is found somewhere in a non-empty text: its literal
// parts stand in the text in their order, each placed leftmost once,
// letters compared without ASCII case (the whole-text match of
// "*" + pattern + "*"). The keyword tables' patterns: '*free*money*' is
// found in 'get free cash and money', also where the text ends right after
// the last part. Time bounded by text length times pattern length.
bool ZRFindPattern(std::string_view text, std::string_view pattern);

// ASCII letters folded to lower case, as the suite's ignoring-case
// comparisons fold them.
inline char ZRFoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

// True when the two texts are equal ignoring ASCII case.
bool ZREqualIgnoringCase(std::string_view a, std::string_view b);

// A hash of the text folded to lower case (equal ignoring case, equal hash).
uint64_t ZRHashIgnoringCase(std::string_view text);
