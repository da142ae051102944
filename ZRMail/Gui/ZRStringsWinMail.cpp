// The monitor console's numbered strings, verbatim, sorted by number.
// Views and dialogs add their rows here.
#include <cstddef>

#include "ZRProgramProfile.h"

extern const ZRStringEntry kZRWinMailStrings[] = {
    {101, "Quillmere"},
    {102, "No Help Here"},
    {103, "Quillmere\r\nMail Server Suite\r\nMonitor Console"},
};
extern const size_t kZRWinMailStringCount = sizeof(kZRWinMailStrings) / sizeof(kZRWinMailStrings[0]);
