// Symbol visibility for the suite's shared libraries.
//
// Libraries are compiled with hidden visibility; a name leaves its library
// only when it is marked ZR_EXPORT and its library's version script lists it.
#pragma once

#define ZR_EXPORT __attribute__((visibility("default")))

// printf-style checking for functions that take a format: fmt is the
// 1-based index of the format argument, first that of the first value
// (0 for functions taking a va_list).
#define ZR_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
