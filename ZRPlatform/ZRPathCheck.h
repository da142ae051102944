// Checks that a path named from outside stays inside a folder, after every
// symbolic link and "." or ".." in it is resolved.
//
// ResolvePath gives the canonical form of an existing path, or of a path
// whose last component does not exist yet (a file about to be written):
// its folder resolved, then the last component, which must be a plain
// name. PathWithin is true when the resolved path is the folder itself or
// lies below it.
//
// Thread-safe; nothing here logs. Failures (a folder that does not exist,
// an empty path) are false.
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

ZR_EXPORT bool ResolvePath(const std::string& path, std::string* resolved);
ZR_EXPORT bool PathWithin(const std::string& path, const std::string& folder);

}  // namespace zr::sys
