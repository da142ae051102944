// Run-time library: text editing, bounded part copies, splitting, the '*'
// wildcard matchers and the letter-only ("smart") comparison.
//
// Follows the conventions of ZRRtlText.h. In-place editors need a non-null
// text unless noted and never make it longer, except ZRInsertBytes (which
// trusts the caller), ZRReplaceString and ZRConvertToHtml (which stay within
// the stated capacity). Bounded copies zero the target, write at most
// capacity-1 characters and return the target (null for a null source or
// target). All functions are thread-safe; the only state is the folding
// table of ZRChrcmpS, built once.
//
// The wildcard matchers run over whole message bodies and configuration
// patterns from outside: their time is bounded by the text length times the
// number of '*' in the pattern (a part after a '*' that cannot be found from
// one start cannot be found from any later start either).
#pragma once

#include <cstddef>

#include "ZRExport.h"

extern "C" {

// --- in-place editing ------------------------------------------------------------
ZR_EXPORT bool ZRRemoveCRLF(char* text);
ZR_EXPORT void ZRRemoveTrailingChar(char* text, char c);
ZR_EXPORT void ZRRemoveTrailingSpace(char* text);
ZR_EXPORT void ZRRemoveLeadingChar(char* text, char c);
ZR_EXPORT void ZRRemoveLeadingSpace(char* text);
ZR_EXPORT void ZRTrim(char* text);
ZR_EXPORT void ZRTrimEmail(char* text);
ZR_EXPORT void ZRCorrectEMail(char* text);
ZR_EXPORT void ZRRemoveEqual(char* text);
ZR_EXPORT char* ZRReplaceChar(char* text, char from, char to);
ZR_EXPORT char* ZRFilterAscii(char* text);
ZR_EXPORT char* ZRInsertBytes(char* text, size_t n);
ZR_EXPORT char* ZRDeleteBytes(char* text, size_t n);
ZR_EXPORT char* ZRReplaceString(char* buffer, size_t capacity, const char* sought, const char* replacement);
ZR_EXPORT char* ZRConvertToHtml(char* text, size_t capacity);
ZR_EXPORT char* ZRRemoveHtmlChar(char* text);
ZR_EXPORT char* ZRConvertMimeHexa(char* text, char escape);
ZR_EXPORT char* ZRConvertMimeHexaUrl(char* text);
ZR_EXPORT char ZRByteToAscii7(unsigned char c, char defaultChar);
ZR_EXPORT char* ZRConvertToAscii7(char* text, char defaultChar);

// --- bounded copies ------------------------------------------------------------------
ZR_EXPORT char* ZRCopyLine(const char* source, char* target, size_t capacity);
ZR_EXPORT char* ZRCopyLineDelimiter(const char* source, char* target, size_t capacity, char delimiter);
ZR_EXPORT char* ZRCopyLineLF(const char* source, char* target, size_t capacity);
ZR_EXPORT char* ZRCopyLineCR(const char* source, char* target, size_t capacity);
ZR_EXPORT char* ZRCopyLineDelimiters(const char* source, char* target, size_t capacity, const char* delimiter);
ZR_EXPORT char* ZRCopyUntilByte(const char* source, char* target, size_t capacity, char delimiter);
ZR_EXPORT char* ZRCopyWithByte(const char* source, char* target, size_t capacity, char delimiter);
ZR_EXPORT char* ZRCopyBetweenBytes(const char* source, char* target, size_t capacity, char opening, char closing);
ZR_EXPORT char* ZRCopyBetweenQuotes(const char* source, char* target, size_t capacity);
ZR_EXPORT char* ZRCopyAlphanumeric(const char* source, char* target, size_t capacity);
ZR_EXPORT char* ZRCopyEmail(char* target, size_t capacity, const char* text);

// --- splitting ------------------------------------------------------------------------
// Split in place into at most n tokens; entries without a token point at an
// empty text; consecutive separators give empty tokens.
ZR_EXPORT void ZRStrToken(char* text, char separator, char** array, int n);
ZR_EXPORT void ZRStrTokenS(char* text, const char* separators, char** array, int n);

// --- tests and matching --------------------------------------------------------------
ZR_EXPORT bool ZRCompareSyntaxKeyword(const char* text, const char* keyword);
ZR_EXPORT int ZRCountAlphabetic(const char* text);
ZR_EXPORT int ZRChrcmpS(char a, char b);
ZR_EXPORT const char* ZRStrNcmpW(const char* text, const char* pattern);
ZR_EXPORT const char* ZRStrstrW(const char* text, const char* pattern);
ZR_EXPORT int ZRStrcmpW(const char* text, const char* pattern);
ZR_EXPORT const char* ZRStr1cmpW(const char* text, const char* pattern);
ZR_EXPORT int ZRStringCompareSmart(const char* text, const char* word);
ZR_EXPORT const char* ZRStringSearchSmart(const char* text, const char* word);

// Faults on purpose (a write through a null pointer), to try the crash
// reporter from a program's self-test switch.
ZR_EXPORT void ZRTestCrash(void);

}  // extern "C"
