// The version texts a program carries in its own file: the stand-in for the
// version-information resource of the programs' original platform.
//
// Every executable of the suite is linked with a ".zrversion" ELF section
// (a source the build generates): NUL-separated "key=value" texts such as
// "ProductName=Quillmere - ZRSmtp", "FileDescription=...",
// "LegalCopyright=<build date>", "FileVersion=4.9.07.020". A program's
// version is read from its file, never by running it (a program started to
// print its version would read and write back its settings).
//
// ReadVersionSection opens the file read-only and reads only the ELF
// headers and the one section (ELF32 or ELF64, the machine's byte order).
// ParseVersionSection works on any reader, so the parser is the same for a
// file and for the fuzz target. Both trust nothing in the file: every
// offset and size is checked against the file's size, the section is read
// up to kMaxVersionSection bytes, and anything malformed gives false.
//
// Pure functions and one read-only file: thread-safe; failures are false
// (a file without the section, a file that is no ELF, an unreadable file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

inline constexpr size_t kMaxVersionSection = 16384;
inline constexpr const char* kVersionSectionName = ".zrversion";

// Reads size bytes at offset into buffer; false when they are not all there.
using VersionReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// The section's "key=value" texts of an ELF image of fileSize bytes.
ZR_EXPORT bool ParseVersionSection(const VersionReader& read, uint64_t fileSize,
                                   std::map<std::string, std::string>& values);

// The same, of the file at path.
ZR_EXPORT bool ReadVersionSection(const std::string& path, std::map<std::string, std::string>& values);

}  // namespace zr::sys
