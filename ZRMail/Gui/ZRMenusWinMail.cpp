// The monitor console's menus, verbatim: 128 (the main window's menu bar,
// English; the French texts are the console's translator's), 137 (a table
// view's menu), 173, 174 and 175 (the same with the actions of the whois
// ranges, country and NIC server tables) and 172 (the users view's
// "Actions").
#include <cstddef>

#include "ZRMenuResource.h"

namespace {

constexpr ZRMenuRow kMenu128[] = {
    {0, 0, "&File"},
    {1, 165, "&Load\tCtrl+L"},
    {1, 168, "&Write\tCtrl+S"},
    {1, 0, ""},
    {1, 32843, "Color Settings"},
    {1, 0, ""},
    {1, 57665, "E&xit"},
    {0, 0, "&Edit"},
    {1, 57643, "&Undo\tCtrl+Z"},
    {1, 0, ""},
    {1, 57635, "Cu&t\tCtrl+X"},
    {1, 57634, "&Copy\tCtrl+C"},
    {1, 57637, "&Paste\tCtrl+V"},
    {0, 0, "&View"},
    {1, 132, "General"},
    {1, 32842, "Settings"},
    {1, 0, "Services"},
    {2, 32810, "Address And Port"},
    {2, 32811, "Tunnel"},
    {2, 32840, "SSL Infos"},
    {2, 32849, "Other Services Launched"},
    {2, 32846, "IIS Filter"},
    {2, 32847, "Scheduler"},
    {2, 32858, "DynDns Informations"},
    {1, 0, "Users"},
    {2, 178, "Users Settings"},
    {2, 158, "Distribution Lists"},
    {2, 148, "Smtp Users"},
    {2, 149, "Pop3 Users"},
    {2, 150, "Pop3 Retriever"},
    {2, 32859, "MailBox User"},
    {1, 0, "Keywords"},
    {2, 155, "Friends Keywords"},
    {2, 156, "Spam Keywords"},
    {1, 0, "Hosts"},
    {2, 152, "Hosts Allowed for SMTP Access"},
    {2, 153, "Hosts Denied for All Access"},
    {2, 157, "Spammer Addresses"},
    {2, 32853, "Hosts Information Pop3"},
    {2, 32854, "Hosts Information Smtp"},
    {2, 32856, "Hosts Information Mail"},
    {2, 32860, "Banned Pop3"},
    {2, 32861, "Banned Smtp"},
    {1, 0, "Headers in Messages"},
    {2, 161, "Headers Added Before"},
    {2, 162, "Headers Added After"},
    {1, 163, "Dispatching Rules"},
    {1, 173, "Internic Servers"},
    {1, 172, "DNS Black List Servers"},
    {1, 164, "Domain Names"},
    {1, 0, "Smtp Servers"},
    {2, 134, "Smtp &Servers"},
    {2, 32817, "Smtp &Forward"},
    {1, 135, "WhoIs Internic Ranges"},
    {1, 32790, "Country Infos"},
    {1, 32797, "Nic Servers"},
    {1, 0, "News"},
    {2, 32807, "News Groups Settings"},
    {2, 32808, "News Feed Settings"},
    {1, 32850, "Archives and Purges"},
    {1, 133, "About"},
    {1, 177, "Web Site"},
    {1, 0, "Statistics"},
    {2, 32820, "Addresses"},
    {2, 32823, "Counters"},
    {1, 0, ""},
    {1, 59392, "&Toolbar"},
    {1, 59393, "&Status Bar"},
    {0, 0, "Tools"},
    {1, 32776, "Who Is Search"},
    {1, 32782, "Send Mails"},
    {1, 0, "Test"},
    {2, 32778, "Pop3"},
    {2, 32779, "Imap4"},
    {2, 32780, "Smtp"},
    {0, 0, "&Record"},
    {1, 32831, "&Select All Records\tCtrl+A"},
    {1, 32832, "UnSelect All Records\tCtrl+U"},
    {1, 0, ""},
    {1, 32826, "Add a Record thru Dialog\tCtrl+N"},
    {1, 32828, "Edit a Record thru Dialog\tCtrl+E"},
    {1, 0, ""},
    {1, 197, "&Add A Record\tShift+Insert"},
    {1, 137, "&Delete A Record\tShift+Delete"},
    {1, 0, ""},
    {1, 200, "Create New &Pop3 User\tShift+Ctrl+P"},
    {1, 199, "Create New Smtp &Account\tShift+Ctrl+S"},
    {1, 198, "Create New Pop3 &Retriever\tShift+Ctrl+R"},
    {0, 0, "Languages"},
    {1, 32862, "English"},
    {1, 32863, "French"},
    {0, 0, "&Help"},
    {1, 57664, "&About ZRWinMail..."},
};

// A table view's menu; 173, 174 and 175 add their table's actions.
#define ZR_TABLE_MENU_ITEMS                              \
  {0, 0, "Menu"}, {1, 197, "&Add A Record\tShift+Insert"}, \
      {1, 201, "Edit Record\tShift+F2"}, {1, 137, "&Delete A Record\tShift+Delete"}, {1, 0, ""}, \
      {1, 32831, "&Select All Records\tCtrl+A"}, {1, 32832, "UnSelect All Records\tCtrl+U"}, {1, 0, ""}, \
      {1, 32826, "Add a Record thru Dialog\tCtrl+N"}, {1, 32828, "Edit a Record thru Dialog\tCtrl+E"}

constexpr ZRMenuRow kMenu137[] = {ZR_TABLE_MENU_ITEMS};

constexpr ZRMenuRow kMenu173[] = {
    ZR_TABLE_MENU_ITEMS,
    {1, 0, ""},
    {1, 32784, "Set Records as Spam"},
    {1, 32785, "Block Records"},
    {1, 32786, "Set Records as Ignore"},
    {1, 32787, "Reset Records"},
    {1, 0, ""},
    {1, 32788, "Add One Month"},
    {1, 32789, "Add One Year"},
};

constexpr ZRMenuRow kMenu174[] = {
    ZR_TABLE_MENU_ITEMS,
    {1, 0, ""},
    {1, 32791, "Set Country As Spam"},
    {1, 32792, "Block Country"},
    {1, 32793, "Ignore From Country"},
    {1, 32794, "Reset Country"},
    {1, 0, ""},
    {1, 32795, "Add One Month to Country"},
    {1, 32796, "Add One Year to Country"},
};

constexpr ZRMenuRow kMenu175[] = {
    ZR_TABLE_MENU_ITEMS,
    {1, 0, ""},
    {1, 32798, "Set Server As Spam"},
    {1, 32799, "Block Server"},
    {1, 32800, "Ignore From Server"},
    {1, 32801, "Reset Server"},
    {1, 0, ""},
    {1, 32802, "Add One Month to Server"},
    {1, 32803, "Add One Year to Server"},
};

#undef ZR_TABLE_MENU_ITEMS

constexpr ZRMenuRow kMenu172[] = {
    {0, 0, "Actions"},
    {1, 201, "&Edit Entry\tF2"},
    {1, 197, "Create New &Mailbox\tShift+Insert"},
    {1, 200, "Create New &Pop3 User\tShift+Ctrl+P"},
    {1, 199, "Create New Smtp &Account\tShift+Ctrl+S"},
    {1, 198, "Create New Pop3 &Retriever\tShift+Ctrl+R"},
    {1, 137, "&Delete Entry or Branch\tShift+Delete"},
    {1, 32828, "Edit Record thru Dialog\tCtrl+E"},
};

}  // namespace

extern const ZRMenuResource kZRWinMailMenus[] = {
    {128, kMenu128, sizeof kMenu128 / sizeof kMenu128[0]}, {137, kMenu137, sizeof kMenu137 / sizeof kMenu137[0]},
    {172, kMenu172, sizeof kMenu172 / sizeof kMenu172[0]}, {173, kMenu173, sizeof kMenu173 / sizeof kMenu173[0]},
    {174, kMenu174, sizeof kMenu174 / sizeof kMenu174[0]}, {175, kMenu175, sizeof kMenu175 / sizeof kMenu175[0]},
};
extern const size_t kZRWinMailMenuCount = sizeof(kZRWinMailMenus) / sizeof(kZRWinMailMenus[0]);
