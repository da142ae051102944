// The keys of the GUI settings file (see ZRGuiSettingsKeys.h).
#include "ZRGuiSettingsKeys.h"

#include <cstdio>

namespace {

using T = ZRGuiKeyType;

// A port the person typed, or 0: the port the service listens on.
constexpr const char* kTypedPort = "0 to 65535";

// The "${config}" and "${program}" marks are plain text in this table; nothing here replaces them.
// The integer default of 0 has no meaning for these rows, since only Int and Number keys use it.
constexpr ZRGuiSettingKey kPlaces[] = {
    {kZRGuiInitFileKey, T::PathName, 0, "${config}/ZRMailGui.ini", "",
     "The GUI settings file itself: another path moves every later GUI setting to that file"},
    {kZRGuiSkinsKey, T::Directory, 0, "${program}/Skins", "",
     "Folder of the skin pictures (Grade0.jpg, Button.jpg, ButtonNormal.jpg, ...)"},
};

// In an Int row the default is the third item and the text default stays empty; the fifth item is
// range text for a reader and enforces nothing by itself.
constexpr ZRGuiSettingKey kGeneral[] = {
    {"Watch Dog", T::Int, 0, "", kZRSwitch, "The configuration tool starts a stopped service at every refresh"},
};

// Position and size use -1 for "not stored", because 0 is a real screen edge and could not stand
// for a missing value.
constexpr ZRGuiSettingKey kConsoleWindow[] = {
    {"ZRWinMail - Position x", T::Int, -1, "", "", "Left edge of the console's window (-1: placed by the program)"},
    {"ZRWinMail - Position y", T::Int, -1, "", "", "Top edge of the console's window (-1: placed by the program)"},
    {"ZRWinMail - Size cx", T::Int, -1, "", "", "Width of the console's window (-1: three quarters of the screen)"},
    {"ZRWinMail - Size cy", T::Int, -1, "", "", "Height of the console's window (-1: three quarters of the screen)"},
    {"ZRWinMail - Iconic", T::Int, 0, "", kZRSwitch, "The console's window was minimised when it closed"},
    {"ZRWinMail - Zoomed", T::Int, 0, "", kZRSwitch, "The console's window was maximised when it closed"},
};

// A port of 0 can mean "use the service's own" because no server is reached on port 0. Text rows
// carry their default in the fourth item, as "localhost" does here.
constexpr ZRGuiSettingKey kSendMails[] = {
    {"SendMails - From", T::Text, 0, "", "", "Sender of the bulk mails"},
    {"SendMails - Mail Address File", T::PathName, 0, "", "", "File (or distribution list) of the recipients"},
    {"SendMails - Smtp Server", T::Text, 0, "localhost", "", "SMTP server the bulk mails go to"},
    {"SendMails - Smtp Server Port", T::Int, 0, "", kTypedPort, "Port the person typed for that server (console); 0: the SMTP service's own"},
    {"SendMails - Smtp Server SSL", T::Int, 0, "", kZRSwitch, "TLS from the greeting on (console)"},
    {"SendMails - Mail Text File Name", T::PathName, 0, "", "", "File of the message text"},
    {"SendMails - Subject", T::Text, 0, "", "", "Subject of the generated header"},
    {"SendMails - Content-Type", T::Text, 0, "text/plain", "", "Media type of the generated header"},
    {"SendMails - Full Message", T::Int, 0, "", kZRSwitch, "The message text carries its own header"},
};

// Threads and conversations multiply: the defaults of 20 and 20 make 400 conversations in one run.
// The range of 1 to 4096 applies to each of the two keys alone, not to their product.
constexpr ZRGuiSettingKey kLoadTests[] = {
    {"Test - Hostname", T::Text, 0, "localhost", "", "Server the load tests connect to"},
    {"Test - POP3 Port Number", T::Int, 0, "", kTypedPort, "Port the person typed for the POP3 load test; 0: the POP3 service's own"},
    {"Test - IMAP4 Port Number", T::Int, 0, "", kTypedPort, "Port the person typed for the IMAP4 load test; 0: the IMAP service's own"},
    {"Test - SMTP Port Number", T::Int, 0, "", kTypedPort, "Port the person typed for the SMTP load test; 0: the SMTP service's own"},
    {"Test - SSL", T::Int, 0, "", kZRSwitch, "TLS from the greeting on"},
    {"Test - TLS", T::Int, 0, "", kZRSwitch, "The upgrade command (STLS, STARTTLS) after the greeting"},
    {"Test - E.Mail", T::Text, 0, "", "", "Recipient of the SMTP load test"},
    {"Test - Username", T::Text, 0, "", "", "User name of the POP3 and IMAP4 load tests"},
    {"Test - Password", T::Password, 0, "", "", "Password of the POP3 and IMAP4 load tests (stored enciphered)"},
    {"Test - Number Of Thread", T::Int, 20, "", kZRLoadTestCount, "Threads of a load test"},
    {"Test - Number Of Client by Thread", T::Int, 20, "", kZRLoadTestCount, "Conversations per thread"},
    {"Test - Number Of Loops", T::Int, 1, "", "", "Runs of a load test in the console"},
    {"Test - SMTP Simulate", T::Int, 0, "", kZRSwitch, "Each SMTP test client stops after RCPT TO"},
    {"Test - Sleep Test Delay Operation", T::Int, 20, "", "at least 0", "The test threads' pause after each client's step, milliseconds"},
    {"Test - Sleep Test Retry Operation", T::Int, 10, "", "at least 0", "The test threads' pause before reading again after an empty read, milliseconds"},
};

// The array is taken by reference so that N comes from its type and the count follows the table:
// the nine rows of kSendMails give 9. A plain pointer would not compile here. The group keeps only
// the address, so the array must outlive it, as the constant tables above do.
template <size_t N>
constexpr ZRGuiKeyGroup Group(const char* heading, const ZRGuiSettingKey (&keys)[N]) {
  return {heading, keys, N};
}

// Callers get the groups in this order, and a table not listed here is not reached through
// ZRGuiSettingsGroups. The start-up rows live in the header because the application base reads
// them directly as well.
const ZRGuiKeyGroup kGroups[] = {
    Group("Files and folders", kPlaces),
    Group("Skin and start-up", kZRGuiStartupKeys),
    Group("Configuration tool", kGeneral),
    Group("Console window", kConsoleWindow),
    Group("Send mails", kSendMails),
    Group("Load tests", kLoadTests),
};

// Builds the name under which one number of a list's layout is stored. "IP Statistics", "Column"
// and 1 give "ZRWinMail - IP Statistics - Column 1". A null list counts as an empty name.
std::string LayoutKey(const char* list, const char* what, int n) {
  // The name is cut at 255 characters and the number stands last, so list names must stay well
  // below that for each column to have a key of its own.
  char key[256];
  snprintf(key, sizeof key, "ZRWinMail - %s - %s %d", list ? list : "", what, n);
  return key;
}

}  // namespace

const ZRGuiKeyGroup* ZRGuiSettingsGroups(size_t* count) {
  // Null is accepted for a caller that does not need the number of groups.
  if (count) *count = sizeof kGroups / sizeof kGroups[0];
  return kGroups;
}

// Here the number is the column itself, wherever it is shown. Changing the wording of either key
// would leave the widths and orders already saved unread.
std::string ZRGuiColumnWidthKey(const char* list, int column) { return LayoutKey(list, "Column", column); }
// Here the number is the place in the header, and the stored value tells which column stands
// there.
std::string ZRGuiColumnOrderKey(const char* list, int position) { return LayoutKey(list, "Column Order", position); }
