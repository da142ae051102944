// Run-time library: character-set conversions and encoded header words.
//
// The suite keeps its texts in the ANSI code page, which is UTF-8 here. This
// family converts between it and UTF-8 (a validating copy: a byte sequence
// that is not UTF-8 becomes '?'), UTF-7 (RFC 2152) and the modified UTF-7 of
// IMAP folder names (RFC 3501: '&' opens a run, ',' for '/', "&-" is '&';
// only the canonical form of a name converts from it: printable ASCII
// written in base64, a run left open, two adjacent runs, stray bits or an
// encoded NUL do not);
// tests whether a text is printable ASCII; and writes and reads the encoded
// words of mail headers (RFC 2047).
//
// The conversions zero the target and return the number of bytes written
// including the terminator, or 0 when the source does not convert or the
// result does not fit in capacity-1 bytes (the target then holds nothing
// usable). Every function is thread-safe and touches only the caller's memory.
#pragma once

#include <cstddef>

#include "ZRExport.h"

extern "C" {

ZR_EXPORT size_t ZRConvertToUTF8(const char* source, char* target, size_t capacity);
ZR_EXPORT size_t ZRConvertFromUTF8(const char* source, char* target, size_t capacity);
ZR_EXPORT size_t ZRConvertToUTF7(const char* source, char* target, size_t capacity);
ZR_EXPORT size_t ZRConvertFromUTF7(const char* source, char* target, size_t capacity);
ZR_EXPORT size_t ZRConvertToUTF7IMAP(const char* source, char* target, size_t capacity);
ZR_EXPORT size_t ZRConvertFromUTF7IMAP(const char* source, char* target, size_t capacity);

// True when every character is printable ASCII (0x20-0x7E); empty is true.
ZR_EXPORT bool ZRAscii7bits(const char* text);

// The header text as it is when it is printable ASCII, else as encoded words
// "=?utf-8?Q?...?=" (or "=?iso-8859-1?Q?...?=" for bytes that are not UTF-8)
// of at most 75 characters each, joined by blanks; a character is never split
// between two words. Only whole words are written. Returns the target's length.
ZR_EXPORT size_t TBCEncodeIsoText(const char* text, char* target, size_t capacity);

// Replaces, in place, the encoded words of a header text (Q or B form, in
// utf-8, us-ascii, iso-8859-1, Windows-1252 or x-mac-roman) by their text in
// UTF-8; '_' in a Q word is a blank, and white space between two adjacent
// encoded words is dropped. Words in other character sets and text out of
// form stay as they are. The result is cut to capacity-1 bytes.
ZR_EXPORT void ZRDecodeIsoText(char* text, size_t capacity);

}  // extern "C"
