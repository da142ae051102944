// Run-time library: API conventions, memory and text primitives.
//
// Conventions shared by every flat function of libZRLibRtl.so:
// - Text is a NUL-terminated string of 8-bit characters (the ANSI code page
//   is UTF-8 here). A text result goes into a buffer given as (pointer,
//   capacity), the capacity counting the terminator: the function first fills
//   the whole capacity with 0, writes at most capacity-1 characters and always
//   terminates. Truncation is silent.
// - A null text counts as empty for lengths and emptiness tests. A producing
//   function given a null target or a zero capacity does nothing and returns
//   the target (or 0 where it returns a length).
// - A capacity above 0x7FFFFFFF is a size that wrapped below zero: the
//   target is left empty (its first byte only is written; appending
//   functions leave it as it is) and nothing is zeroed beyond it.
// - Comparisons return exactly -1, 0 or 1; characters compare as signed 8-bit
//   values. Both null: 0; only the first null: -1; only the second null: 1.
// - Searches return a pointer into the searched text, or null.
// - Cursor functions return a later position in the same text, never write.
//   Pairs named ...Const and without it behave identically.
// - Blocks from ZRNew, ZRNewString and ZRRealloc are released with ZRDelete.
// Every function is thread-safe and touches only the caller's memory.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ZRExport.h"

extern "C" {

// --- memory -------------------------------------------------------------------
ZR_EXPORT void ZRZero(void* block, size_t size);
ZR_EXPORT char* ZRNew(size_t size);
ZR_EXPORT char* ZRNewString(const char* text);
ZR_EXPORT void ZRDelete(void* block);
ZR_EXPORT char* ZRRealloc(char* block, size_t newSize, size_t oldLength);

// --- bounded copy, append and formatting -----------------------------------------
ZR_EXPORT char* ZRCpySafe(char* target, const char* source, size_t capacity);
ZR_EXPORT char* ZRCatSafe(char* target, const char* source, size_t capacity);
ZR_EXPORT int ZRFmtSafe(char* target, size_t capacity, const char* format, ...) ZR_PRINTF(3, 4);
ZR_EXPORT int ZRFmtSafeV(char* target, size_t capacity, const char* format, va_list args) ZR_PRINTF(3, 0);
// 0 when the whole text fitted, ZR_FMT_TRUNCATED when it was cut,
// ZR_FMT_INVALID when the capacity exceeds 0x7FFFFFFF.
ZR_EXPORT uint32_t ZRFmtSafeH(char* target, size_t capacity, const char* format, va_list args) ZR_PRINTF(3, 0);
ZR_EXPORT int ZRFmtCatSafe(char* target, size_t capacity, const char* format, ...) ZR_PRINTF(3, 4);
ZR_EXPORT int ZRFmtCatSafeV(char* target, size_t capacity, const char* format, va_list args) ZR_PRINTF(3, 0);
ZR_EXPORT void ZRCpyMem(void* target, const void* source, size_t size, size_t capacity);
ZR_EXPORT void ZRCpyMemX(void* target, int offset, const void* source, size_t size, size_t targetSize);

// --- lengths and emptiness ----------------------------------------------------------
ZR_EXPORT size_t ZRStrlen(const char* text);
ZR_EXPORT size_t ZRStrlenI(const char* text);
ZR_EXPORT bool ZRIsEmpty(const char* text);
ZR_EXPORT bool ZRNotEmpty(const char* text);

// --- characters ---------------------------------------------------------------------
ZR_EXPORT bool ZRIsLowcase(unsigned char c);
ZR_EXPORT bool ZRIsUpcase(unsigned char c);
ZR_EXPORT bool ZRIsNumber(unsigned char c);
ZR_EXPORT bool ZRIsLetter(unsigned char c);
ZR_EXPORT bool ZRIsAlpha(unsigned char c);
ZR_EXPORT bool ZRIsAlphanumeric(unsigned char c);
ZR_EXPORT bool ZRIsEmail(unsigned char c);
ZR_EXPORT char ZRLowcase(char c);
ZR_EXPORT char ZRUpcase(char c);
ZR_EXPORT char* ZRLowcaseString(char* text);
ZR_EXPORT char* ZRUpcaseString(char* text);

// --- comparisons ----------------------------------------------------------------------
ZR_EXPORT int ZRChrcmp(char a, char b);
ZR_EXPORT int ZRChrcmpI(char a, char b);
ZR_EXPORT int ZRStrcmp(const char* a, const char* b);
ZR_EXPORT int ZRStrcmpI(const char* a, const char* b);
ZR_EXPORT int ZRStrNcmpS(const char* text, const char* prefix, size_t count);
ZR_EXPORT int ZRStrNcmp(const char* text, const char* prefix);
ZR_EXPORT int ZRStrNcmpIS(const char* text, const char* prefix, size_t count);
ZR_EXPORT int ZRStrNcmpI(const char* text, const char* prefix);
ZR_EXPORT int ZRBincmp(const char* a, int lengthA, const char* b, int lengthB);
ZR_EXPORT int ZRBincmpI(const char* a, int lengthA, const char* b, int lengthB);

// --- searches ---------------------------------------------------------------------------
ZR_EXPORT const char* ZRStrchrConst(const char* text, char c);
ZR_EXPORT char* ZRStrchr(char* text, char c);
ZR_EXPORT const char* ZRStrchrIConst(const char* text, char c);
ZR_EXPORT char* ZRStrchrI(char* text, char c);
ZR_EXPORT const char* ZRStrchrSConst(const char* text, const char* set);
ZR_EXPORT char* ZRStrchrS(char* text, const char* set);
ZR_EXPORT int ZRStrchrRevConst(const char* text, int length, char c);
ZR_EXPORT int ZRStrchrRev(char* text, int length, char c);
ZR_EXPORT const char* ZRStrstrConst(const char* text, const char* sought);
ZR_EXPORT char* ZRStrstr(char* text, const char* sought);
ZR_EXPORT const char* ZRStrstrIConst(const char* text, const char* sought);
ZR_EXPORT char* ZRStrstrI(char* text, const char* sought);
ZR_EXPORT const char* ZRBinseaI(const char* bytes, int length, const char* sought, int soughtLength);

// --- cursors ------------------------------------------------------------------------------
ZR_EXPORT const char* ZRSkipSpacesConst(const char* text);
ZR_EXPORT char* ZRSkipSpaces(char* text);
ZR_EXPORT const char* ZRSearchSpaceConst(const char* text);
ZR_EXPORT char* ZRSearchSpace(char* text);
ZR_EXPORT char* ZRSkipNum(const char* text);
ZR_EXPORT char* ZRSkipNotNum(const char* text);
ZR_EXPORT char* ZRSkipIP4(const char* text);
ZR_EXPORT char* ZRSkipNotIP4(const char* text);
ZR_EXPORT char* ZRSkipNonAlphabetic(const char* text);
ZR_EXPORT char* ZRSkipSmart(const char* text);
ZR_EXPORT const char* ZRSkipEnclosedConst(const char* text, char opening, char closing);
ZR_EXPORT const char* ZRSkipQuotedWordConst(const char* text);
ZR_EXPORT char* ZRSkipQuotedWord(char* text);
ZR_EXPORT char* ZRSkipHtmlTags(const char* text);
ZR_EXPORT char* ZRNextLine(const char* text);
ZR_EXPORT char* ZRNextLineConst(const char* text);
ZR_EXPORT size_t ZRLineLength(const char* text);
ZR_EXPORT int ZRWildCards(const char* text);

// --- numbers and hexadecimal digits ---------------------------------------------------------
ZR_EXPORT int ZRMin(int a, int b);
ZR_EXPORT int ZRMax(int a, int b);
ZR_EXPORT size_t ZRMinSizeT(size_t a, size_t b);
ZR_EXPORT size_t ZRMaxSizeT(size_t a, size_t b);
ZR_EXPORT unsigned int ZRHex2Int(const char* text, int count);
ZR_EXPORT unsigned int ZRHex2Int2(const char* text);
ZR_EXPORT unsigned int ZRHex2Char2(const char* text);
ZR_EXPORT unsigned int ZRHex2Int4(const char* text);
ZR_EXPORT bool ZRIsHexa(const char* text, int count);
ZR_EXPORT bool ZRIsHexa2(const char* text);
ZR_EXPORT bool ZRIsHexa4(const char* text);
ZR_EXPORT char* ZRConvertToHexa(const unsigned char* bytes, size_t count, char* target, size_t capacity);
ZR_EXPORT char* ZRConvertToHexaSep(const unsigned char* bytes, size_t count, char* target, size_t capacity, char separator);

}  // extern "C"

// Status values of ZRFmtSafeH.
inline constexpr uint32_t ZR_FMT_TRUNCATED = 0x8007007A;
inline constexpr uint32_t ZR_FMT_INVALID = 0x80070057;
