// The configuration tool's numbered strings, verbatim, sorted by number.
// Pages and dialogs add their rows here.
#include <cstddef>

#include "ZRProgramProfile.h"

extern const ZRStringEntry kZRMailStrings[] = {
    {102, "Quillmere"},
    {103, "Windows sockets initialization failed."},
    {110, "No Help Here"},
    {145, "Quillmere\r\nMail Server Suite\r\nConfiguration Tool"},
};
extern const size_t kZRMailStringCount = sizeof(kZRMailStrings) / sizeof(kZRMailStrings[0]);
