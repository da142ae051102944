// The configuration tool's menus, verbatim: 137 (a table page's menu), 138
// (the whois ranges page's menu), 172 (the users page's "Actions") and 183
// (the "System Menu" of the other pages). Each holds one pop-up, the menu
// the page shows.
#include <cstddef>

#include "ZRMenuResource.h"

namespace {

constexpr ZRMenuRow kMenu137[] = {
    {0, 0, "Menu"},
    {1, 175, "&Add A Record\tShift+Insert"},
    {1, 174, "Edit Record\tF2"},
    {1, 200, "&Delete Record\tShift+Delete"},
    {1, 0, ""},
    {1, 195, "Select All\tCtrl+A"},
    {1, 196, "Unselect All\tCtrl+U"},
    {1, 0, ""},
    {1, 32775, "Add a Record Thru Dialog\tCtrl+N"},
    {1, 32776, "Edit a Record Thru Dialog\tCtrl+E"},
};

constexpr ZRMenuRow kMenu138[] = {
    {0, 0, "Menu"},
    {1, 175, "&Add A Record\tShift+Insert"},
    {1, 174, "Edit Record\tF2"},
    {1, 200, "&Delete Record\tShift+Delete"},
    {1, 0, ""},
    {1, 161, "&Block Subnet Range"},
    {1, 162, "&Ignore Subnet Range"},
    {1, 201, "&Set As Spam Subnet Range"},
    {1, 163, "&Reset Subnet Range"},
    {1, 0, ""},
    {1, 195, "Select All\tCtrl+A"},
    {1, 196, "Unselect All\tCtrl+U"},
    {1, 0, ""},
    {1, 32775, "Add a Record Thru Dialog\tCtrl+N"},
    {1, 32776, "Edit a Record Thru Dialog\tCtrl+E"},
};

constexpr ZRMenuRow kMenu172[] = {
    {0, 0, "Actions"},
    {1, 174, "&Edit Entry\tF2"},
    {1, 175, "Create New &Mailbox\tShift+Insert"},
    {1, 178, "Create New &Pop3 User\tShift+Ctrl+P"},
    {1, 177, "Create New Smtp &Account\tShift+Ctrl+S"},
    {1, 176, "Create New Pop3 &Retriever\tShift+Ctrl+R"},
    {1, 200, "&Delete Entry or Branch\tShift+Delete"},
    {1, 32776, "Edit a Record Thru Dialog\tCtrl+E"},
};

constexpr ZRMenuRow kMenu183[] = {
    {0, 0, "System Menu"},
    {1, 184, "&Restore Window"},
    {1, 185, "&Move Window"},
    {1, 189, "Mi&nimize Windows"},
    {1, 190, "Ma&ximize Window"},
    {1, 0, ""},
    {1, 191, "&Close Window"},
    {1, 0, ""},
    {1, 57560, "&Help\tCtrl+F1"},
    {1, 193, "&Web Site"},
};

template <size_t N>
constexpr ZRMenuResource Menu(int id, const ZRMenuRow (&rows)[N]) {
  return {id, rows, N};
}

}  // namespace

extern const ZRMenuResource kZRMailMenus[] = {
    Menu(137, kMenu137),
    Menu(138, kMenu138),
    Menu(172, kMenu172),
    Menu(183, kMenu183),
};
extern const size_t kZRMailMenuCount = sizeof(kZRMailMenus) / sizeof(kZRMailMenus[0]);
