// Opens a file named from outside strictly beneath a folder: the relative
// path may not climb out with "..", start at "/", or pass any symbolic link
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel has
// no openat2, the same walk one component at a time with O_NOFOLLOW).
//
// OpenBeneath returns an open descriptor (O_CLOEXEC added) that the caller
// owns, or -1 with errno set (ENOENT, ELOOP for a link, EXDEV for a path
// that would leave the folder, ENOTDIR ...). Only regular files are
// returned; anything else (a folder, a device) fails with EISDIR or EACCES.
//
// Thread-safe; nothing here logs.
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

ZR_EXPORT int OpenBeneath(const std::string& folder, const std::string& relative, int flags);

// Reads a whole regular file opened beneath the folder into out, at most
// limit bytes (a larger file fails with EFBIG). True on success.
ZR_EXPORT bool ReadFileBeneath(const std::string& folder, const std::string& relative, std::string& out,
                               size_t limit);

}  // namespace zr::sys
