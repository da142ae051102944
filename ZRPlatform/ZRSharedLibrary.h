// Shared libraries loaded by name at run time (dlopen), for code the suite
// uses without linking it (OpenSSL).
//
// A library is opened with RTLD_NOW | RTLD_LOCAL: its own symbols stay
// private to the handle, so a second copy loaded elsewhere in the process
// never clashes. Handles are never closed by the suite's callers (the
// functions bound from them live as long as the process).
//
// Thread-safe. Failures return null; LibraryError() then gives the loader's
// text for the calling thread's last failure.
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

// The library of that file name (searched as the dynamic loader does) or
// path, or null.
ZR_EXPORT void* OpenLibrary(const char* name);
// A plug-in of the installation, by absolute path only: opened without
// following a link, then checked on the opened file (a regular file, owned
// by root or this process's user, writable by nobody else) and loaded from
// that very file, so it cannot be swapped between the check and the load.
// Null when it is missing (missing set, nothing else), refused (refusal
// says why) or does not load (LibraryError).
ZR_EXPORT void* OpenTrustedLibrary(const std::string& path, bool* missing, std::string* refusal);
// The address of an exported function or object, or null.
ZR_EXPORT void* LibrarySymbol(void* library, const char* name);
// An object or function the process exports by that name, searched as
// the dynamic loader does (the executable first, then the libraries loaded
// globally), or null. A program exports what shared libraries may take from
// it (the web host's identity).
ZR_EXPORT void* ProcessSymbol(const char* name);
// The absolute path (links resolved) of the executable or shared library
// that holds the address, or "" when the loader does not know it.
ZR_EXPORT std::string ModulePath(const void* address);
// The loader's text for the last failure of the calling thread ("" when none).
ZR_EXPORT std::string LibraryError();

}  // namespace zr::sys
