// zr::sys key files: small files of random bytes that every process of an
// installation must agree on (the scrambler's key).
//
// LoadOrCreateKeyFile reads a key of exactly `size` bytes. When the file does
// not exist it is made from getrandom(2) with the given mode (umask ignored):
// written under a private temporary name, synced, and linked into place, so
// no process ever reads a half-written key; when several processes race, the
// first link wins and every process reads that key. The folder is created
// when missing as a shared folder (MakeSharedFolder: 02770 in the suite's
// group). Files are opened without following symbolic links. Returns false
// when the key can be neither read nor made (the buffer is then not
// meaningful). Thread-safe; nothing is logged.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

ZR_EXPORT bool LoadOrCreateKeyFile(const std::string& path, void* key, size_t size, mode_t mode);

}  // namespace zr::sys
