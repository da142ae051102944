// The names of the suite's named kernel objects.
//
// A full name is built from a fixed prefix, an optional owner and the
// object's own name ("ZROva - <owner> - Event - <name>"); in a built name
// every '\' becomes '/', and it is cut to 287 characters. The name handed to
// the system is "Global\" + the full name; a full name that already carries
// a "Global\" or "Local\" prefix is not prefixed twice.
// Pure functions; thread-safe.
#pragma once

#include <string>

inline constexpr size_t ZR_KERNEL_NAME_MAX = 287;

// Joins the pieces (null pieces are skipped), turns '\' into '/' and cuts.
std::string ZRBuildObjectName(const char* prefix, const char* owner, const char* middle,
                              const char* name);
// A full name as given, cut to ZR_KERNEL_NAME_MAX characters.
std::string ZRLimitObjectName(const char* fullName);
// "Global\" + the full name without any "Global\"/"Local\" prefixes of its own.
std::string ZRKernelObjectName(const std::string& fullName);
