// The unique number of a spool or mailbox message file, read from its name.
//
// Message files are named by the unique-number counter: 23 digits (the
// date and time to the second, then a running number), followed by a type
// (".in", ".in_sg", ".rcpt"...). The number a file is known by is the part
// after the first 14 digits when the name starts with more than 14 digits,
// otherwise the leading digits (short names such as "123.in"); 0 when the
// name starts with no digit. Any folder in front of the name is ignored.
// Numbers too long for 64 bits keep their last 18 digits.
//
// Pure functions, thread-safe.
#pragma once

#include <cstdint>

// The unique number of a file name or path.
int64_t ZRMessageUid(const char* path);

// The name part of a path: after the last '/' or '\' (the path itself when
// there is none).
const char* ZRMessageFileName(const char* path);
