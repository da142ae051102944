// Run-time library: binary-to-text encodings and session identifiers.
//
// One codec of 3-byte groups with two alphabets: base64 (RFC 2045/4648) and
// the offset alphabet of uuencode, in which a 6-bit value v is the character
// v + 0x20 and a line starts with its length character. Built on it: line
// encoders and decoders, the yEnc line decoder, base64 encoders that write
// 64-character lines to a stream or a socket, the writer of a base64
// attachment part, and decoders of base64 files and texts.
//
// Texts follow the conventions of ZRRtlText.h (target zeroed over its
// capacity). Line functions take the input length through an in/out argument
// (0 on input: the input is a NUL-terminated text) and give back the length
// they produced. Decoders return false at the first character outside their
// alphabet and keep what they decoded before it; encoders do not fail, except
// ZREncodeMimeLine on more than 63 bytes; file functions return false when a
// file cannot be opened and stop quietly at a read error.
// Everything here is thread-safe; only the caller's memory is touched.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ZRExport.h"

extern "C" {

// --- groups -----------------------------------------------------------------------
// Writes the 4 characters of 3 bytes (no terminator): base64 when base64 is
// set, else the offset alphabet. Always true.
ZR_EXPORT bool ZREncode3BytesString(const unsigned char* bytes, char* target, bool base64);
ZR_EXPORT bool ZREncode3Bytes(unsigned char b1, unsigned char b2, unsigned char b3, char* target,
                              bool base64);
// Decodes 4 characters given as values 0x20-0x60 (the low 6 bits of c - 0x20
// count) into 3 bytes; false, writing nothing, when one lies outside that range.
ZR_EXPORT bool ZRDecode(const unsigned char* chars, unsigned char* target);
// ZRDecode of 4 characters of the offset alphabet as they stand.
ZR_EXPORT bool ZRDecodeString(const char* text, unsigned char* target);

// --- lines --------------------------------------------------------------------------
ZR_EXPORT bool ZREncodeBase64Line(const void* bytes, char* target, size_t capacity, size_t* length);
// Decodes base64 text; false at a character outside the alphabet (blank, CR,
// LF...) or a final group of fewer than 4 characters. Stops with true when
// fewer than 4 bytes of room are left. *length: the bytes decoded.
ZR_EXPORT bool ZRDecodeBase64Line(const char* text, void* target, size_t capacity, size_t* length);
// A uuencoded line: the length character, then the groups, '=' standing for
// the missing bytes of the last group. *length out counts the group characters.
ZR_EXPORT bool ZREncodeMimeLine(const void* bytes, char* target, size_t capacity, size_t* length);
ZR_EXPORT bool ZRDecodeMimeLine(const char* text, void* target, size_t capacity, size_t* length);
// yEnc: "=c" gives c - 106, any other c gives c - 42 (mod 256). The line end
// must be removed first. At most capacity bytes.
ZR_EXPORT bool ZRDecodeYencLine(const char* text, void* target, size_t capacity, size_t* length);

// --- files and sockets ----------------------------------------------------------------
// Reads 48-byte chunks and writes each as one base64 line ended by CR LF.
ZR_EXPORT bool ZREncodeBase64File(FILE* input, FILE* output);
// The same lines sent on a connected socket (SIGPIPE never raised).
ZR_EXPORT bool ZREncodeBase64Socket(FILE* input, int socket);
ZR_EXPORT bool ZREncodeBase64Filename(const char* inputPath, const char* outputPath);
// Writes a base64 attachment part: its header lines, an empty line, the body.
// The name is a quoted parameter when it is printable ASCII, else RFC 2231
// encoded (name*=UTF-8''...).
ZR_EXPORT bool ZREncodeMessageFilename(const char* inputPath, const char* outputPath,
                                       const char* contentType, const char* name);
// The same part written to an open stream (the caller made the file, with
// its mode, and closes it).
ZR_EXPORT bool ZREncodeMessagePart(const char* inputPath, FILE* output, const char* contentType, const char* name);
// Decodes a file of base64 lines (at most 127 characters each); a line that
// does not decode whole is left out. True when both files opened.
ZR_EXPORT bool ZRDecodeBase64File(const char* inputPath, const char* outputPath);
// Decodes a text of base64 lines and appends each line's bytes as text to the
// target; stops at the first line that fails. False only for a null argument.
ZR_EXPORT bool ZRDecodeBase64String(const char* text, char* target, size_t capacity);

// --- identifiers -------------------------------------------------------------------------
// 16 lower-case hexadecimal characters from the kernel's random source (a web
// session id must not be guessable). Returns the target.
ZR_EXPORT char* ZRCreateSessionID(char* target, size_t capacity);

}  // extern "C"
