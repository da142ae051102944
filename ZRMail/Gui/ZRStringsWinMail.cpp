// The monitor console's numbered strings, verbatim, sorted by number.
// Views and dialogs add their rows here.
#include <cstddef>

#include "ZRProgramProfile.h"

extern const ZRStringEntry kZRWinMailStrings[] = {
    {101, "Quillmere"},
    {102, "No Help Here"},
    {103, "Quillmere\r\nMail Server Suite\r\nMonitor Console"},
    {104, "Windows sockets initialization failed."},
    {105, "Mailbox Alreay Exist"},
    {106, "POP3 Username Already Exists"},
    {107, "E/Mail Already Exists"},
    {110, "No Help Here"},
    {125, "Do You Want to Restart Services ?"},
    {130, "Filter String for one Column"},
    {131, "Do Filter on one Column"},
    {140, "Stop Refreshing (for Statistics)"},
};
extern const size_t kZRWinMailStringCount = sizeof(kZRWinMailStrings) / sizeof(kZRWinMailStrings[0]);
