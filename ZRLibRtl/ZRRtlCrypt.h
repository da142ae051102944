// Run-time library: the text scrambler of password cells and " Crypted"
// settings.
//
// ZRCryptString turns a text into lower-case hexadecimal: a 10-character
// header "%02x%02x%04x%02x" (method 0-3 or 0xF0 for the 16-bit method, table
// 0-1, offset, key length 16-255) and two hexadecimal characters per
// character (four per pair of characters with the 16-bit method). The
// parameters are drawn at random on every call, so one text scrambles
// differently each time, and ZRDeCryptString reads every form back.
//
// The two permutation tables the key streams come from are derived from the
// installation's key file <program folder>/Config/ZRCrypt.key (32 random
// bytes, mode 0640), made on first use; every program of one installation
// therefore reads what another wrote. The scrambler keeps passwords from
// being read at a glance; the modes of the files holding them are the guard.
//
// Failure form: when the key file can be neither read nor made, or the
// scrambled text is not wholly hexadecimal, the target is left empty. A
// target that is too small cuts the output. Thread-safe: the tables are built
// once under a lock and only read afterwards.
#pragma once

#include <cstddef>

#include "ZRExport.h"

extern "C" {

// The buffer size (terminator included) that any scrambled form of the text
// fits in: 8 * ((length + 4) / 4) + 11. The text must not be null.
ZR_EXPORT size_t ZRCryptSize(const char* text);

// Writes the scrambled form of the text; with use16Bit the 16-bit method is
// always used. Returns the target.
ZR_EXPORT char* ZRCryptString(const char* text, char* target, size_t capacity, bool use16Bit);

// Writes the plain text of a scrambled form; use16Bit must be the flag the
// text was scrambled with. Returns the target.
ZR_EXPORT char* ZRDeCryptString(const char* scrambled, char* target, size_t capacity, bool use16Bit);

// Forgets the tables built so far: the next call builds them from the key
// file of the program folder it finds then. For a process that moves to
// another installation (a test program that gives each test its own).
ZR_EXPORT void ZRCryptForgetKey();

}  // extern "C"
